/*
 * Decodes H.264 units into native frames or BGRA pixels and converts native frames back into
 * images. Both decode entry points run decode_packet, which leaves one picture in the shared
 * frame_ member; the entry point then hands it on or converts it and empties frame_ again. With a
 * device, the picture is copied into a pool slice and frame_ is rebuilt to carry the pool pointer
 * and slice number; without one, a cached swscale context is prepared instead. Read-back needs no
 * earlier decode call: it works from the frame it is given and moves to the device's execution
 * thread when the pixels sit in a slice.
 */
#include "media/h264_decoder.h"

#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"
#include "sys/frame_trace.h"
#include "sys/stage_cpu.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace orvane::media {

namespace {

// Largest unit accepted, 2^31 - 1, because the size is later narrowed to int for the packet and to
// 32 bits for the report.
constexpr std::int64_t kMaxUnitBytes = 2147483647;

// What a hardware frame's buffer owns: the slice it occupies, its pool and
// its device. The last reference to the frame returns the slice.
struct SliceLease {
    // Keeps the mutex used during release alive, even when the decoder that made the frame is
    // already gone.
    std::shared_ptr<D3d11VideoDevice> device;
    std::shared_ptr<sys::Nv12Pool> pool;
    int slice = -1;
};

// FFmpeg calls this when the last reference to the device context goes, on whichever thread drops
// it, hence the lock around the pool.
void release_slice_lease(AVHWDeviceContext* context)
{
    auto* lease = static_cast<SliceLease*>(context->user_opaque);
    if (!lease)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(lease->device->mutex);
        sys::GlVideoDevice::return_slice(*lease->pool, lease->slice);
    }
    // The lock's block has ended by now, because deleting the lease may drop the last reference to
    // the device and with it the mutex.
    delete lease;
    context->user_opaque = nullptr;
}

// Takes ownership of the frame. The deleter holds the runtime by value, so av_frame_free can still
// be called however long the frame outlives the decoder.
std::shared_ptr<AVFrame> wrap_frame(AVFrame* frame, std::shared_ptr<FfmpegRuntime> runtime)
{
    return std::shared_ptr<AVFrame>(frame, [runtime](AVFrame* f) { runtime->av_frame_free(&f); });
}

void reset_report(DecodeReport* report)
{
    if (report)
        *report = DecodeReport();
}

// Returns false in all cases so that a caller can record the step and leave in one statement; a
// null report is accepted.
bool fail_report(DecodeReport* report, const char* step, const QString& message)
{
    if (report) {
        report->step = step;
        report->message = message;
    }
    return false;
}

}  // namespace

// Failures do not throw: they leave error_ set and at least one of codec_context_, packet_ and
// frame_ null, which usable() detects. The runtime is kept as a plain pointer and must outlive the
// decoder.
H264Decoder::H264Decoder(FfmpegRuntime& runtime, std::shared_ptr<D3d11VideoDevice> device)
    : runtime_(&runtime), device_(std::move(device))
{
    if (!runtime_->is_loaded()) {
        error_ = QStringLiteral("H.264 初始化时 FFmpeg 运行库尚未加载：%1").arg(runtime_->error_text());
        return;
    }
    const AVCodec* codec = runtime_->avcodec_find_decoder_by_name("h264");
    if (codec)
        codec_context_ = runtime_->avcodec_alloc_context3(codec);
    if (!codec_context_) {
        error_ = QStringLiteral("H.264 解码器创建失败");
        return;
    }
    // One access unit per packet, but a unit may hold only parameter sets:
    // that is "no picture yet", not an error.
    codec_context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (device_) {
        // Hardware mode decodes with FFmpeg's own decoder on the device's
        // thread and places every picture in a slice of the device's pool.
        if (!runtime_->resolve_hardware_exports()) {
            error_ = runtime_->error_text();
            runtime_->avcodec_free_context(&codec_context_);
            return;
        }
        // FFmpeg calls this static function while decoding, once the stream's parameters are
        // known; opaque is its way back to this object. Copying is deleted, so the stored address
        // stays right.
        codec_context_->get_format = &H264Decoder::get_format;
        codec_context_->opaque = this;
        // With one thread the format callback runs inside the send or receive call, on the
        // caller's thread, so it can write error_ without a lock.
        codec_context_->thread_count = 1;
    }
    const int opened = runtime_->avcodec_open2(codec_context_, codec, nullptr);
    if (opened < 0) {
        error_ = QStringLiteral("H.264 解码器打开失败：%1").arg(av_error(opened));
        runtime_->avcodec_free_context(&codec_context_);
        return;
    }
    packet_ = runtime_->av_packet_alloc();
    if (!packet_) {
        error_ = QStringLiteral("H.264 AVPacket 分配失败");
        return;
    }
    frame_ = runtime_->av_frame_alloc();
    if (!frame_)
        error_ = QStringLiteral("H.264 AVFrame 分配失败");
}

