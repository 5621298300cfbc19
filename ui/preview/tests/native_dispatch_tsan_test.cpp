// The tile's native frame dispatch between real hardware decoder threads and
// the GUI thread, built with ThreadSanitizer: the decoder's video thread
// forwards every frame while the GUI thread switches the current source,
// replaces the control window's sink and finally destroys the decoder.
#include "ui/preview/native_dispatch.h"

#include "media/preview_decoder.h"
#include "media/tests/clip_support.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace orvane::ui {
namespace {

TEST(PreviewNativeDispatch, HardwareFramesFollowTheCurrentSourceAcrossThreads)
{
    ui::test::SessionDevices devices;
    auto device = devices.acquire();
    ASSERT_NE(device, nullptr);

    auto dispatch = std::make_shared<PreviewNativeDispatch>();
    const std::weak_ptr<PreviewNativeDispatch> weak = dispatch;
    auto decoder = std::make_unique<media::PreviewDecoder>(device);
    auto source = std::make_shared<PreviewNativeSource>();
    QObject::connect(decoder.get(), &QObject::destroyed, [source] { source->alive.store(false); });

    std::atomic<int> presented{0};
    std::atomic<int> results{0};
    std::mutex mutex;
    std::set<QThread*> threads;
    int sunk = 0;
    int sunk_while_not_current = 0;
    const auto presentation = [&presented, weak, source](media::NativeVideoFrame frame) {
        if (frame.frame && PreviewNativeDispatch::still_current(weak, source)())
            presented.fetch_add(1);
    };
    decoder->set_native_frame_callback([weak, source, presentation](media::NativeVideoFrame frame) {
        PreviewNativeDispatch::forward(weak, source, presentation, std::move(frame));
    });
    decoder->set_result_callback([&results](media::PreviewDecoder::Result) { results.fetch_add(1); });
    const auto make_sink = [&](int tag) {
        return [&, tag](media::NativeVideoFrame frame, std::function<bool()> current) {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(QThread::currentThread());
            if (frame.frame && current())
                sunk += tag;
            else
                ++sunk_while_not_current;
        };
    };

    const auto units = orvane::test::clip_units(QStringLiteral("solid_720x1280.h264"));
    ASSERT_GE(units.size(), 4u);
    dispatch->set_current(source);
    dispatch->set_sink(make_sink(1));
    int fed = 0;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 4; ++i)
            decoder->packet_sink()(units[size_t(fed++ % int(units.size()))]);
        // Switch while frames are in flight on the video thread.
        dispatch->set_sink(make_sink(1));
        dispatch->set_current(round % 2 ? source : nullptr);
        orvane::test::wait_until([&] { return results.load() >= fed - 2; }, 20000);
    }
    dispatch->set_current(source);
    ASSERT_TRUE(orvane::test::wait_until([&] { return results.load() >= fed; }, 20000));
    ASSERT_GT(presented.load(), 0);

    // Nothing passes once the source is no longer current.
    dispatch->set_current(nullptr);
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        before = sunk;
        ASSERT_GT(sunk, 0);
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_NE(*threads.begin(), QThread::currentThread());
    }
    for (int i = 0; i < 4; ++i)
        decoder->packet_sink()(units[size_t(fed++ % int(units.size()))]);
    ASSERT_TRUE(orvane::test::wait_until([&] { return results.load() >= fed; }, 20000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(sunk, before);
    }

    // A destroyed decoder's source is gone for good, even made current again.
    dispatch->set_current(source);
    decoder.reset();
    EXPECT_FALSE(dispatch->is_current(source));
    dispatch->set_sink(nullptr);
}

}  // namespace
}  // namespace orvane::ui
