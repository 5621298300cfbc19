// The control surface against the stand-in's media node and its device peer:
// a real WebRTC session on loopback, real decoding and the real video views.
#include "ui/control/control_surface.h"

#include "media/d3d11_video_device.h"
#include "media/tests/pulse_server.h"
#include "media/tests/tone.h"
#include "media/video_execution.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/gpu_video.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <thread>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using ::orvane::test::peer_knobs;

// Tests create their surface as a local in the test body, so it is destroyed before these members.
// That order matters because the callbacks capture the fixture and write to its lists and counter.
class ControlSurfaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so no test meets a node
        // that did not start.
        ASSERT_TRUE(node.ok());
        ASSERT_TRUE(journal.opened);
        // Set before a surface exists, so no session starts without the restriction. The fixture
        // does not switch it back.
        transport::set_rtc_loopback_only(true);
    }

    // Returns as soon as the surface is shown, with no wait for a connection. Callers poll with
    // wait_until and read the results from the fixture. Without a gpu argument the view is the GL
    // one, as the casts to GpuVideo in the tests confirm.
    std::unique_ptr<ControlSurface> open(const QString& device, std::shared_ptr<media::D3d11VideoDevice> gpu = {})
    {
        auto s = std::make_unique<ControlSurface>(
            ::orvane::test::make_plan(node.endpoint(device), 1, false), [this](DisplayOrientation o) { orientations.push_back(o); },
            nullptr, nullptr, std::move(gpu));
        // Both callbacks are in place before show(), so an early failure or first frame is
        // recorded too.
        s->set_failure_callback([this](const QString& t) { failures << t; });
        s->set_first_frame_callback([this] { ++first_frames; });
        s->resize(360, 640);
        s->show();
        return s;
    }

    ::orvane::test::SurfaceJournal journal;
    ::orvane::test::RtcNode node{{"--peer"}};
    ::orvane::test::LogCapture log;
    // Most waits also end when this list fills, so a broken session fails at once with its text
    // instead of using up the 60 s limit.
    QStringList failures;
    // A counter rather than a flag, so a second call for the same stream would show up as 2.
    int first_frames = 0;
    // Keeps the order and any repeats, which lets a test demand exactly one turn.
    std::vector<DisplayOrientation> orientations;
};

// The solid clip's colour (#c04020) within the decoder's rounding.
bool near_solid(QRgb got)
{
    // Each channel may be off by 2: red 190 to 194, green 62 to 66, blue 30 to 34. Alpha is not
    // compared.
    return std::abs(qRed(got) - 0xc0) <= 2 && std::abs(qGreen(got) - 0x40) <= 2 && std::abs(qBlue(got) - 0x20) <= 2;
}