// Also runs after a constructor that stopped early, so each pointer is tested before it is freed
// through the runtime.
H264Decoder::~H264Decoder()
{
    if (runtime_->is_loaded() || codec_context_ || packet_ || frame_ || scaler_) {
        if (scaler_)
            runtime_->sws_freeContext(scaler_);
        if (frame_)
            runtime_->av_frame_free(&frame_);
        if (packet_)
            runtime_->av_packet_free(&packet_);
        if (codec_context_)
            runtime_->avcodec_free_context(&codec_context_);
    }
    device_.reset();
}

QString H264Decoder::av_error(int code) const
{
    char text[64];
    // Zeroing the buffer and offering one byte less than its size keeps the text terminated
    // whatever av_strerror writes.
    std::memset(text, 0, sizeof(text));
    runtime_->av_strerror(code, text, sizeof(text) - 1);
    return QString::fromUtf8(text);
}

// True only if the constructor got to its end. The scaler is not part of the test because it is
// built from the first software picture.
bool H264Decoder::usable() const
{
    return codec_context_ && packet_ && frame_;
}

// Returning AV_PIX_FMT_NONE refuses the stream. FFmpeg does not pass on the reason, so it is left
// in error_, where decode_packet looks after a failed send or receive.
AVPixelFormat H264Decoder::get_format(AVCodecContext* context, const AVPixelFormat* formats)
{
    auto* self = static_cast<H264Decoder*>(context->opaque);
    if (context->sw_pix_fmt != AV_PIX_FMT_YUV420P && context->sw_pix_fmt != AV_PIX_FMT_YUVJ420P) {
        self->error_ = QStringLiteral("实际 H.264 像素格式不属于 8 位 4:2:0，format=%1").arg(int(context->sw_pix_fmt));
        return AV_PIX_FMT_NONE;
    }
    // The coded size is checked, not the visible one, and this happens before a format is agreed,
    // so a refused size yields no picture.
    const DeviceCheck size = self->device_->check_coded_size(QSize(context->coded_width, context->coded_height),
                                                             context->profile);
    if (size.state != DeviceCheck::ready) {
        self->error_ = size.detail;
        return AV_PIX_FMT_NONE;
    }
    // The slices are filled from the decoder's own 4:2:0 output.
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == context->sw_pix_fmt)
            return *f;
    self->error_ = QStringLiteral("该 H.264 配置无法输出 D3D11 硬解帧");
    return AV_PIX_FMT_NONE;
}

// Reads the type from the low five bits of the byte after an optional start code. For 00 00 00 01
// 65 the offset is 4 and 0x65 & 0x1F gives 5, an IDR slice. Without a start code the first byte is
// taken as the NAL header. Null or empty data, or a bare start code, gives -1.
int H264Decoder::first_nal_type(const std::uint8_t* data, std::int64_t size)
{
    if (!data)
        return -1;
    std::int64_t offset = 0;
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        offset = 4;
    else if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        offset = 3;
    if (offset >= size)
        return -1;
    return data[offset] & 0x1F;
}

