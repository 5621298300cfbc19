/*
 * Runs H.264 decoding into GPU slices and checks the slices, their pixels, their lifetime and the
 * refusals. The fixture starts the execution threads, makes a probe device and a session device,
 * and builds the decoder on slot 0. Tests feed access units through decode, which hops to that
 * thread and returns a NativeVideoFrame that names a pool and a slice. Pixels are then compared
 * with a second decoder that has no device and works on the CPU. Injected GL faults and the frame
 * listener are global state, so they are cleared after use.
 */
#include "media/tests/clip_support.h"

#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/video_execution.h"
#include "sys/frame_trace.h"
#include "sys/gl_faults.h"
#include "sys/gl_video_device.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using namespace orvane::media;
using orvane::test::clip_pictures;
using orvane::test::clip_units;

namespace {

// The result points into the array, so the array must stay alive and unchanged while the decoder
// reads it.
const std::uint8_t* bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// For a hardware frame data[1] holds the slice index itself, stored as a pointer value, and
// data[0] holds the pool. The result means nothing for a software frame, where data[1] is the
// address of a plane.
int slice_of(const NativeVideoFrame& frame)
{
    return int(reinterpret_cast<std::intptr_t>(frame.frame->data[1]));
}

// A session device on execution slot 0 and a hardware decoder that lives
// and works on that slot's thread.
class HardwareDecoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        execution_ = start_video_execution(qApp);
        DeviceCheck probe = create_probe_device();
        ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
        probe_ = probe.device;
        // The probe moves to the execution thread before the session device is acquired from it.
        // NoExecutionThreadIsAClearError leaves this step out, and there the session's context
        // stays on the calling thread.
        ASSERT_TRUE(attach_to_execution_thread(*probe_));
        DeviceCheck session = acquire_session_device(*probe_);
        ASSERT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();
        device_ = session.device;
        // Frames share ownership of the runtime, so it has to be held by a shared_ptr; one on the
        // stack is refused when a frame is made.
        runtime_ = std::make_shared<FfmpegRuntime>();
        ASSERT_TRUE(runtime_->load(QCoreApplication::applicationDirPath()));
        on_device([&] { decoder_ = std::make_unique<H264Decoder>(*runtime_, device_); });
        ASSERT_TRUE(decoder_->error_text().isEmpty()) << decoder_->error_text().toStdString();
    }
    void TearDown() override
    {
        // An armed fault must not hit the cleanup below or reach the next test.
        orvane::sys::clear_gl_faults();
        // The decoder goes first, and on its own thread: it was built from a reference to the
        // runtime and uses the device, so both have to outlive it.
        on_device([&] { decoder_.reset(); });
        device_.reset();
        probe_.reset();
        runtime_.reset();
        // The threads go last because the decoder's removal above still needs slot 0.
        // NoExecutionThreadIsAClearError also relies on this, as it expects no context for that
        // slot.
        delete execution_;
    }
    // Callers read variables that the work has written as soon as this returns, so they depend on
    // the work being finished by then. It may be called from slot 0 itself, as the upload test
    // does through decode. A failed assertion here leaves only this helper, not the calling test.
    void on_device(const std::function<void()>& work) { ASSERT_TRUE(run_on_execution_thread(0, work)); }
    bool decode(const QByteArray& unit, NativeVideoFrame& frame, DecodeReport* report = nullptr)
    {
        // Stays false if the hop to the thread fails, so that case counts as a failed decode.
        bool ok = false;
        on_device([&] { ok = decoder_->decode_to_texture(bytes(unit), unit.size(), frame, report); });
        return ok;
    }

    QObject* execution_ = nullptr;
    std::shared_ptr<D3d11VideoDevice> probe_;
    std::shared_ptr<D3d11VideoDevice> device_;
    std::shared_ptr<FfmpegRuntime> runtime_;
    std::unique_ptr<H264Decoder> decoder_;
};

}  // namespace

