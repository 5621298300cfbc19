#pragma once

#include "media/decoded_audio_frame.h"

#include <QByteArray>
#include <QString>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace orvane::media {

class FfmpegRuntime;

// Decodes Opus packets (48000 Hz stereo, described by a fixed OpusHead) into
// signed 16-bit interleaved PCM. The first failure is kept: every later call
// fails at once without touching FFmpeg.
class OpusPcmDecoder {
public:
    explicit OpusPcmDecoder(FfmpegRuntime* runtime);
    ~OpusPcmDecoder();
    OpusPcmDecoder(const OpusPcmDecoder&) = delete;
    OpusPcmDecoder& operator=(const OpusPcmDecoder&) = delete;

    // The OpusHead identification header given to the decoder as extradata.
    static QByteArray opus_head();

    bool open();
    bool ensure_open();
    // Fills out with everything the packet decodes to (possibly nothing).
    bool decode(const QByteArray& packet, DecodedAudioFrame& out);
    QString error_text() const { return error_; }

private:
    bool set_error(const QString& message, int code);

    FfmpegRuntime* runtime_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int pinned_rate_ = 0;
    int pinned_channels_ = 0;
    int pinned_format_ = -1;
    QString error_;
};

}  // namespace orvane::media
