/*
 * Queues 16-bit PCM between push_frame, which checks and appends whole blocks, and readData, which
 * drains them from the front.
 */
#include "media/pcm_stream.h"

#include <cstring>

namespace orvane::media {

PcmStream::PcmStream(QObject* parent) : QIODevice(parent)
{
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so pending_ stays
    // the real backlog.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool PcmStream::refuse(const QString& text, int code)
{
    error_ = text;
    error_code_ = code;
    return false;
}

bool PcmStream::push_frame(const DecodedAudioFrame& frame)
{
    if (frame.sample_rate <= 0 || frame.channels <= 0 || frame.samples <= 0 ||
        qint64(frame.pcm.size()) != qint64(frame.channels) * frame.samples * 2)
        return refuse(QStringLiteral("PCM 帧参数或字节数无效"), 5);
    // A rate of 0 means no block has been accepted yet; the first accepted one fixes the format.
    if (sample_rate_ != 0 && (frame.sample_rate != sample_rate_ || frame.channels != channels_))
        return refuse(QStringLiteral("PCM 流格式在播放期间改变"), 6);
    // 240 ms at two bytes per sample: 48000 Hz stereo gives 48000 * 2 * 480 / 1000 = 46080 bytes.
    const qint64 limit = qint64(frame.sample_rate) * frame.channels * 480 / 1000;
    if (qint64(pending_.size()) + frame.pcm.size() > limit)
        return refuse(QStringLiteral("音频输出未及时消费，PCM 缓冲超过 240ms"), 7);
    sample_rate_ = frame.sample_rate;
    channels_ = frame.channels;
    pending_.append(frame.pcm);
    emit readyRead();
    return true;
}

qint64 PcmStream::readData(char* data, qint64 max_size)
{
    const qint64 n = qMin<qint64>(max_size, pending_.size());
    std::memcpy(data, pending_.constData(), static_cast<size_t>(n));
    pending_.remove(0, static_cast<int>(n));
    return n;
}

qint64 PcmStream::writeData(const char*, qint64)
{
    return -1;
}

}  // namespace orvane::media