// On success the picture is in frame_ and the caller must unreference it. A failure after the
// picture was received unreferences it here. False does not by itself mean an error, since a unit
// without a picture also returns false.
bool H264Decoder::decode_packet(const std::uint8_t* data, std::int64_t size, DecodeReport* report)
{
    sys::StageCpuScope cpu(sys::CpuStage::Decode);
    reset_report(report);
    if (report) {
        // Filled in before the input is checked, so a rejected unit is described too; an oversized
        // one gets type -1 and 0 bytes.
        report->nal_type = size <= kMaxUnitBytes ? first_nal_type(data, size) : -1;
        report->packet_bytes = size > 0 && size <= kMaxUnitBytes ? std::int32_t(size) : 0;
    }
    if (!usable() || !data || size <= 0 || size > kMaxUnitBytes)
        return fail_report(report, decode_step::setup, error_);

    // Cleared after the setup test, so the constructor's message still reaches the report, and
    // before sending, so any text found after a failed send or receive comes from get_format and
    // is preferred to FFmpeg's generic one.
    error_.clear();
    QElapsedTimer timer;
    timer.start();
    // FFmpeg's bit readers may run past the end of the data, so the buffer carries zeroed padding.
    // It must come from av_malloc because the packet later frees it with FFmpeg's allocator.
    auto* buffer = static_cast<std::uint8_t*>(runtime_->av_malloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer) {
        error_ = QStringLiteral("H.264 压缩包内存分配失败：%1").arg(av_error(AVERROR(ENOMEM)));
        return fail_report(report, decode_step::alloc, error_);
    }
    std::memcpy(buffer, data, size_t(size));
    std::memset(buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // After a successful decode packet_ still owns the previous unit's buffer; it is released here
    // before the packet is bound again.
    runtime_->av_packet_unref(packet_);
    const int bound = runtime_->av_packet_from_data(packet_, buffer, int(size));
    if (bound < 0) {
        // Ownership passes to the packet only when binding succeeds, so after a failure the buffer
        // is still ours to free.
        runtime_->av_free(buffer);
        error_ = QStringLiteral("H.264 AVPacket 数据绑定失败：%1").arg(av_error(bound));
        return fail_report(report, decode_step::packet, error_);
    }
    if (report)
        report->packet_ns = timer.nsecsElapsed();

    timer.restart();
    const int sent = runtime_->avcodec_send_packet(codec_context_, packet_);
    if (report) {
        report->send_result = sent;
        report->send_ns = timer.nsecsElapsed();
    }
    if (sent < 0) {
        runtime_->av_packet_unref(packet_);
        return fail_report(report, decode_step::send, error_.isEmpty() ? av_error(sent) : error_);
    }

    timer.restart();
    const int received = runtime_->avcodec_receive_frame(codec_context_, frame_);
    if (report) {
        report->receive_result = received;
        report->receive_ns = timer.nsecsElapsed();
    }
    // For a unit that merely gave no picture, error_ stays empty while the report names the
    // receive step; that is how a caller tells it from a refused stream.
    if (received < 0) {
        runtime_->av_packet_unref(packet_);
        // No picture for this unit is normal, unless the format callback
        // refused the stream (FFmpeg drops the slice and carries on).
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return fail_report(report, decode_step::receive, error_);
        return fail_report(report, decode_step::receive, error_.isEmpty() ? av_error(received) : error_);
    }
    // Read before a hardware picture replaces the frame and its side data.
    sent_ns_ = sys::frame_trace_enabled() ? sender_stamp_ns(frame_) : 0;
    // Zero stands for no stamp, as when the trace is off, and reports nothing.
    if (sent_ns_)
        sys::report_frame_stage(sys::FrameStage::Decoded, sent_ns_, sys::monotonic_ns());

    // The fault switch acts before the flags are copied, so the report and the warning show the
    // forced flag just as they would a real one.
    if (sys::gl_fault("h264_corrupt_frame"))
        frame_->flags |= AV_FRAME_FLAG_CORRUPT;
    if (report) {
        report->frame_flags = frame_->flags;
        report->decode_error_flags = frame_->decode_error_flags;
    }
    // A damaged picture is logged but still delivered; the caller can decide from the flags in the
    // report.
    if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) || frame_->decode_error_flags) {
        qWarning() << "[h264-frame-integrity] hardware=" << bool(device_) << "frame_flags=" << frame_->flags
                   << "decode_error_flags=" << frame_->decode_error_flags << "width=" << frame_->width
                   << "height=" << frame_->height;
    }
    if (frame_->width < 1 || frame_->height < 1 || frame_->format < 0) {
        error_ = QStringLiteral("H.264 输出帧尺寸或格式无效：%1×%2 format=%3")
                     .arg(frame_->width)
                     .arg(frame_->height)
                     .arg(frame_->format);
        runtime_->av_frame_unref(frame_);
        return fail_report(report, decode_step::frame, error_);
    }

    if (device_)
        return to_hardware_frame(report);

    // The converter is kept while width, height and source format all stay the same.
    // decode_to_texture needs it as well, to read the colour parameters.
    if (scaler_ && scaler_width_ == frame_->width && scaler_height_ == frame_->height &&
        scaler_format_ == frame_->format)
        return true;
    if (scaler_)
        runtime_->sws_freeContext(scaler_);
    // Source and target sizes are equal, so this converts colour and does not resize.
    scaler_ = runtime_->sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), frame_->width,
                                       frame_->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler_width_ = frame_->width;
    scaler_height_ = frame_->height;
    scaler_format_ = frame_->format;
    if (!scaler_) {
        scaler_format_ = -1;
        runtime_->av_frame_unref(frame_);
        error_ = QStringLiteral("H.264 CPU 转色上下文创建失败");
        return fail_report(report, decode_step::scaler, error_);
    }
    ++scaler_builds_;
    return true;
}