QString rgb_text(QRgb c)
{
    // Decimal channels for failure messages; the exact clip colour reads 192,64,32.
    return QString("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

TEST_F(ControlSurfaceEndToEnd, TheSolidClipShowsItsColourOnTheGlView)
{
    node.set_knobs("solid-gl", peer_knobs({{"clip", "solid"}}));
    auto s = open("solid-gl");
    // Waits for a few presented frames, so the grab below has a decoded picture to return.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->frames_presented() >= 3 || !failures.isEmpty(); }, 60000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    const QImage shot = s->grab_frame().toImage();
    ASSERT_EQ(shot.size(), QSize(720, 1280));
    // (360, 640) is the centre of the 720x1280 picture. The grab has the stream's size, not the
    // 360x640 of the widget.
    EXPECT_TRUE(near_solid(shot.pixel(360, 640))) << qPrintable(rgb_text(shot.pixel(360, 640)));
    // And on screen, through the GL view.
    auto* view = dynamic_cast<GpuVideo*>(s->video_view());
    ASSERT_NE(view, nullptr);
    // The view may paint later than the frame is counted, hence the polling. The message grabs
    // again, and only on failure, so it shows the colour at that moment.
    EXPECT_TRUE(::orvane::test::wait_until([&] { return near_solid(view->grabFramebuffer().pixel(view->width() / 2, view->height() / 2)); }, 10000))
        << qPrintable(rgb_text(view->grabFramebuffer().pixel(view->width() / 2, view->height() / 2)));
}

TEST_F(ControlSurfaceEndToEnd, ATurningDeviceTurnsTheOrientationOnce)
{
    node.set_knobs("turning", peer_knobs({{"clip", "turning"}}));
    auto s = open("turning");
    ASSERT_TRUE(::orvane::test::wait_until([&] { return !orientations.empty() || !failures.isEmpty(); }, 60000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    // The list holds only the turn: the upright start is not reported, and a repeated Landscape by
    // this point would fail the comparison.
    EXPECT_EQ(orientations, std::vector<DisplayOrientation>({Landscape}));
    EXPECT_EQ(s->accepted_size(), QSize(1280, 720));
    EXPECT_EQ(s->frame_size(), QSize(1280, 720));
    // The first frame was still 720x1280, so the sizes above came from a change within the running
    // stream and not from its start.
    EXPECT_TRUE(log.contains("[control] first HD frame received size= 720x1280"));
}

// Adds session devices shared by the whole suite. The static pointer is filled before the first
// test and deleted after the last, so the devices are released at a defined point and not during
// static destruction.
class ControlSurfaceHardwareEndToEnd : public ControlSurfaceEndToEnd {
protected:
    static void SetUpTestSuite() { devices_ = new ui::test::SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    static ui::test::SessionDevices* devices_;
};

ui::test::SessionDevices* ControlSurfaceHardwareEndToEnd::devices_ = nullptr;

TEST_F(ControlSurfaceHardwareEndToEnd, HardwareFramesReachTheViewOnTheVideoThread)
{
    // A machine that yields no device fails here; the test is not skipped.
    auto device = devices_->acquire();
    ASSERT_NE(device, nullptr);
    node.set_knobs("solid-hw", peer_knobs({{"clip", "solid"}}));
    QWidget window;
    window.resize(360, 640);
    // Built by hand because open() passes no parent. The surface is a child of the window but
    // owned by the unique_ptr, so it has to go before the window, which would otherwise delete it
    // as well.
    auto s = std::make_unique<ControlSurface>(::orvane::test::make_plan(node.endpoint("solid-hw"), 1, false),
                                              [](DisplayOrientation) {}, &window, nullptr, device);
    s->set_failure_callback([this](const QString& t) { failures << t; });
    s->set_first_frame_callback([this] { ++first_frames; });
    s->setGeometry(0, 0, 360, 640);
    // Showing the window shows the child surface with it.
    window.show();
    // Proves that the hardware view was chosen, and guards the dereference further down.
    ASSERT_NE(s->d3d_video(), nullptr);
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->frames_presented() >= 10 || !failures.isEmpty(); }, 60000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    // Checked after at least ten frames, so this also shows that later frames do not call the
    // callback again.
    EXPECT_EQ(first_frames, 1);
    // Every frame of the stream was the surface's job on the view's video
    // thread, run through the view's dispatcher, whose batch rendered it.
    D3dVideo* view = s->d3d_video();
    const auto& dispatched = view->renderer()->dispatch_counters();
    // The counters are atomics read here from the test's thread. They need not keep step with
    // frames_presented(), so they are polled.
    EXPECT_TRUE(::orvane::test::wait_until(
        [&] { return dispatched.jobs.load() >= 10 && dispatched.batched_frames.load() >= 10; }, 10000))
        << dispatched.jobs.load() << " jobs, " << dispatched.batched_frames.load() << " batched";
    EXPECT_EQ(dispatched.thread.load(), view->execution_context()->thread());
    // The current thread is the one running the test; the jobs must have run elsewhere.
    EXPECT_NE(dispatched.thread.load(), QThread::currentThread());
    const QImage shot = s->grab_frame().toImage();
    ASSERT_EQ(shot.size(), QSize(720, 1280));
    EXPECT_TRUE(near_solid(shot.pixel(360, 640))) << qPrintable(rgb_text(shot.pixel(360, 640)));
    // Reads the centre of the 360x640 window from the screen, which also covers presentation. The
    // grab_frame() check above covers only the surface's own picture.
    EXPECT_TRUE(::orvane::test::wait_until(
        [&] { return near_solid(window.screen()->grabWindow(window.winId()).toImage().pixel(180, 320)); }, 10000))
        << qPrintable(rgb_text(window.screen()->grabWindow(window.winId()).toImage().pixel(180, 320)));
    // Ends the surface while the window and the device still exist.
    s.reset();
}

TEST_F(ControlSurfaceEndToEnd, TheDeviceToneReachesTheNullSink)
{
    ::orvane::test::PulseServer pulse;
    ASSERT_TRUE(pulse.started()) << pulse.log().toStdString();
    ::orvane::test::MonitorRecorder recorder(pulse.address());
    // Recording has to work before the device plays. At 192000 bytes a second (288000 for 1.5 s)
    // this is 0.2 s of data. A stopped recorder ends the wait too, so the next line can print its
    // error.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return recorder.recorded_bytes() >= 38400 || recorder.stopped(); }, 20000));
    ASSERT_TRUE(recorder.error().empty()) << recorder.error();
    node.set_knobs("tone", peer_knobs());
    // The last plan argument is true in the two sound tests and false in the picture tests.
    auto s = std::make_unique<ControlSurface>(::orvane::test::make_plan(node.endpoint("tone"), 1, true),
                                              [](DisplayOrientation) {}, nullptr, nullptr, nullptr);
    s->set_failure_callback([this](const QString& t) { failures << t; });
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->first_frame_seen() || !failures.isEmpty(); }, 60000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    // Marks where the first picture was seen; whatever was recorded before is cut off below.
    const qint64 start = recorder.recorded_bytes();
    // 1.5 s of monitor data while the device plays its tone.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return recorder.recorded_bytes() >= start + 288000; }, 20000));
    const QByteArray recorded = recorder.finish().mid(int(start));
    EXPECT_TRUE(s->audio_status()->text().isEmpty()) << qPrintable(s->audio_status()->text());
    // Judging the loudest stretch keeps silence before or between tones from diluting the result.
    const std::vector<double> window = ::orvane::test::loudest_window(::orvane::test::left_channel(recorded), 9600);
    const double at_1k = ::orvane::test::tone_power(window, 1000);
    EXPECT_GT(at_1k, 0.0);
    // A factor of 100 in power is 20 dB, so noise or a tone at another pitch cannot pass as the 1
    // kHz tone.
    for (double other : {500.0, 700.0, 1300.0, 2000.0})
        EXPECT_GT(at_1k, 100 * ::orvane::test::tone_power(window, other)) << other << " Hz";
    s.reset();
}

// A sound server without a sink: the audio label tells, the picture goes on.
TEST_F(ControlSurfaceEndToEnd, AnAudioFailureLeavesTheVideoRunning)
{
    ::orvane::test::PulseServer pulse(false);
    ASSERT_TRUE(pulse.started()) << pulse.log().toStdString();
    node.set_knobs("mute", peer_knobs());
    auto s = std::make_unique<ControlSurface>(::orvane::test::make_plan(node.endpoint("mute"), 1, true),
                                              [](DisplayOrientation) {}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(::orvane::test::wait_until([&] { return !s->audio_status()->text().isEmpty(); }, 30000));
    // Only the prefix is fixed; the detail after it comes from the failure itself.
    EXPECT_TRUE(s->audio_status()->text().startsWith("音频失败：")) << qPrintable(s->audio_status()->text());
    // isHidden() asks about the label's own state. The surface is never shown here, so isVisible()
    // would be false in any case and prove nothing.
    EXPECT_TRUE(s->audio_status()->isHidden());
    EXPECT_TRUE(log.contains("[audio] stream failed node= node-1 error="));
    // Counted after the audio failure, so the five further frames must arrive while the sound is
    // already gone.
    const int frames = s->frames_presented();
    EXPECT_TRUE(::orvane::test::wait_until([&] { return s->frames_presented() >= frames + 5; }, 30000));
    EXPECT_FALSE(s->closing());
    // Closing the stream takes its audio failure away with it.
    s->close_stream();
    EXPECT_TRUE(s->audio_status()->text().isEmpty()) << qPrintable(s->audio_status()->text());
    EXPECT_TRUE(s->audio_status()->isHidden());
}

// Parameter sets but never a picture: the real 3000 ms check reports the
// missing first frame and the watchdog the frozen stream; both keep it open.
TEST_F(ControlSurfaceEndToEnd, APeerWithoutPicturesIsReportedAndKept)
{
    node.set_knobs("nopix", peer_knobs({{"parameter_sets_only", true}}));
    auto s = open("nopix");
    ASSERT_TRUE(::orvane::test::wait_until([&] { return !failures.isEmpty(); }, 30000));
    // Compares the whole list, so a second report or a different text fails as well.
    EXPECT_EQ(failures, QStringList({"首帧超时"}));
    EXPECT_TRUE(log.contains("[control] first frame timeout after media ready"));
    ASSERT_EQ(journal.events(8).size(), 1);
    // The watchdog's event must carry a packet count above zero, so packets have to arrive before
    // it runs. They do, even though no picture comes of them.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->hd_socket()->received_packets() > 0; }, 10000));
    // Called directly, so the test decides when the check happens.
    s->run_watchdog();
    ASSERT_EQ(journal.events(5).size(), 1);
    EXPECT_GT(journal.events(5)[0].value("raw_packets").toInt(), 0);
    EXPECT_TRUE(s->socket_ready());
    EXPECT_FALSE(s->closing());
    EXPECT_EQ(first_frames, 0);
}

// The preview tile's hardware frames reach the view through the surface's
// sink until the surface's own stream delivers; then they stop.
TEST_F(ControlSurfaceHardwareEndToEnd, TileFramesShowUntilOwnFramesStart)
{
    auto device = devices_->acquire();
    ASSERT_NE(device, nullptr);
    QWidget window;
    window.resize(360, 640);
    // Starts with an empty plan, so the first pictures can only come from the tile. As a stack
    // object declared after its parent window it is destroyed first and leaves the parent's child
    // list; in the other order the window would delete it.
    ControlSurface s(core::RealtimePlan(), [](DisplayOrientation) {}, &window, nullptr, device);
    s.setGeometry(0, 0, 360, 640);
    window.show();
    // windowHandle() can be null until the native window exists, so it is tested before
    // isExposed().
    ASSERT_TRUE(::orvane::test::wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    ui::test::Nv12Fill red;  // BT.601 limited-range red
    // Worked through: 1.164 * (81 - 16) + 1.596 * (240 - 128) gives about 254 for red, while green
    // and blue come out near 0.
    red.y = 81;
    red.u = 90;
    red.v = 240;
    const media::NativeVideoFrame frame = ui::test::make_nv12_frame(device, QSize(720, 1280), QSize(720, 1280), red);
    ASSERT_NE(frame.frame, nullptr);
    s.show_handoff_frame(frame);
    // The size is taken over within the call, with no wait.
    EXPECT_EQ(s.frame_size(), QSize(720, 1280));
    auto sink = s.native_frame_sink();
    auto feed = [&](bool& asked) {
        // Delivers from a thread of its own, as a decoding tile would. The inner callback notes
        // that it was asked and, since an assignment yields its value, answers true. The join
        // makes the flag readable afterwards and keeps the captured references alive.
        std::thread tile([&] { sink(frame, [&] { return asked = true; }); });
        tile.join();
    };
    bool asked = false;
    feed(asked);
    EXPECT_TRUE(asked);
    auto centre = [&] { return window.screen()->grabWindow(window.winId()).toImage().pixel(180, 320); };
    // The limits also rule out the clip's colour: 192 is not above 240 and 64 is not below 20, so
    // the two pictures cannot be confused.
    EXPECT_TRUE(::orvane::test::wait_until([&] { return qRed(centre()) > 240 && qGreen(centre()) < 20; }, 10000))
        << qPrintable(rgb_text(centre()));

    node.set_knobs("own", peer_knobs({{"clip", "solid"}}));
    // The same surface and the same sink carry on; only the plan changes.
    s.reopen_with_plan(::orvane::test::make_plan(node.endpoint("own"), 1, false));
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s.frames_presented() >= 5; }, 60000));
    // Still true from the first feed, so it must be cleared for the next check to mean anything.
    asked = false;
    feed(asked);
    EXPECT_FALSE(asked);  // own frames started: the tile is no longer asked
    EXPECT_TRUE(::orvane::test::wait_until([&] { return near_solid(centre()); }, 10000)) << qPrintable(rgb_text(centre()));
    s.close_stream();
}

// A tile that decodes on another session device cannot lend its frames: the
// surface ignores them and its view stays sound.
TEST_F(ControlSurfaceHardwareEndToEnd, FramesOfAnotherDeviceAreNotTakenOver)
{
    auto own = devices_->acquire();
    auto other = devices_->acquire();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    // Both handles are held at once and must differ, or the test would offer the surface a frame
    // of its own device.
    ASSERT_NE(own, other);
    QWidget window;
    window.resize(360, 640);
    ControlSurface s(core::RealtimePlan(), [](DisplayOrientation) {}, &window, nullptr, own);
    s.set_failure_callback([this](const QString& t) { failures << t; });
    s.setGeometry(0, 0, 360, 640);
    window.show();
    ASSERT_TRUE(::orvane::test::wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const media::NativeVideoFrame foreign =
        ui::test::make_nv12_frame(other, QSize(720, 1280), QSize(720, 1280), ui::test::Nv12Fill());
    ASSERT_NE(foreign.frame, nullptr);
    s.show_handoff_frame(foreign);
    // In the tile test the same call set 720x1280 at once; an empty size means the frame was
    // turned down.
    EXPECT_TRUE(s.frame_size().isEmpty());
    EXPECT_FALSE(s.showing_handoff_picture());
    bool asked = false;
    auto sink = s.native_frame_sink();
    std::thread tile([&] { sink(foreign, [&] { return asked = true; }); });
    tile.join();
    // The foreign frame is refused before the callback is even consulted.
    EXPECT_FALSE(asked);
    EXPECT_FALSE(s.d3d_video()->renderer_failed());
    // No job ran for either delivery, neither the handoff nor the sink.
    EXPECT_EQ(s.d3d_video()->renderer()->dispatch_counters().jobs.load(), 0);
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    s.close_stream();
}

TEST_F(ControlSurfaceEndToEnd, PicturesOfTheDevicePeerReachTheGlView)
{
    node.set_knobs("gl", peer_knobs());
    auto s = open("gl");
    ASSERT_TRUE(::orvane::test::wait_until([&] { return first_frames == 1 || !failures.isEmpty(); }, 60000))
        << qPrintable(log.lines().join('\n'));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    EXPECT_TRUE(log.contains("[control] HD media started on RTC"));
    EXPECT_TRUE(log.contains("[control] first HD frame received size= 720x1280"));
    EXPECT_EQ(s->orientation(), Portrait);
    // Checked once the first frame has been reported, when the spinner must be back in state 0.
    EXPECT_EQ(s->spinner()->state(), 0);
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->frames_presented() >= 10; }, 30000));
    EXPECT_NE(dynamic_cast<GpuVideo*>(s->video_view()), nullptr);
    const QImage shot = s->grab_frame().toImage();
    EXPECT_EQ(shot.size(), QSize(720, 1280));
    s->close_stream();
    // The closing line records whether a picture had been seen, so it must say true here.
    EXPECT_TRUE(log.contains("[control] closing HD stream first_frame= true"));
}

// The media node says "bye" before the session is ready: the window must
// still learn that the stream is gone so it can retry.
TEST_F(ControlSurfaceEndToEnd, AByeBeforeReadyReachesTheFailureCallback)
{
    QJsonObject knobs;
    // On the offer the node runs two steps in order: it sends the bye message, then closes the
    // connection.
    knobs.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"send_json", QJsonObject{{"type", "bye"}}}},
                                                               QJsonObject{{"close", 1000}}}}});
    node.set_knobs("bye", knobs);
    auto s = open("bye");
    ASSERT_TRUE(::orvane::test::wait_until([&] { return !failures.isEmpty(); }, 30000));
    // Only the first report is compared, so a further one, for instance from the close that
    // follows the bye, does not fail the test.
    EXPECT_EQ(failures.front(), "连接断开");
    EXPECT_FALSE(s->socket_ready());
    EXPECT_EQ(first_frames, 0);
}

}  // namespace
}  // namespace orvane::ui
