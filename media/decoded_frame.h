#pragma once

#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

struct AVFrame;

namespace orvane::media {

class D3d11VideoDevice;

// One decoded picture. A hardware frame is an NV12 slice on its session
// device (data[0] the device's pool, data[1] the slice index); a software
// frame holds the planar YUV picture and the colour details to draw it. The
// picture keeps the FFmpeg runtime, and for hardware frames the device and
// the slice, alive until the last copy is gone.
struct NativeVideoFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = -1;
    std::shared_ptr<AVFrame> frame;
    std::shared_ptr<D3d11VideoDevice> device;
    std::int32_t colorspace = 2;
    std::int32_t color_range = 0;
    QSize coded_size;
    std::int32_t profile = -99;
    std::array<std::int32_t, 4> yuv_coefficients{};
    std::int32_t source_range = 0;
    std::int32_t brightness = 0;
    std::int32_t contrast = 0;
    std::int32_t saturation = 0;
    // When the sender wrote its send time into the picture (see
    // sender_stamp_ns) and the frame trace is on; 0 otherwise.
    std::int64_t sent_ns = 0;
};

// The account of one decode call.
struct DecodeReport {
    std::int32_t nal_type = -1;
    std::int32_t send_result = 0;
    std::int32_t receive_result = 0;
    std::int32_t packet_bytes = 0;
    std::int32_t frame_flags = 0;
    std::int32_t decode_error_flags = 0;
    std::int64_t packet_ns = 0;
    std::int64_t send_ns = 0;
    std::int64_t receive_ns = 0;
    std::int64_t buffer_ns = 0;
    std::int64_t convert_ns = 0;
    const char* step = nullptr;
    QString message;
};

// The decode steps, numbered from 1 in this order for diagnostics.
namespace decode_step {
inline constexpr const char* runtime = "runtime";
inline constexpr const char* setup = "setup";
inline constexpr const char* alloc = "alloc";
inline constexpr const char* packet = "packet";
inline constexpr const char* send = "send";
inline constexpr const char* receive = "receive";
inline constexpr const char* frame = "frame";
inline constexpr const char* hardware_format = "hardware_format";
inline constexpr const char* scaler = "scaler";
inline constexpr const char* cpu_output = "cpu_output";
inline constexpr const char* runtime_owner = "runtime_owner";
inline constexpr const char* hardware_texture = "hardware_texture";
inline constexpr const char* colorspace = "colorspace";
inline constexpr const char* frame_clone = "frame_clone";
}  // namespace decode_step

// The send time (CLOCK_MONOTONIC ns) a sender wrote into the picture as a
// user-data SEI message under kSenderStampUuid, followed by the time as
// 8 bytes big-endian; 0 when the frame carries none.
inline constexpr std::uint8_t kSenderStampUuid[16] = {0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x2d, 0x73,
                                                      0x65, 0x6e, 0x74, 0x2d, 0x74, 0x69, 0x6d, 0x65};
std::int64_t sender_stamp_ns(const AVFrame* frame);

// 1 for "runtime" … 14 for "frame_clone"; 0 for no step or an unknown name.
int decode_step_number(const char* step);

}  // namespace orvane::media