// Moves the decoded 4:2:0 picture into a free slice of the device's pool
// and replaces it by a hardware frame that refers to that slice.
bool H264Decoder::to_hardware_frame(DecodeReport* report)
{
    if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
        error_ = QStringLiteral("硬解路径收到非 D3D11 帧，format=%1").arg(frame_->format);
        runtime_->av_frame_unref(frame_);
        return fail_report(report, decode_step::hardware_format, error_);
    }
    sys::GlVideoDevice* gl = device_->device.get();
    // Held until the function returns, so taking the slice, filling it and giving it back on
    // failure form one step for other users of the device.
    std::lock_guard<std::recursive_mutex> lock(device_->mutex);
    std::shared_ptr<sys::Nv12Pool> pool;
    // Stays -1 if there is no device, the context cannot be made current, no pool is found or no
    // slice is free; the test before the upload treats these alike.
    int slice = -1;
    if (gl && gl->make_current()) {
        pool = gl->pool_for(frame_->width, frame_->height);
        if (pool)
            slice = gl->take_slice(*pool);
    }
    // The copy may run after we return (a deferred upload); a reference to
    // the decoded picture keeps its planes until they are copied.
    std::shared_ptr<const void> planes_owner;
    // The clone shares the decoder's buffers and copies no pixels. The deleter needs shared
    // ownership of the runtime, which decode_to_texture has checked before decoding.
    if (std::shared_ptr<FfmpegRuntime> runtime = runtime_->weak_from_this().lock()) {
        if (AVFrame* clone = runtime_->av_frame_clone(frame_))
            planes_owner = wrap_frame(clone, std::move(runtime));
    }
    const sys::PicturePlanes planes{frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                    frame_->data[2], frame_->linesize[2], std::move(planes_owner)};
    // The slice test comes first because pool and gl may be null when slice is negative.
    if (slice < 0 || !gl->upload_slice(*pool, slice, planes)) {
        if (slice >= 0)
            sys::GlVideoDevice::return_slice(*pool, slice);
        runtime_->av_frame_unref(frame_);
        error_ = QStringLiteral("硬解 NV12 切片写入失败：%1").arg(av_error(AVERROR(ENOMEM)));
        return fail_report(report, decode_step::receive, error_);
    }

    // The frame's buffer is a device-context reference whose release hook
    // returns the slice; any device type FFmpeg was built with will do.
    AVBufferRef* owner = nullptr;
    for (AVHWDeviceType type : {AV_HWDEVICE_TYPE_DRM, AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU,
                                AV_HWDEVICE_TYPE_VULKAN, AV_HWDEVICE_TYPE_OPENCL}) {
        if ((owner = runtime_->av_hwdevice_ctx_alloc(type)))
            break;
    }
    if (!owner) {
        // No release hook is installed yet, so the slice has to be returned by hand.
        sys::GlVideoDevice::return_slice(*pool, slice);
        runtime_->av_frame_unref(frame_);
        error_ = QStringLiteral("FFmpeg D3D11 设备上下文分配失败");
        return fail_report(report, decode_step::receive, error_);
    }
    // The context is never initialised, so no real device is opened; it lends only its reference
    // count and its free hook. Once the hook is set, the slice goes back through the lease and
    // must not be returned directly.
    auto* context = reinterpret_cast<AVHWDeviceContext*>(owner->data);
    context->user_opaque = new SliceLease{device_, pool, slice};
    context->free = &release_slice_lease;

    // av_frame_unref resets these fields, so they are saved first and put back on the rebuilt
    // frame.
    const int width = frame_->width;
    const int height = frame_->height;
    const int flags = frame_->flags;
    const int error_flags = frame_->decode_error_flags;
    const AVColorSpace colorspace = frame_->colorspace;
    const AVColorRange range = frame_->color_range;
    runtime_->av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_D3D11;
    frame_->width = width;
    frame_->height = height;
    frame_->flags = flags;
    frame_->decode_error_flags = error_flags;
    frame_->colorspace = colorspace;
    frame_->color_range = range;
    // The pool address and slice number are stored as if they were plane pointers: slice 3 becomes
    // the pointer value 3. They must not be read as pixels. The pool address stays valid because
    // the lease holds the pool.
    frame_->data[0] = reinterpret_cast<std::uint8_t*>(pool.get());
    frame_->data[1] = reinterpret_cast<std::uint8_t*>(static_cast<std::intptr_t>(slice));
    // Clones of the frame add references to this buffer, so the slice returns to the pool when the
    // last clone is freed. It also lets av_frame_clone share the frame; without a buffer it would
    // try to copy the planes.
    frame_->buf[0] = owner;
    return true;
}

