#pragma once

#include <QByteArray>
#include <QMetaType>

#include <cstdint>

namespace orvane::media {

// One block of decoded sound: signed 16-bit little-endian PCM, channels
// interleaved, channels * samples * 2 bytes. Times are steady-clock
// microseconds; -1 where not measured.
struct DecodedAudioFrame {
    std::int32_t sample_rate = 0;
    std::int32_t channels = 0;
    std::int32_t samples = 0;
    QByteArray pcm;
    std::int64_t payload_received_us = -1;
    std::int64_t decode_queue_us = -1;
    std::int64_t decode_us = -1;
};

}  // namespace orvane::media

Q_DECLARE_METATYPE(orvane::media::DecodedAudioFrame)