TEST_F(HardwareDecoder, PicturesLandInDistinctSlicesOfTheDevice)
{
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    NativeVideoFrame first, second;
    DecodeReport report;
    ASSERT_TRUE(decode(units[0], first, &report)) << report.message.toStdString();
    ASSERT_TRUE(decode(units[1], second));
    for (const NativeVideoFrame* f : {&first, &second}) {
        EXPECT_EQ(f->format, AV_PIX_FMT_D3D11);
        EXPECT_EQ(f->device, device_);
        ASSERT_NE(f->frame, nullptr);
        auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(f->frame->data[0]);
        ASSERT_NE(pool, nullptr);
        // The pool must belong to the session device the decoder was given, not to the probe.
        EXPECT_EQ(pool->owner, device_->device.get());
        EXPECT_GE(slice_of(*f), 0);
        EXPECT_LT(slice_of(*f), orvane::sys::GlVideoDevice::kSliceCount);
        // The colour conversion values stay zero on a hardware frame; a software frame carries
        // swscale's values in the same fields.
        EXPECT_EQ(f->yuv_coefficients, (std::array<std::int32_t, 4>{}));
        EXPECT_EQ(f->source_range, 0);
        EXPECT_EQ(f->brightness, 0);
        EXPECT_EQ(f->contrast, 0);
        EXPECT_EQ(f->saturation, 0);
        EXPECT_EQ(f->coded_size, QSize(720, 1280));
        EXPECT_EQ(f->profile, 578);
    }
    EXPECT_NE(slice_of(first), slice_of(second));

    // A slice comes back only when the last copy of its frame is gone.
    const int held = slice_of(second);
    auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(second.frame->data[0]);
    // This copy keeps the second slice in use after the original is cleared, while the first frame
    // has no copy and its slice is released.
    NativeVideoFrame copy = second;
    second = NativeVideoFrame();
    const int freed = slice_of(first);
    first = NativeVideoFrame();
    on_device([&] {
        std::lock_guard<std::recursive_mutex> lock(device_->mutex);
        EXPECT_FALSE(pool->in_use[size_t(freed)]);
        EXPECT_TRUE(pool->in_use[size_t(held)]);
    });
    // Once its upload is complete, the slice given back goes next.
    on_device([&] {
        // The device mutex is taken before the pool's upload mutex, here and in the upload test;
        // keep that order in new code to avoid a deadlock.
        std::lock_guard<std::recursive_mutex> lock(device_->mutex);
        ASSERT_TRUE(device_->device->make_current());
        std::unique_lock<std::mutex> upload_lock(pool->upload_mutex);
        // A slice that is no longer in use may still have an upload under way. This waits for the
        // CPU side to finish, and the fence below covers the GPU side.
        pool->upload_done.wait(upload_lock, [&] { return !pool->uploading[size_t(freed)]; });
        // No fence means there is nothing to wait for on the GPU. The flush bit makes sure the
        // fence has been submitted, as a wait without a timeout could otherwise last forever.
        if (void* fence = pool->fences[size_t(freed)])
            device_->device->context()->extraFunctions()->glClientWaitSync(
                static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    });
    NativeVideoFrame third;
    ASSERT_TRUE(decode(units[2], third));
    EXPECT_EQ(slice_of(third), freed);
    // Keeping these frames holds their slices too, so every further decode has to find another
    // free slice while the copy still occupies its own.
    std::vector<NativeVideoFrame> more;
    for (size_t k = 3; k < units.size(); ++k) {
        NativeVideoFrame f;
        ASSERT_TRUE(decode(units[k], f));
        EXPECT_NE(slice_of(f), held);
        more.push_back(f);
    }
}

// The fenced upload, the same deferred to the end of a DeferredUploads
// scope, and the glFinish upload used without fence sync leave the same
// bytes in every slice.
TEST_F(HardwareDecoder, FencedDeferredAndFinishedUploadsLeaveTheDecodedBytes)
{
    const auto units = clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    ASSERT_GE(units.size(), 12u);
    enum class Upload { fenced, deferred, finished };
    // Decodes the same 12 units in one upload mode and returns luma and chroma of each picture in
    // turn, so plane 2n is the luma of picture n and plane 2n + 1 its chroma.
    auto slice_bytes = [&](Upload upload) {
        // Armed before the decoder is rebuilt, so it is already in place when the new decoder
        // first turns to fence sync.
        if (upload == Upload::finished)
            orvane::sys::arm_gl_fault("fence_sync", 1);
        // A new decoder for each mode starts at the first unit without reference pictures from the
        // mode before.
        on_device([&] { decoder_ = std::make_unique<H264Decoder>(*runtime_, device_); });
        std::vector<std::vector<std::uint8_t>> planes;
        std::vector<NativeVideoFrame> frames;
        on_device([&] {
            // The optional lets one block serve all modes: the scope exists only for deferred
            // uploads and ends with this block, still on the device's thread and before the slices
            // are read below.
            std::optional<orvane::sys::DeferredUploads> scope;
            if (upload == Upload::deferred)
                scope.emplace(device_->device.get());
            for (size_t k = 0; k < 12; ++k) {
                NativeVideoFrame frame;
                if (!decode(units[k], frame))
                    continue;  // parameter sets only
                frames.push_back(frame);  // keeps every slice taken
                auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(frame.frame->data[0]);
                std::lock_guard<std::mutex> lock(pool->upload_mutex);
                // Only a deferred upload is still marked as pending when decode returns; in the
                // other two modes the flag is already clear.
                EXPECT_EQ(pool->uploading[size_t(slice_of(frame))], upload == Upload::deferred) << "unit " << k;
            }
            if (upload != Upload::deferred || frames.empty())
                return;
            // Reading a deferred slice inside the scope copies it first
            // instead of waiting for itself; the rest go at the scope's end.
            std::lock_guard<std::recursive_mutex> lock(device_->mutex);
            auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(frames[0].frame->data[0]);
            std::vector<std::uint8_t> luma, chroma;
            EXPECT_TRUE(device_->device->read_slice(*pool, slice_of(frames[0]), &luma, &chroma));
            std::lock_guard<std::mutex> upload_lock(pool->upload_mutex);
            // The last frame's flag must be clear as well although only the first slice was read,
            // so one read settles more than its own slice.
            EXPECT_FALSE(pool->uploading[size_t(slice_of(frames.back()))]);
        });
        // A separate block, so the deferred scope above has ended before any slice is collected.
        on_device([&] {
            std::lock_guard<std::recursive_mutex> lock(device_->mutex);
            ASSERT_TRUE(device_->device->make_current());
            for (const NativeVideoFrame& frame : frames) {
                auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(frame.frame->data[0]);
                std::vector<std::uint8_t> luma, chroma;
                ASSERT_TRUE(device_->device->read_slice(*pool, slice_of(frame), &luma, &chroma));
                planes.push_back(std::move(luma));
                planes.push_back(std::move(chroma));
            }
        });
        // A fault left armed would change how the next mode uploads.
        orvane::sys::clear_gl_faults();
        return planes;
    };
    const auto fenced = slice_bytes(Upload::fenced);
    const auto deferred = slice_bytes(Upload::deferred);
    const auto finished = slice_bytes(Upload::finished);
    // Twenty planes are ten pictures, so at most two of the 12 units may yield no picture.
    ASSERT_GE(fenced.size(), 20u);
    ASSERT_EQ(fenced.size(), deferred.size());
    ASSERT_EQ(fenced.size(), finished.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole planes; the luma of one
    // 720x1280 picture alone is 921600 bytes.
    for (size_t k = 0; k < fenced.size(); ++k) {
        EXPECT_TRUE(fenced[k] == deferred[k]) << "plane " << k;
        EXPECT_TRUE(fenced[k] == finished[k]) << "plane " << k;
    }

    // Both are the decoded pictures themselves: luma rows, then U and V in pairs.
    std::vector<std::vector<std::uint8_t>> decoded;
    // Without a device this decoder works on the CPU and can run on the test's own thread.
    H264Decoder cpu(*runtime_, nullptr);
    for (size_t k = 0; k < 12; ++k) {
        NativeVideoFrame frame;
        if (!cpu.decode_to_texture(bytes(units[k]), units[k].size(), frame))
            continue;
        const AVFrame* av = frame.frame.get();
        const int w = av->width, h = av->height;
        std::vector<std::uint8_t> luma, chroma;
        // Rows are copied one at a time because linesize may be larger than the width, and the
        // padding must not enter the comparison.
        for (int row = 0; row < h; ++row)
            luma.insert(luma.end(), av->data[0] + row * av->linesize[0], av->data[0] + row * av->linesize[0] + w);
        // The software planes hold U and V apart while a slice holds them interleaved. A 720x1280
        // picture gives 640 rows of 360 pairs, or 460800 bytes.
        for (int row = 0; row < h / 2; ++row)
            for (int x = 0; x < w / 2; ++x) {
                chroma.push_back(av->data[1][row * av->linesize[1] + x]);
                chroma.push_back(av->data[2][row * av->linesize[2] + x]);
            }
        decoded.push_back(std::move(luma));
        decoded.push_back(std::move(chroma));
    }
    // Units without a picture are skipped in both passes, so equal counts mean that plane k
    // belongs to the same picture on both sides.
    ASSERT_EQ(decoded.size(), fenced.size());
    for (size_t k = 0; k < fenced.size(); ++k)
        EXPECT_TRUE(fenced[k] == decoded[k]) << "plane " << k;
}

TEST_F(HardwareDecoder, NoCpuPixelsInHardwareMode)
{
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    DecodeReport report;
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    // Starts as true so that work which never ran cannot pass for the expected refusal.
    bool ok = true;
    on_device([&] { ok = decoder_->decode_to_rgb(bytes(units[0]), units[0].size(), w, h, pixels, &report); });
    EXPECT_FALSE(ok);
    EXPECT_STREQ(report.step, "cpu_output");
    EXPECT_EQ(report.message, QStringLiteral("硬解路径不生成 CPU 像素"));
    EXPECT_EQ(report.send_result, 0);
    EXPECT_EQ(report.packet_bytes, 0);  // nothing reached FFmpeg
    EXPECT_TRUE(pixels.empty());
}

TEST_F(HardwareDecoder, HighTenIsRefused)
{
    const auto units = clip_units(QStringLiteral("high10_720x1280.h264"));
    NativeVideoFrame frame;
    DecodeReport report;
    EXPECT_FALSE(decode(units[0], frame, &report));
    // FFmpeg may settle the pixel format while it takes the packet or while it hands out the
    // picture, so either step is accepted. The QByteArray compares the text, not the pointers.
    EXPECT_TRUE(QByteArray(report.step) == "send" || QByteArray(report.step) == "receive") << report.step;
    EXPECT_TRUE(report.message.startsWith(QStringLiteral("实际 H.264 像素格式不属于 8 位 4:2:0，format=")))
        << report.message.toStdString();
    // Only the presence of a whole number after the first equals sign is checked: a message ending
    // in format=5 yields 5 and passes, a missing or non-numeric value fails.
    bool number = false;
    report.message.section(QLatin1Char('='), 1).toInt(&number);
    EXPECT_TRUE(number);
}

TEST_F(HardwareDecoder, SizeBeyondTheDeviceIsRefusedWithTheCheckDetail)
{
    // The clip's size is one the other tests decode, so the refusal comes from the injected limit
    // alone.
    orvane::sys::arm_gl_fault("decoder_size_limit", 1);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    NativeVideoFrame frame;
    DecodeReport report;
    EXPECT_FALSE(decode(units[0], frame, &report));
    EXPECT_EQ(report.message, QStringLiteral("硬件没有 720×1280 H.264/NV12 配置"));
}

TEST_F(HardwareDecoder, ReadBackHopsToTheDeviceThreadAndMatchesTheCpuPicture)
{
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonArray pictures = clip_pictures(QStringLiteral("solid_720x1280.h264"));
    std::vector<NativeVideoFrame> frames(3);
    for (size_t k = 0; k < frames.size(); ++k)
        ASSERT_TRUE(decode(units[k], frames[k]));

    // The reference pictures come from a software decoder fed with the same units in the same
    // order.
    H264Decoder cpu(*runtime_, nullptr);
    for (size_t k = 0; k < frames.size(); ++k) {
        int w = 0, h = 0;
        std::vector<std::uint8_t> pixels;
        ASSERT_TRUE(cpu.decode_to_rgb(bytes(units[k]), units[k].size(), w, h, pixels));
        QImage image;
        // From the GUI thread: the GL work can only succeed on the device's thread.
        ASSERT_TRUE(decoder_->read_back(frames[k], image)) << decoder_->error_text().toStdString();
        ASSERT_EQ(image.size(), QSize(720, 1280));
        for (QPoint p : {QPoint(360, 640), QPoint(10, 10), QPoint(700, 1270)}) {
            const QRgb got = image.pixel(p);
            // The CPU pixels are tightly packed rows of four bytes in blue, green, red, alpha
            // order. The point (360, 640) lies at (640 * 720 + 360) * 4 = 1844640. The tolerance
            // of 2 leaves room for the two conversions to round differently.
            const std::uint8_t* want = pixels.data() + (size_t(p.y()) * 720 + size_t(p.x())) * 4;
            EXPECT_NEAR(qBlue(got), want[0], 2);
            EXPECT_NEAR(qGreen(got), want[1], 2);
            EXPECT_NEAR(qRed(got), want[2], 2);
        }
        // The clip's recorded colour is a third opinion, in case both decoders are wrong in the
        // same way.
        const QJsonArray bgra = pictures[int(k)].toObject().value(QStringLiteral("bgra")).toArray();
        EXPECT_NEAR(qBlue(image.pixel(360, 640)), bgra[0].toInt(), 2);
    }
    // On the device's own thread it runs in place.
    bool in_place = false;
    QImage image;
    // A hop that queued the work and waited for its own thread would hang here.
    on_device([&] { in_place = decoder_->read_back(frames[0], image); });
    EXPECT_TRUE(in_place);
    EXPECT_EQ(image.size(), QSize(720, 1280));

    // The same frame was read back just before, so the failure can only come from the fault.
    orvane::sys::arm_gl_fault("read_slice", 1);
    EXPECT_FALSE(decoder_->read_back(frames[0], image));
    EXPECT_TRUE(decoder_->error_text().startsWith(QStringLiteral("用户截图硬解帧回读失败："))) << decoder_->error_text().toStdString();
}

TEST_F(HardwareDecoder, FrameKeepsRuntimeAndDeviceAliveAfterEveryOtherOwner)
{
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    NativeVideoFrame kept;
    ASSERT_TRUE(decode(units[1], kept));
    // Weak pointers watch the two objects without keeping them alive.
    std::weak_ptr<D3d11VideoDevice> device = device_;
    std::weak_ptr<FfmpegRuntime> runtime = runtime_;
    on_device([&] { decoder_.reset(); });
    device_.reset();
    runtime_.reset();
    // The probe keeps session devices in its slots. Until these are emptied the device has an
    // owner besides the frame, and the expiry check at the end would fail.
    probe_->session_slots.fill({});
    EXPECT_FALSE(device.expired());
    EXPECT_FALSE(runtime.expired());

    // The reader brings its own runtime; sharing the first one would add an owner and spoil the
    // test.
    auto reader_runtime = std::make_shared<FfmpegRuntime>();
    ASSERT_TRUE(reader_runtime->load(QCoreApplication::applicationDirPath()));
    H264Decoder reader(*reader_runtime, nullptr);
    QImage image;
    ASSERT_TRUE(reader.read_back(kept, image)) << reader.error_text().toStdString();
    EXPECT_NEAR(qRed(image.pixel(360, 640)), 255, 2);
    // This was the last owner of both, so the device and the libraries must go with it at once.
    kept = NativeVideoFrame();
    EXPECT_TRUE(device.expired());
    EXPECT_TRUE(runtime.expired());
}

// Without execution threads a hardware frame cannot be read back; the call
// says so instead of waiting on nothing.
TEST(HardwareReadBack, NoExecutionThreadIsAClearError)
{
    // Holds only if earlier fixtures have ended their execution threads.
    ASSERT_EQ(video_execution_context(0), nullptr);
    DeviceCheck probe = create_probe_device();
    ASSERT_EQ(probe.state, DeviceCheck::ready);
    DeviceCheck session = acquire_session_device(*probe.device);
    ASSERT_EQ(session.state, DeviceCheck::ready);
    auto runtime = std::make_shared<FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    NativeVideoFrame frame;
    {
        // The device's context never left this thread, so it decodes here.
        H264Decoder decoder(*runtime, session.device);
        const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
        DecodeReport report;
        ASSERT_TRUE(decoder.decode_to_texture(bytes(units[0]), units[0].size(), frame, &report))
            << report.message.toStdString();
        // Starts as a real 4x4 image so that the null check below shows the failed call has
        // cleared it.
        QImage image(4, 4, QImage::Format_RGB32);
        EXPECT_FALSE(decoder.read_back(frame, image));
        EXPECT_EQ(decoder.error_text(), QStringLiteral("GPU 视频执行线程不存在"));
        EXPECT_TRUE(image.isNull());
    }
    // The decoder used the context on this thread, so it is released here before the device's last
    // owners go at the end of the test.
    session.device->device->done_current();
}

// A hardware picture replaces the decoded frame by its slice: the sender's
// stamp read off the decoded picture still reaches the frame a view draws.
TEST_F(HardwareDecoder, TheSendStampSurvivesTheMoveIntoASlice)
{
    const auto clip = clip_units(QStringLiteral("solid_720x1280.h264"));
    ASSERT_GE(clip.size(), 2u);
    const std::vector<std::uint64_t> stamps = {1765432109876543210ull, 0x0000000300000001ull};
    const auto units = orvane::test::stamped_by_the_device({clip[0], clip[1]}, stamps);
    ASSERT_EQ(units.size(), 2u);
    // The listener does nothing, but a stamp is passed on only while one is installed.
    orvane::sys::set_frame_listener([](orvane::sys::FrameStage, std::int64_t, std::int64_t) {});
    for (std::size_t k = 0; k < units.size(); ++k) {
        NativeVideoFrame frame;
        ASSERT_TRUE(decode(units[k], frame)) << k << " " << decoder_->error_text().toStdString();
        // Makes sure the picture took the hardware path; a software frame would keep its stamp
        // without any move.
        ASSERT_NE(frame.device, nullptr);
        EXPECT_EQ(std::uint64_t(frame.sent_ns), stamps[k]) << k;
    }
    orvane::sys::set_frame_listener({});
}