// Writes out only on success, so after a failure the caller's previous frame is untouched.
bool H264Decoder::decode_to_texture(const std::uint8_t* data, std::int64_t size, NativeVideoFrame& out,
                                    DecodeReport* report)
{
    // Checked before decoding, so a unit is not spent on a frame that could not be handed out. The
    // lock gives null unless the runtime itself is held by a shared_ptr.
    std::shared_ptr<FfmpegRuntime> owner = runtime_->weak_from_this().lock();
    if (!owner) {
        reset_report(report);
        error_ = QStringLiteral("H.264 原生帧需要共享持有 FFmpeg 运行库，保证帧释放前 DLL 有效");
        return fail_report(report, decode_step::runtime_owner, error_);
    }
    if (!decode_packet(data, size, report))
        return false;

    NativeVideoFrame made;
    made.width = frame_->width;
    made.height = frame_->height;
    made.format = frame_->format;
    made.device = device_;
    made.colorspace = frame_->colorspace;
    made.color_range = frame_->color_range;
    // The coded size counts whole 16-pixel macroblocks, so a 1920×1080 picture normally has a
    // coded size of 1920×1088.
    made.coded_size = QSize(codec_context_->coded_width, codec_context_->coded_height);
    made.profile = codec_context_->profile;
    made.sent_ns = sent_ns_;
    if (device_) {
        // Unpacks what to_hardware_frame stored. Slice 0 is a null data[1] and is valid, so the
        // slice is tested by range and not as a pointer.
        auto* pool = reinterpret_cast<sys::Nv12Pool*>(frame_->data[0]);
        const auto slice = reinterpret_cast<std::intptr_t>(frame_->data[1]);
        if (!pool || pool->owner != device_->device.get() || slice < 0 || slice >= pool->count) {
            runtime_->av_frame_unref(frame_);
            error_ = QStringLiteral("D3D11 硬解输出不是有效 NV12 纹理切片");
            return fail_report(report, decode_step::hardware_texture, error_);
        }
    } else {
        int* inverse = nullptr;
        int* table = nullptr;
        int src_range = 0, dst_range = 0;
        // The inverse table belongs to swscale; its four coefficients are copied below, so the
        // frame does not depend on the scaler, which the next size change frees.
        const int got = runtime_->sws_getColorspaceDetails(scaler_, &inverse, &src_range, &table, &dst_range,
                                                           &made.brightness, &made.contrast, &made.saturation);
        if (got < 0 || !inverse) {
            runtime_->av_frame_unref(frame_);
            error_ = QStringLiteral("H.264 CPU 色彩参数读取失败，result=%1").arg(got);
            return fail_report(report, decode_step::colorspace, error_);
        }
        for (int i = 0; i < 4; ++i)
            made.yuv_coefficients[size_t(i)] = inverse[i];
        made.source_range = src_range;
    }
    AVFrame* clone = runtime_->av_frame_clone(frame_);
    if (!clone) {
        runtime_->av_frame_unref(frame_);
        error_ = QStringLiteral("H.264 原生 AVFrame 引用分配失败");
        return fail_report(report, decode_step::frame_clone, error_);
    }
    made.frame = wrap_frame(clone, std::move(owner));
    // The clone keeps the buffers, or the slice, alive; frame_ is emptied for the next unit.
    runtime_->av_frame_unref(frame_);
    out = std::move(made);
    return true;
}

