#include "media/tests/backlog_flood.h"
#include "media/tests/clip_support.h"
#include "media/tests/wait_support.h"

#include "media/control_video_decoder.h"
#include "media/d3d11_video_device.h"
#include "media/video_execution.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace orvane::media;
using orvane::test::clip_units;
using orvane::test::run_events_for;
using orvane::test::wait_until;
using Result = ControlVideoDecoder::Result;

namespace {

class ControlVideoHardware : public ::testing::Test {
protected:
    void SetUp() override
    {
        execution_ = start_video_execution(qApp);
        DeviceCheck probe = create_probe_device();
        ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
        probe_ = probe.device;
        ASSERT_TRUE(attach_to_execution_thread(*probe_));
        acquire_session_device(*probe_);  // the decoder gets slot 1
        DeviceCheck session = acquire_session_device(*probe_);
        ASSERT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();
        device_ = session.device;
    }
    void TearDown() override
    {
        device_.reset();
        probe_.reset();
        delete execution_;
    }

    QObject* execution_ = nullptr;
    std::shared_ptr<D3d11VideoDevice> probe_;
    std::shared_ptr<D3d11VideoDevice> device_;
};

}  // namespace

TEST_F(ControlVideoHardware, FramesGoToTheFrameCallbackOnTheDeviceThread)
{
    ASSERT_EQ(device_->execution_index, 1u);
    QThread* device_thread = video_execution_context(1)->thread();
    ControlVideoDecoder decoder(nullptr, device_);
    EXPECT_EQ(decoder.worker_thread(), device_thread);
    EXPECT_EQ(decoder.worker_object()->thread(), device_thread);

    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(r); });
    std::mutex m;
    std::vector<NativeVideoFrame> frames;
    std::atomic<bool> callback_on_device{true};
    const quint64 id = decoder.create_stream();
    decoder.set_frame_callback(id, [&](NativeVideoFrame f) {
        callback_on_device = callback_on_device && QThread::currentThread() == device_thread;
        std::lock_guard<std::mutex> lock(m);
        frames.push_back(f);
    });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    auto sink = decoder.packet_sink(id);
    sink(units[0]);
    sink(units[1]);
    ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
    EXPECT_TRUE(callback_on_device);
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].format, AV_PIX_FMT_D3D11);
        EXPECT_EQ(frames[1].device, device_);
        EXPECT_EQ(decoder.last_frame(id).frame, frames[1].frame);
    }
    for (const Result& r : results) {
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.frame.frame, nullptr);
        EXPECT_EQ(r.frame_size, QSize(720, 1280));
        EXPECT_EQ(r.stream_id, id);
    }
    EXPECT_EQ(decoder.queued_packets(), 0);

    decoder.close_stream(id);
    EXPECT_EQ(decoder.last_frame(id).frame, nullptr);
    sink(units[2]);
    run_events_for(300);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(ControlVideoHardware, DecodeErrorEndsOnlyItsStream)
{
    ControlVideoDecoder decoder(nullptr, device_);
    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(r); });
    const auto bad_units = clip_units(QStringLiteral("high10_720x1280.h264"));
    const auto good_units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 bad = decoder.create_stream();
    const quint64 good = decoder.create_stream();
    auto bad_sink = decoder.packet_sink(bad);
    auto good_sink = decoder.packet_sink(good);
    for (size_t k = 0; k < 2; ++k) {
        bad_sink(bad_units[k]);
        good_sink(good_units[k]);
    }
    bad_sink(bad_units[0]);
    ASSERT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
    run_events_for(200);
    int bad_results = 0, good_results = 0;
    for (const Result& r : results) {
        if (r.stream_id == bad) {
            ++bad_results;
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.startsWith(QStringLiteral("实际 H.264 像素格式不属于 8 位 4:2:0，format=")))
                << r.error.toStdString();
        } else {
            ++good_results;
            EXPECT_TRUE(r.ok);
        }
    }
    EXPECT_EQ(bad_results, 1);
    EXPECT_EQ(good_results, 2);
}

