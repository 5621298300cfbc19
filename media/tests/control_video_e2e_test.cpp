// The stand-in device peer's H.264 stream through a real realtime session
// (WebRTC on loopback) into a control window's video decoder.
#include "media/tests/wait_support.h"

#include "media/control_video_decoder.h"
#include "media/d3d11_video_device.h"
#include "media/video_execution.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/tests/rtc_test_support.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace orvane::media {
namespace {

using transport::RealtimeSocket;
using Result = ControlVideoDecoder::Result;

QJsonObject peer_knobs()
{
    QJsonObject knobs;
    knobs.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}});
    knobs.insert("peer", QJsonObject{});
    return knobs;
}

// A digest of a software frame's luma plane: the stand-in's clip is a moving
// test pattern, so distinct pictures give distinct digests.
QByteArray luma_digest(const NativeVideoFrame& frame)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const AVFrame* f = frame.frame.get();
    for (int row = 0; row < frame.height; ++row)
        hash.addData(reinterpret_cast<const char*>(f->data[0] + row * f->linesize[0]), frame.width);
    return hash.result();
}

class ControlVideoEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::set_rtc_loopback_only(true);
    }

    // Opens a session on the stand-in whose video goes to sink, and waits
    // until it is ready.
    void open(RealtimeSocket& socket, const QString& device, std::function<void(const QByteArray&)> sink)
    {
        node.set_knobs(device, peer_knobs());
        socket.set_media_sinks(std::move(sink), {});
        socket.open(
            test::make_plan(node.endpoint(device), 1, false), [](const QByteArray&) {}, [](const QString&) {},
            [this] { ++ready; }, [this](const QString& f) { failures << f; }, {}, [] {}, [](const QByteArray&) {});
        ASSERT_TRUE(test::wait_until([&] { return ready == 1 || !failures.isEmpty(); }, 30000));
        ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join("|"));
    }

    test::RtcNode node{{"--peer"}};
    int ready = 0;
    QStringList failures;
};

TEST_F(ControlVideoEndToEnd, CpuModeDeliversDecodedPicturesOnTheGuiThread)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    std::vector<Result> results;
    bool on_gui = true;
    decoder.set_result_callback([&](Result r) {
        on_gui = on_gui && QThread::currentThread() == qApp->thread();
        results.push_back(std::move(r));
    });
    const quint64 id = decoder.create_stream();
    RealtimeSocket socket;
    open(socket, "cpu", decoder.packet_sink(id));

    auto pictures = [&] {
        int n = 0;
        for (const Result& r : results)
            n += r.ok && r.frame.frame ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return pictures() >= 20; }, 60000)) << results.size() << " results";
    socket.close();

    EXPECT_TRUE(on_gui);
    EXPECT_EQ(decoder.worker_thread()->objectName(), QStringLiteral("controlVideoWorker"));
    QSet<QByteArray> digests;
    for (const Result& r : results) {
        EXPECT_EQ(r.stream_id, id);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_GT(r.packet_bytes, 0);
        EXPECT_EQ(r.thread_id, results.front().thread_id);
        EXPECT_NE(r.thread_id, QThread::currentThreadId());
        if (!r.ok || !r.frame.frame)
            continue;
        EXPECT_EQ(r.frame.width, 720);
        EXPECT_EQ(r.frame.height, 1280);
        EXPECT_EQ(r.frame.device, nullptr);
        EXPECT_TRUE(r.frame.format == AV_PIX_FMT_YUV420P || r.frame.format == AV_PIX_FMT_YUVJ420P) << r.frame.format;
        digests.insert(luma_digest(r.frame));
    }
    // Real, moving pictures: a stuck or blank decode would repeat one.
    EXPECT_GE(digests.size(), 10);
}

TEST_F(ControlVideoEndToEnd, DestroyingTheDecoderWhilePacketsArriveIsSafe)
{
    auto decoder = std::make_unique<ControlVideoDecoder>(nullptr, nullptr);
    int delivered = 0;
    decoder->set_result_callback([&](Result) { ++delivered; });
    const quint64 id = decoder->create_stream();
    std::atomic<int> arrived{0};
    auto sink = decoder->packet_sink(id);
    RealtimeSocket socket;
    open(socket, "destroy", [&arrived, sink](const QByteArray& packet) {
        ++arrived;
        sink(packet);
    });
    ASSERT_TRUE(test::wait_until([&] { return delivered >= 5; }, 60000));

    QPointer<QThread> worker_thread = decoder->worker_thread();
    decoder.reset();
    const int after_destruction = delivered;
    const int arrived_at_destruction = arrived;
    // The session keeps feeding the dead decoder's sink from its own thread.
    ASSERT_TRUE(test::wait_until([&] { return arrived >= arrived_at_destruction + 15; }, 30000));
    EXPECT_EQ(delivered, after_destruction);
    EXPECT_TRUE(test::wait_until([&] { return worker_thread.isNull(); }, 15000));
    socket.close();
    EXPECT_EQ(delivered, after_destruction);
}

class ControlVideoHardwareEndToEnd : public ControlVideoEndToEnd {
protected:
    void SetUp() override
    {
        ControlVideoEndToEnd::SetUp();
        execution_ = start_video_execution(qApp);
        DeviceCheck probe = create_probe_device();
        ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
        probe_ = probe.device;
        ASSERT_TRUE(attach_to_execution_thread(*probe_));
        acquire_session_device(*probe_);  // the decoder gets slot 1, as in the client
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

TEST_F(ControlVideoHardwareEndToEnd, FramesReachTheFrameCallbackOnTheDeviceThread)
{
    ControlVideoDecoder decoder(nullptr, device_);
    QThread* device_thread = decoder.worker_thread();
    ASSERT_NE(device_thread, nullptr);
    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(std::move(r)); });
    const quint64 id = decoder.create_stream();
    std::mutex m;
    int frames = 0;
    bool on_device = true;
    QSize size;
    decoder.set_frame_callback(id, [&](NativeVideoFrame f) {
        std::lock_guard<std::mutex> lock(m);
        on_device = on_device && QThread::currentThread() == device_thread;
        ++frames;
        size = QSize(f.width, f.height);
        EXPECT_EQ(f.format, AV_PIX_FMT_D3D11);
    });
    RealtimeSocket socket;
    open(socket, "hardware", decoder.packet_sink(id));
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            return frames >= 20;
        },
        60000));
    socket.close();
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(on_device);
        EXPECT_EQ(size, QSize(720, 1280));
    }
    EXPECT_NE(decoder.last_frame(id).frame, nullptr);
    int ok = 0;
    for (const Result& r : results) {
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        if (r.ok) {
            ++ok;
            EXPECT_EQ(r.frame_size, QSize(720, 1280));
        }
    }
    EXPECT_GE(ok, 10);
}

}  // namespace
}  // namespace orvane::media