bool H264Decoder::decode_to_rgb(const std::uint8_t* data, std::int64_t size, int& width, int& height,
                                std::vector<std::uint8_t>& pixels, DecodeReport* report)
{
    if (device_) {
        reset_report(report);
        return fail_report(report, decode_step::cpu_output, QStringLiteral("硬解路径不生成 CPU 像素"));
    }
    if (!decode_packet(data, size, report))
        return false;
    const std::int64_t w = frame_->width;
    const std::int64_t h = frame_->height;
    // Room for the picture plus one spare row and 64 bytes, as swscale may write past the last
    // line. For 1920×1080 that is 8294400 + 7680 + 64 = 8302144 bytes, so the picture's extent
    // must be taken from width and height, not from the vector's size.
    const std::int64_t bytes = 4 * w * h + 4 * w + 64;
    if (4 * w > std::numeric_limits<int>::max() || bytes > std::int64_t(pixels.max_size()) ||
        bytes > std::numeric_limits<std::int64_t>::max() / 2) {
        runtime_->av_frame_unref(frame_);
        error_ = QStringLiteral("H.264 CPU 像素缓冲区过大：%1×%2").arg(w).arg(h);
        return fail_report(report, decode_step::alloc, error_);
    }
    QElapsedTimer timer;
    timer.start();
    // The outputs are first written here, after the last check that can fail.
    width = int(w);
    height = int(h);
    pixels.assign(size_t(bytes), 0);
    if (report)
        report->buffer_ns = timer.nsecsElapsed();
    timer.restart();
    // BGRA is packed, so only the first plane and stride are used; rows follow each other without
    // gaps.
    std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(4 * w), 0, 0, 0};
    runtime_->sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    if (report)
        report->convert_ns = timer.nsecsElapsed();
    runtime_->av_frame_unref(frame_);
    return true;
}

bool H264Decoder::read_back_scaled(const NativeVideoFrame& frame, QSize target, QImage& image)
{
    if (frame.format == AV_PIX_FMT_D3D11) {
        error_ = QStringLiteral("D3D11 视频帧不回读 CPU 制备图像");
        return false;
    }
    if (!frame.frame || target.isEmpty() || !runtime_->sws_getContext)
        return false;
    // A separate converter is made for each call because the target size is free; the cached
    // scaler_ and its build count are left alone.
    SwsContext* converter =
        runtime_->sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), target.width(),
                                 target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!converter)
        return false;
    // One spare row: swscale may write a little past the last line.
    QImage out(target.width(), target.height() + 1, QImage::Format_RGB32);
    bool ok = false;
    if (!out.isNull()) {
        std::uint8_t* planes[4] = {out.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(out.bytesPerLine()), 0, 0, 0};
        const int rows = runtime_->sws_scale(converter, frame.frame->data, frame.frame->linesize, 0, frame.height,
                                             planes, strides);
        // swscale returns the number of rows written. A short result is a failure and leaves image
        // unchanged; otherwise the copy cuts off the spare row.
        if (rows == target.height()) {
            image = out.copy(0, 0, target.width(), target.height());
            ok = true;
        }
    }
    runtime_->sws_freeContext(converter);
    return ok;
}

