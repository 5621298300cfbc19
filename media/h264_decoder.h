#pragma once

#include "media/decoded_frame.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace orvane::media {

class D3d11VideoDevice;
class FfmpegRuntime;

// Decodes one H.264 access unit per call. With a session device it is a
// hardware-mode decoder: pictures land in NV12 slices of the device's pool
// and it must be used on the device's execution thread. Without one it is a
// software decoder producing BGRA pixels or planar frames. Failures are
// returned and explained in error_text() and the report; nothing throws.
class H264Decoder {
public:
    H264Decoder(FfmpegRuntime& runtime, std::shared_ptr<D3d11VideoDevice> device);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    QString error_text() const { return error_; }

    bool decode_to_texture(const std::uint8_t* data, std::int64_t size, NativeVideoFrame& out,
                           DecodeReport* report = nullptr);
    bool decode_to_rgb(const std::uint8_t* data, std::int64_t size, int& width, int& height,
                       std::vector<std::uint8_t>& pixels, DecodeReport* report = nullptr);
    bool read_back_scaled(const NativeVideoFrame& frame, QSize target, QImage& image);
    bool read_back(const NativeVideoFrame& frame, QImage& image);

    // How many times the BGRA converter was made; it is made again only when
    // the picture's size or format changes.
    int scaler_builds() const { return scaler_builds_; }

    static int first_nal_type(const std::uint8_t* data, std::int64_t size);

private:
    static AVPixelFormat get_format(AVCodecContext* context, const AVPixelFormat* formats);
    bool usable() const;
    bool decode_packet(const std::uint8_t* data, std::int64_t size, DecodeReport* report);
    bool to_hardware_frame(DecodeReport* report);
    bool read_back_here(const NativeVideoFrame& frame, QImage& image);
    QString av_error(int code) const;

    FfmpegRuntime* runtime_ = nullptr;
    std::shared_ptr<D3d11VideoDevice> device_;
    QString error_;
    AVCodecContext* codec_context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int scaler_width_ = 0;
    int scaler_height_ = 0;
    int scaler_format_ = -1;
    std::int64_t sent_ns_ = 0;  // the last picture's send stamp, while the frame trace is on
    int scaler_builds_ = 0;
};

}  // namespace orvane::media