TEST_F(ControlVideoHardware, DestructionLeavesTheExecutionThreadServing)
{
    auto decoder = std::make_unique<ControlVideoDecoder>(nullptr, device_);
    int delivered = 0;
    decoder->set_result_callback([&](Result) { ++delivered; });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder->create_stream();
    auto sink = decoder->packet_sink(id);
    for (int n = 0; n < 50; ++n)
        sink(units[size_t(n) % units.size()]);
    QPointer<QObject> worker = const_cast<QObject*>(decoder->worker_object());
    QElapsedTimer timer;
    timer.start();
    decoder.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_TRUE(wait_until([&] { return worker.isNull(); }));
    run_events_for(200);
    EXPECT_EQ(delivered, 0);
    bool served = false;
    ASSERT_TRUE(run_on_execution_thread(1, [&] { served = true; }));
    EXPECT_TRUE(served);
}

// Resuming at an IDR picture after a skip gives the pictures a fresh decoder
// gives, read back from the device's slices.
TEST_F(ControlVideoHardware, AFloodedStreamSkipsToTheNextIdrPicture)
{
    for (const auto& c : orvane::test::flood_cases()) {
        std::atomic<qint64> clock{0};
        set_control_video_backlog_clock_for_tests([&clock] { return clock.load(); });
        ControlVideoDecoder decoder(nullptr, device_);
        const quint64 id = decoder.create_stream();
        set_control_video_backlog_clock_for_tests({});
        std::mutex m;
        std::vector<QByteArray> pictures;
        decoder.set_frame_callback(id, [&](NativeVideoFrame f) {
            auto* pool = reinterpret_cast<orvane::sys::Nv12Pool*>(f.frame->data[0]);
            const int slice = int(reinterpret_cast<std::intptr_t>(f.frame->data[1]));
            std::vector<std::uint8_t> luma, chroma;
            bool read = false;
            {
                std::lock_guard<std::recursive_mutex> lock(device_->mutex);
                read = device_->device->make_current() && device_->device->read_slice(*pool, slice, &luma, &chroma);
            }
            std::lock_guard<std::mutex> lock(m);
            pictures.push_back(read ? orvane::test::luma_digest(luma.data(), pool->width, f.width, f.height)
                                    : QByteArray("unreadable"));
        });
        orvane::test::flood_and_resume(decoder, id, clock, c, [&] {
            std::lock_guard<std::mutex> lock(m);
            return pictures;
        });
    }
}

// Without execution threads a hardware decoder has nowhere to decode: each
// stream says so once, and nothing hangs.
TEST(ControlVideoHardwareWithoutThreads, EachStreamFailsOnceWithAClearText)
{
    ASSERT_EQ(video_execution_context(0), nullptr);
    DeviceCheck probe = create_probe_device();
    ASSERT_EQ(probe.state, DeviceCheck::ready);
    DeviceCheck session = acquire_session_device(*probe.device);
    ASSERT_EQ(session.state, DeviceCheck::ready);
    auto decoder = std::make_unique<ControlVideoDecoder>(nullptr, session.device);
    EXPECT_EQ(decoder->worker_thread(), nullptr);
    std::vector<Result> results;
    decoder->set_result_callback([&](Result r) { results.push_back(r); });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 a = decoder->create_stream();
    const quint64 b = decoder->create_stream();
    auto sink = decoder->packet_sink(a);
    sink(units[0]);
    sink(units[1]);
    decoder->submit(b, units[0], [] { return ControlVideoDecoder::Presentation(); });
    decoder->submit(b, units[1], [] { return ControlVideoDecoder::Presentation(); });
    ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
    run_events_for(200);
    ASSERT_EQ(results.size(), 2u);
    for (const Result& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("GPU 视频执行线程不存在"));
    }
    EXPECT_EQ(decoder->queued_packets(), 0);
    QElapsedTimer timer;
    timer.start();
    decoder.reset();
    EXPECT_LT(timer.elapsed(), 5000);
}