// Software frames are converted on the calling thread. Frames in a slice are read on their
// device's execution thread, which is found through the frame, not through this decoder's own
// device.
bool H264Decoder::read_back(const NativeVideoFrame& frame, QImage& image)
{
    if (!frame.frame) {
        error_ = QStringLiteral("截图没有有效视频帧");
        return false;
    }
    if (frame.format != AV_PIX_FMT_D3D11)
        return read_back_scaled(frame, QSize(frame.width, frame.height), image);
    if (!frame.device) {
        error_ = QStringLiteral("截图硬解帧缺少设备");
        return false;
    }
    QObject* context = video_execution_context(frame.device->execution_index);
    if (!context) {
        error_ = QStringLiteral("GPU 视频执行线程不存在");
        image = QImage();
        return false;
    }
    // A blocking queued call to the current thread would wait for itself forever, so the work is
    // done directly here.
    if (context->thread() == QThread::currentThread())
        return read_back_here(frame, image);
    bool ok = false;
    // The lambda may capture locals by reference, and write error_, because this thread waits
    // until it has finished.
    QMetaObject::invokeMethod(
        context, [&] { ok = read_back_here(frame, image); }, Qt::BlockingQueuedConnection);
    return ok;
}

// Must run on the device's execution thread. Reads the slice into two byte vectors, presents them
// as an NV12 frame and lets read_back_scaled do the conversion.
bool H264Decoder::read_back_here(const NativeVideoFrame& frame, QImage& image)
{
    if (!runtime_->resolve_hardware_exports()) {
        error_ = runtime_->error_text();
        return false;
    }
    std::shared_ptr<FfmpegRuntime> owner = runtime_->weak_from_this().lock();
    AVFrame* raw = owner ? runtime_->av_frame_alloc() : nullptr;
    if (!raw) {
        error_ = QStringLiteral("截图 CPU 帧分配失败");
        return false;
    }
    std::shared_ptr<AVFrame> cpu = wrap_frame(raw, owner);

    auto* pool = reinterpret_cast<sys::Nv12Pool*>(frame.frame->data[0]);
    const int slice = int(reinterpret_cast<std::intptr_t>(frame.frame->data[1]));
    std::vector<std::uint8_t> luma, chroma;
    bool read = false;
    {
        // The lock covers the GPU read alone; the colour conversion works on private copies.
        std::lock_guard<std::recursive_mutex> lock(frame.device->mutex);
        sys::GlVideoDevice* gl = frame.device->device.get();
        read = pool && gl && pool->owner == gl && gl->make_current() && gl->read_slice(*pool, slice, &luma, &chroma);
    }
    if (!read) {
        error_ = QStringLiteral("用户截图硬解帧回读失败：%1").arg(QStringLiteral("GPU 切片读取失败"));
        return false;
    }
    // Strides follow the pool's width, while the conversion below takes the frame's own size. The
    // vectors must outlive that conversion, since the frame has no buffer of its own.
    cpu->format = AV_PIX_FMT_NV12;
    cpu->width = pool->width;
    cpu->height = pool->height;
    cpu->data[0] = luma.data();
    cpu->linesize[0] = pool->width;
    cpu->data[1] = chroma.data();
    cpu->linesize[1] = pool->width;  // two bytes per chroma sample, half as many samples
    NativeVideoFrame copy;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.format = AV_PIX_FMT_NV12;
    copy.frame = cpu;
    const bool ok = read_back_scaled(copy, QSize(frame.width, frame.height), image);
    cpu->data[0] = cpu->data[1] = nullptr;  // the planes belong to the vectors above
    return ok;
}

}  // namespace orvane::media
