/*
 * Turns Opus packets into interleaved 16-bit PCM, gathering the output of one packet into one
 * result. The decoder is opened on first use with a fixed header as extradata; each packet is then
 * sent and the decoder drained until it asks for more. The resampler is built from the first
 * decoded frame and changes only the sample format, since rate and channel layout are the same on
 * both sides. That frame's parameters are pinned, and a later change is an error. Errors are
 * stored in error_, which blocks further decoding.
 */
#include "media/opus_pcm_decoder.h"

#include "media/ffmpeg_runtime.h"

#include <cstring>

namespace orvane::media {
namespace {

constexpr int kPadding = AV_INPUT_BUFFER_PADDING_SIZE;  // 64
// Used where a call returns a null pointer and so supplies no error code of its own.
constexpr int kNoMemory = AVERROR(ENOMEM);              // -12

}  // namespace

OpusPcmDecoder::OpusPcmDecoder(FfmpegRuntime* runtime) : runtime_(runtime) {}

// A non-null member implies that the runtime was present, so a decoder built with a null runtime
// is destroyed without touching it.
OpusPcmDecoder::~OpusPcmDecoder()
{
    if (resampler_)
        runtime_->swr_free(&resampler_);
    if (frame_)
        runtime_->av_frame_free(&frame_);
    if (packet_)
        runtime_->av_packet_free(&packet_);
    if (context_)
        runtime_->avcodec_free_context(&context_);
}

QByteArray OpusPcmDecoder::opus_head()
{
    return QByteArray::fromHex("4f707573486561640102000080bb0000000000");
}

// Storing the text is what stops later decode calls. The code is described by FFmpeg only if the
// runtime is loaded, and its number is appended either way, as in (-12).
bool OpusPcmDecoder::set_error(const QString& message, int code)
{
    char description[64] = {};
    if (runtime_ && runtime_->is_loaded())
        runtime_->av_strerror(code, description, sizeof description);
    error_ = QStringLiteral("%1：%2 (%3)").arg(message, QString::fromUtf8(description), QString::number(code));
    return false;
}

// Called by ensure_open and decode only while context_ is null. After a failure, whatever was
// already allocated stays in the members for the destructor to free.
bool OpusPcmDecoder::open()
{
    if (!runtime_ || !runtime_->is_loaded()) {
        error_ = QStringLiteral("FFmpeg 音频运行库未加载：%1").arg(runtime_ ? runtime_->error_text() : QString());
        return false;
    }
    const QByteArray head = opus_head();
    const AVCodec* codec = runtime_->avcodec_find_decoder_by_name("opus");
    if (!codec)
        return set_error(QStringLiteral("无法创建 Opus 解码器"), kNoMemory);
    context_ = runtime_->avcodec_alloc_context3(codec);
    if (!context_)
        return set_error(QStringLiteral("无法创建 Opus 解码器"), kNoMemory);
    // The 19 header bytes plus 64 of padding make 83. The codec context takes the block over and
    // frees it, so it must come from av_malloc.
    auto* extradata = static_cast<uint8_t*>(runtime_->av_malloc(static_cast<size_t>(head.size()) + kPadding));
    if (!extradata)
        return set_error(QStringLiteral("无法分配 Opus 配置"), kNoMemory);
    std::memcpy(extradata, head.constData(), static_cast<size_t>(head.size()));
    std::memset(extradata + head.size(), 0, kPadding);
    context_->extradata = extradata;
    context_->extradata_size = head.size();
    // The extradata has to be in place by now, because the decoder reads it while opening.
    const int rc = runtime_->avcodec_open2(context_, codec, nullptr);
    if (rc < 0)
        return set_error(QStringLiteral("Opus 配置失败"), rc);
    packet_ = runtime_->av_packet_alloc();
    frame_ = runtime_->av_frame_alloc();
    if (!packet_ || !frame_)
        return set_error(QStringLiteral("无法分配 Opus 帧"), kNoMemory);
    return true;
}

bool OpusPcmDecoder::ensure_open()
{
    if (!error_.isEmpty())
        return false;
    if (context_)
        return true;
    return open();
}

// Clears out first, so a failure on the first frame leaves it empty; true with no samples is a
// valid result.
bool OpusPcmDecoder::decode(const QByteArray& packet, DecodedAudioFrame& out)
{
    out = DecodedAudioFrame();
    if (!error_.isEmpty() || (!context_ && !open()))
        return false;
    if (!packet_ || !frame_)  // an earlier open stopped half-way
        return set_error(QStringLiteral("无法分配 Opus 帧"), kNoMemory);
    // FFmpeg takes an empty packet as the end of the stream and would then accept no more data, so
    // it is refused here.
    if (packet.isEmpty())
        return set_error(QStringLiteral("Opus 数据帧为空"), AVERROR_INVALIDDATA);

    auto* buffer = static_cast<uint8_t*>(runtime_->av_malloc(static_cast<size_t>(packet.size()) + kPadding));
    if (!buffer)
        return set_error(QStringLiteral("无法分配 Opus 数据"), kNoMemory);
    std::memcpy(buffer, packet.constData(), static_cast<size_t>(packet.size()));
    std::memset(buffer + packet.size(), 0, kPadding);
    runtime_->av_packet_unref(packet_);
    int rc = runtime_->av_packet_from_data(packet_, buffer, packet.size());
    if (rc < 0) {
        // A failed bind leaves the buffer with us; after a successful one the packet frees it.
        runtime_->av_free(buffer);
        return set_error(QStringLiteral("Opus 数据包无效"), rc);
    }
    rc = runtime_->avcodec_send_packet(context_, packet_);
    // The decoder keeps its own reference to what it accepted, so the packet can be emptied before
    // the result is tested.
    runtime_->av_packet_unref(packet_);
    if (rc < 0)
        return set_error(QStringLiteral("Opus 解码提交失败"), rc);

    for (;;) {
        rc = runtime_->avcodec_receive_frame(context_, frame_);
        // The normal way out: the decoder has nothing more to give for this packet.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return set_error(QStringLiteral("Opus 解码接收失败"), rc);

        const int channels = frame_->ch_layout.nb_channels;
        const int rate = frame_->sample_rate;
        const int samples = frame_->nb_samples;
        if (channels < 1 || rate < 1 || samples < 1) {
            runtime_->av_frame_unref(frame_);
            return set_error(QStringLiteral("Opus 输出参数无效"), AVERROR_INVALIDDATA);
        }
        if (!resampler_) {
            rc = runtime_->swr_alloc_set_opts2(&resampler_, &frame_->ch_layout, AV_SAMPLE_FMT_S16, rate,
                                               &frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format), rate,
                                               0, nullptr);
            if (rc < 0) {
                runtime_->av_frame_unref(frame_);
                return set_error(QStringLiteral("PCM 转换配置失败"), rc);
            }
            rc = runtime_->swr_init(resampler_);
            if (rc < 0) {
                runtime_->av_frame_unref(frame_);
                return set_error(QStringLiteral("PCM 转换初始化失败"), rc);
            }
            pinned_rate_ = rate;
            pinned_channels_ = channels;
            pinned_format_ = frame_->format;
        }
        // The resampler was configured for the first frame's parameters and would misread data in
        // another layout.
        if (rate != pinned_rate_ || channels != pinned_channels_ || frame_->format != pinned_format_) {
            runtime_->av_frame_unref(frame_);
            return set_error(QStringLiteral("Opus 流参数在配置后改变"), AVERROR_INVALIDDATA);
        }
        // Two bytes per sample and channel: 960 stereo samples need 2 × 960 × 2 = 3840 bytes.
        QByteArray pcm(channels * samples * 2, '\0');
        auto* out_plane = reinterpret_cast<uint8_t*>(pcm.data());
        const int converted = runtime_->swr_convert(resampler_, &out_plane, samples,
                                                    const_cast<const uint8_t**>(frame_->extended_data), samples);
        runtime_->av_frame_unref(frame_);
        if (converted < 0)
            return set_error(QStringLiteral("PCM 转换失败"), converted);
        // Trims the block if the resampler returned fewer samples than asked for.
        pcm.resize(channels * converted * 2);
        out.sample_rate = pinned_rate_;
        out.channels = pinned_channels_;
        // Counts samples per channel, summed over the packet's frames: two frames of 960 give
        // 1920.
        out.samples += converted;
        out.pcm.append(pcm);
    }
}

}  // namespace orvane::media
