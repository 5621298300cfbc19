// The control surface against a scripted socket: every callback can be fired
// in any order, and timers run when the test says so.
#include "ui/control/control_surface.h"

#include "media/tests/clip_support.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/scripted_backend.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/components/button.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/gpu_video.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QWindow>
#include <QPointer>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using Result = media::ControlVideoDecoder::Result;

using FakeSocket = test::FakeStreamSocket;

// A new QImage holds uninitialised pixels, so the fill is what gives the tests a defined picture.
// Most callers care about the size alone; red is just the default.
QImage solid(int w, int h, QColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The fixture owns everything that the surface's callbacks write to. Those callbacks capture
// `this`, and a test's surface is a local of the test body, so it is destroyed before these
// members are.
class ControlSurfaceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test reads events from a journal that
    // did not open.
    void SetUp() override { ASSERT_TRUE(journal.opened); }

    // Builds a surface whose sockets and timers the test controls. Pass the plan after editing it:
    // the surface may open its stream inside the constructor, and later changes to the fixture's
    // plan need a reopen or a switch.
    std::unique_ptr<ControlSurface> make(core::RealtimePlan plan)
    {
        ControlSurface::Environment env;
        // The fake receives the address of the list, so after a reopen the newest socket is at the
        // back and the replaced one stays in front of it.
        env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeSocket>(&sockets); };
        // Jobs are stored with their delay and run when a test calls them. The context object is
        // dropped here, so destroying it cancels nothing: call a stored job while its surface is
        // still alive.
        env.single_shot = [this](int ms, QObject*, std::function<void()> job) { timers.push_back({ms, std::move(job)}); };
        auto s = std::make_unique<ControlSurface>(
            plan, [this](DisplayOrientation o) { orientations.push_back(o); }, nullptr, nullptr, nullptr, env);
        // Both callbacks are attached after construction, so something reported inside the
        // constructor would not show up in `failures` or `first_frames`.
        s->set_failure_callback([this](const QString& t) { failures << t; });
        s->set_first_frame_callback([this] { ++first_frames; });
        s->resize(400, 700);
        return s;
    }
    // Gives the newest socket, and null both when none was created and when the newest has already
    // been deleted.
    FakeSocket* socket() { return sockets.empty() ? nullptr : sockets.back().data(); }
    // The stream id is read at the moment of the call. A picture built before a reopen carries the
    // old stream's id, so build a new one for each delivery that follows a reopen.
    Result picture(ControlSurface& s, int w, int h, QColor c = Qt::red)
    {
        Result r;
        r.stream_id = s.hd_stream();
        r.ok = true;
        r.image = solid(w, h, c);
        return r;
    }

    test::SurfaceJournal journal;
    test::LogCapture log;
    // Nothing dials this address in the fixture's tests, because the socket factory hands out
    // scripted sockets.
    core::RealtimePlan plan = test::make_plan("ws://127.0.0.1:9/ws/dev", 1, false);
    // A QPointer turns null when its socket is deleted, which lets a test tell a socket that was
    // closed from one that is gone.
    std::vector<QPointer<FakeSocket>> sockets;
    std::vector<std::pair<int, std::function<void()>>> timers;
    std::vector<DisplayOrientation> orientations;
    QStringList failures;
    int first_frames = 0;
};

TEST_F(ControlSurfaceTest, ConstructionBuildsTheStageAndOpensAValidPlan)
{
    plan.device_id = "dev-1";
    auto s = make(plan);
    EXPECT_TRUE(log.contains("[control] create surface plan_valid= true"));
    EXPECT_EQ(s->objectName(), "controlSurface");
    EXPECT_EQ(s->property("diagnosticViewKind").toInt(), 2);
    // The cast checks the concrete type: a plain widget carrying the same object name would give
    // null here.
    EXPECT_NE(dynamic_cast<GpuVideo*>(s->findChild<QWidget*>("streamVideo")), nullptr);
    QStringList tips;
    for (auto* b : s->navigation_toolbar()->findChildren<components::Button*>("controlNavigationButton"))
        tips << b->toolTip();
    EXPECT_EQ(tips, QStringList({"返回键", "主页键", "多任务键"}));
    EXPECT_TRUE(log.contains("[control] opening HD stream"));
    EXPECT_EQ(s->spinner()->state(), 1);
    EXPECT_EQ(s->spinner()->status_text(), "正在连接实时画面…");
    ASSERT_NE(socket(), nullptr);
    EXPECT_EQ(socket()->opens, 1);
    EXPECT_NE(s->hd_stream(), 0u);
    // isHidden is asked instead of isVisible, because the surface itself is not shown and
    // isVisible would be false for its children whatever their own state.
    for (const char* name : {"streamLatencyBadge", "keyboardInputHint", "controlAudioStatus"})
        EXPECT_TRUE(s->findChild<QLabel*>(name)->isHidden()) << name;
}

TEST_F(ControlSurfaceTest, AnInvalidPlanOpensNothing)
{
    // A default-constructed plan is invalid. Construction stays silent about it, with no socket
    // and no status text, while an explicit reopen with the same kind of plan reports status 8.
    auto s = make(core::RealtimePlan());
    EXPECT_TRUE(log.contains("[control] create surface plan_valid= false"));
    EXPECT_EQ(socket(), nullptr);
    EXPECT_TRUE(s->spinner()->status_text().isEmpty());
    s->reopen_with_plan(core::RealtimePlan());
    EXPECT_EQ(s->spinner()->state(), 8);
    EXPECT_EQ(s->spinner()->status_text(), "线路参数无效");
}

TEST_F(ControlSurfaceTest, MissingMediaRuntimeStopsBeforeAnySocket)
{
    // This environment is built by hand because make() offers no way to set the media directory.
    // The socket factory still records, so the empty list at the end proves that the runtime check
    // comes before a socket is created.
    ControlSurface::Environment env;
    env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeSocket>(&sockets); };
    env.ffmpeg_directory = journal.dir.path();  // holds no FFmpeg
    ControlSurface s(plan, {}, nullptr, nullptr, nullptr, env);
    EXPECT_TRUE(log.contains("[control] media runtime unavailable error="));
    EXPECT_EQ(s.spinner()->state(), 8);
    EXPECT_EQ(s.spinner()->status_text(), "媒体运行库不可用");
    EXPECT_TRUE(sockets.empty());
}

TEST_F(ControlSurfaceTest, ReadyArmsTheFirstFrameCheckWhichReportsAndKeepsTheStream)
{
    auto s = make(plan);
    socket()->cb.on_ready();
    EXPECT_TRUE(log.contains("[control] HD media started on RTC"));
    EXPECT_TRUE(s->socket_ready());
    // The index below needs exactly one entry. Becoming ready arms this check, and opening the
    // stream has armed nothing before it.
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, 3000);
    // Running the job by hand stands for three seconds passing without a picture.
    timers[0].second();
    EXPECT_TRUE(log.contains("[control] first frame timeout after media ready"));
    EXPECT_EQ(failures, QStringList({"首帧超时"}));
    const auto events = journal.events(8);
    ASSERT_EQ(events.size(), 1);
    // No time really passed in this test, so 3000 is the armed delay and not a measured duration.
    EXPECT_EQ(events[0].value("elapsed_ms").toInt(), 3000);
    EXPECT_EQ(events[0].value("operation").toInt(), 1);
    EXPECT_EQ(events[0].value("category").toString(), "control_runtime");
    // The optional stays empty until the socket is closed. A late first picture is reported as a
    // failure, yet the session is kept and may still deliver.
    EXPECT_FALSE(socket()->closed_with_release.has_value());
    EXPECT_TRUE(s->socket_ready());
}

TEST_F(ControlSurfaceTest, FirstFrameCheckIsQuietOnceAPictureArrived)
{
    auto s = make(plan);
    socket()->cb.on_ready();
    s->handle_decoder_result(picture(*s, 1080, 2400));
    // The picture does not take the job out of the list. The job runs as usual and has to notice
    // by itself that a picture has been seen.
    timers[0].second();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(first_frames, 1);
    EXPECT_TRUE(log.contains("[control] first HD frame received size= 1080x2400"));
    EXPECT_EQ(s->spinner()->state(), 0);
}

TEST_F(ControlSurfaceTest, SocketFailureAndCloseReportOncePerSession)
{
    auto s = make(plan);
    socket()->cb.on_failure("boom");
    EXPECT_TRUE(log.contains("[control] websocket error role= HD message= boom"));
    EXPECT_EQ(s->spinner()->status_text(), "实时连接失败");
    // Zero means that no stream is open. Clearing the id also makes later decoder results of the
    // failed session unknown.
    EXPECT_EQ(s->hd_stream(), 0u);
    // A close commonly follows an error on the same socket. The failure has already ended the
    // session, so the close adds neither a second callback nor a second journal entry.
    socket()->cb.on_closed();
    EXPECT_EQ(failures, QStringList({"boom"}));
    ASSERT_EQ(journal.events(3).size(), 1);
    EXPECT_EQ(journal.events(3)[0].value("error_text").toString(), "boom");
}

// A server that closes during negotiation ("bye" before ready) must still
// reach the window's retry: the failure callback runs with "连接断开".
TEST_F(ControlSurfaceTest, CloseBeforeReadyStillReportsTheLoss)
{
    auto s = make(plan);
    socket()->cb.on_closed();
    EXPECT_TRUE(log.contains("[control] HD websocket disconnected"));
    EXPECT_EQ(failures, QStringList({"连接断开"}));
    // The first close ended the session, so a repeated one must not start the window's retry
    // twice.
    socket()->cb.on_closed();
    EXPECT_EQ(failures.size(), 1);
    ASSERT_FALSE(journal.events(4).isEmpty());
    EXPECT_EQ(journal.events(4)[0].value("operation").toInt(), 1);
}

TEST_F(ControlSurfaceTest, CallbacksOfAReplacedSocketDoNothing)
{
    auto s = make(plan);
    QPointer<FakeSocket> old = socket();
    // The callbacks are copied because `old->cb` disappears with the socket, and the second half
    // of the test calls them after that.
    StreamSocket::Callbacks stale = old->cb;
    s->reopen_with_plan(plan);
    ASSERT_EQ(sockets.size(), 2u);
    // The replaced socket is closed with its release flag set, but its deletion is posted to the
    // event loop.
    EXPECT_EQ(old->closed_with_release, std::optional<bool>(true));
    ASSERT_FALSE(old.isNull());  // goes later, so queued callbacks find it alive
    // The old socket still exists at this point, so a mere liveness check would let these calls
    // through. They have to be recognised as belonging to a socket that is no longer the current
    // one.
    stale.on_ready();
    stale.on_failure("late");
    stale.on_closed();
    stale.on_latency(5);
    EXPECT_FALSE(s->socket_ready());
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(s->latency_badge()->text(), "-- ms");
    // Outside a running event loop a deferred deletion is not carried out by itself. Sending this
    // event type explicitly makes the socket go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    // Callbacks that outlive their socket find it gone and do nothing.
    stale.on_ready();
    stale.on_closed();
    stale.on_binary("x");
    stale.on_audio("x");
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_FALSE(s->socket_ready());
    // The new socket's latency does reach the badge, which shows that the calls above were ignored
    // because of where they came from.
    socket()->cb.on_latency(42);
    EXPECT_EQ(s->latency_badge()->text(), "42 ms");
}

TEST_F(ControlSurfaceTest, AFirstFrameCheckOfAnEarlierMediaGenerationDoesNothing)
{
    auto s = make(plan);
    socket()->cb.on_ready();
    // Hiding and showing starts a new media generation. The check armed by the earlier ready call
    // still belongs to the previous one.
    s->set_media_visible(false);
    s->set_media_visible(true);
    // The resume alone has armed no further check, so entry 0 is still the old one.
    ASSERT_EQ(timers.size(), 1u);
    timers[0].second();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(journal.events(8).isEmpty());
}

TEST_F(ControlSurfaceTest, FreezeWatchdogReportsAndLeavesTheStream)
{
    auto s = make(plan);
    socket()->cb.on_ready();
    // Packets arrive while no picture is shown, which is the frozen case: the 30 packets and 12
    // server frames set here come back in the log and the journal.
    socket()->packets = 30;
    socket()->server = 12;
    // Called directly, so the five-second period is not waited for. Frames are counted between
    // calls, and none was shown before this one.
    s->run_watchdog();
    EXPECT_TRUE(log.contains("[control] stream frozen frames_5s=0 packets_5s= 30"));
    EXPECT_TRUE(log.contains("server_frame_gap_ms= -1"));
    const auto events = journal.events(5);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value("packets_5s").toInt(), 30);
    EXPECT_EQ(events[0].value("frames_5s").toInt(), 0);
    EXPECT_EQ(events[0].value("server_frames").toInt(), 12);
    // An unknown gap is written as -1 in the log, but its field is left out of the journal, so a
    // reader of the journal must not expect the key to exist.
    EXPECT_FALSE(events[0].contains("server_gap_ms"));
    EXPECT_FALSE(events[0].contains("raw_age_ms"));
    EXPECT_EQ(events[0].value("raw_packets").toInt(), 7);
    EXPECT_EQ(events[0].value("error_text").toString(), "大窗口连续5秒没有新画面");
    // The journal receives a hash of the node id and not the id itself.
    EXPECT_EQ(events[0].value("route_key").toString(), transport::message_hash(QString::fromStdString(plan.node_id)));
    EXPECT_TRUE(s->socket_ready());
    EXPECT_FALSE(socket()->closed_with_release.has_value());
    // A period with pictures is quiet.
    s->handle_decoder_result(picture(*s, 720, 1280));
    s->run_watchdog();
    // The count is still one: a single picture since the last run is enough to keep this run
    // quiet.
    EXPECT_EQ(journal.events(5).size(), 1);
}

TEST_F(ControlSurfaceTest, ANewAspectTakesEffectWithItsSecondPicture)
{
    auto s = make(plan);
    // The first picture is accepted at once, as there is no earlier aspect to compare it with. It
    // fits the portrait start, so the orientation callback is not called.
    s->handle_decoder_result(picture(*s, 1080, 2400));
    EXPECT_EQ(s->orientation(), Portrait);
    EXPECT_EQ(s->accepted_size(), QSize(1080, 2400));
    s->handle_decoder_result(picture(*s, 1081, 2400));  // same aspect
    EXPECT_EQ(s->accepted_size(), QSize(1080, 2400));
    // 1081/2400 is about 0.4504 against 0.45 for the accepted size. That counts as the same
    // aspect, so the device size follows the new picture while the accepted size stays.
    EXPECT_EQ(s->device_size(), QSize(1081, 2400));
    // A single picture of another aspect is merely a candidate: neither the orientation nor the
    // device size moves yet.
    s->handle_decoder_result(picture(*s, 2400, 1080));
    EXPECT_EQ(s->orientation(), Portrait);
    EXPECT_EQ(s->device_size(), QSize(1081, 2400));
    // The second one in a row confirms the change. Orientation and accepted size switch together,
    // and the callback fires once.
    s->handle_decoder_result(picture(*s, 2400, 1080));
    EXPECT_EQ(s->orientation(), Landscape);
    EXPECT_EQ(orientations, std::vector<DisplayOrientation>({Landscape}));
    EXPECT_EQ(s->accepted_size(), QSize(2400, 1080));
    // A new aspect does not start a new session, so the first-frame callback is not repeated.
    EXPECT_EQ(first_frames, 1);
}

TEST_F(ControlSurfaceTest, ResultsOfUnknownStreamsOrWhilePausedAreDropped)
{
    auto s = make(plan);
    Result r = picture(*s, 720, 1280);
    // No open stream has this id, so the result is dropped although the picture itself is good.
    r.stream_id = s->hd_stream() + 100;
    s->handle_decoder_result(r);
    s->set_media_visible(false);
    // This one carries the surface's own id and is dropped because media is paused. The zero count
    // below covers both cases.
    s->handle_decoder_result(picture(*s, 720, 1280));
    EXPECT_EQ(s->frames_presented(), 0);
    EXPECT_FALSE(s->first_frame_seen());
}

TEST_F(ControlSurfaceTest, LocalRotationTurnsTheScreenshot)
{
    auto s = make(plan);
    QImage image(720, 1280, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The stripe marks which edge is the top, so a turn in the wrong direction would be noticed. A
    // plain picture could prove no more than the swapped size.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 720; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));  // red along the top
    Result r;
    r.stream_id = s->hd_stream();
    r.ok = true;
    r.image = image;
    s->handle_decoder_result(r);
    s->toggle_orientation();
    EXPECT_TRUE(log.contains("[control] local rotate source= 720x1280 target= landscape angle= -90"));
    EXPECT_EQ(s->orientation(), Landscape);
    EXPECT_EQ(orientations.back(), Landscape);
    // The turned size is reported, with width and height exchanged, although the source picture
    // stays 720x1280.
    EXPECT_EQ(s->frame_size(), QSize(1280, 720));
    const QImage shot = s->grab_frame().toImage();
    ASSERT_EQ(shot.size(), QSize(1280, 720));
    // Turned -90 degrees: the top edge is now the left edge.
    EXPECT_EQ(QColor(shot.pixel(20, 360)).red(), 255);
    // Source row y becomes column y after the turn. Column 20 comes from row 20, inside the 100
    // red rows, and column 1260 comes from row 1260, which is blue.
    EXPECT_EQ(QColor(shot.pixel(1260, 360)).blue(), 255);
}

TEST_F(ControlSurfaceTest, PauseOnceAndResumeSetsTheSinksAgain)
{
    auto s = make(plan);
    socket()->cb.on_ready();
    s->handle_decoder_result(picture(*s, 720, 1280));
    // Getting ready may already have set sinks, so the test compares against a baseline instead of
    // a fixed number.
    const int sets = socket()->sink_sets;
    s->set_media_visible(false);
    // Repeating the same visibility is a no-op, which the log count of one confirms.
    s->set_media_visible(false);
    EXPECT_EQ(log.count("[control] media paused, RTC and last frame retained"), 1);
    EXPECT_FALSE(socket()->media_active);
    // The surface counts as not ready while paused, even though the connection is retained.
    EXPECT_FALSE(s->socket_ready());
    s->set_media_visible(true);
    EXPECT_TRUE(log.contains("[control] media resume requested on retained RTC"));
    // Resuming forgets the first frame, so the next picture counts as a first one again and raises
    // `first_frames` to 2.
    EXPECT_FALSE(s->first_frame_seen());
    EXPECT_TRUE(socket()->media_active);
    // The baseline was taken before the pause, so these two further calls cover the pause and the
    // resume together.
    EXPECT_EQ(socket()->sink_sets, sets + 2);
    EXPECT_TRUE(socket()->video_sink != nullptr);
    s->handle_decoder_result(picture(*s, 720, 1280));
    EXPECT_EQ(first_frames, 2);
}

TEST_F(ControlSurfaceTest, DeviceOperationsCloseAndDropPlans)
{
    auto s = make(plan);
    // True selects the restore operation, as the status text and the log line show.
    s->enter_operation_state(true);
    EXPECT_EQ(s->spinner()->state(), 5);
    EXPECT_EQ(s->spinner()->status_text(), "云机恢复出厂中，已等待 0 秒");
    EXPECT_TRUE(log.contains("[control] device reconnect started operation= restore"));
    EXPECT_EQ(socket()->closed_with_release, std::optional<bool>(true));  // released, gone later
    EXPECT_EQ(s->hd_socket(), nullptr);
    // A plan that arrives during the operation is dropped: the surface stays without a socket.
    // After the operation state is left, the same plan is accepted.
    s->reopen_with_plan(plan);
    EXPECT_EQ(s->hd_socket(), nullptr);
    s->leave_operation_state();
    EXPECT_EQ(s->spinner()->status_text(), "操作已完成，正在连接…");
    s->reopen_with_plan(plan);
    EXPECT_NE(s->hd_socket(), nullptr);
}

TEST_F(ControlSurfaceTest, HardSwitchReopensAndClearsThePicture)
{
    auto s = make(plan);
    s->set_route_name("电信");
    s->handle_decoder_result(picture(*s, 720, 1280));
    core::RealtimePlan other = plan;
    other.node_id = "node-b";
    // False asks for the hard switch, which drops the old picture instead of keeping it until the
    // new route delivers.
    s->switch_to_plan(other, false);
    EXPECT_TRUE(log.contains(QString("[control] manual route switch to node= node-b was= %1")
                                 .arg(QString::fromStdString(plan.node_id))));
    EXPECT_EQ(s->spinner()->state(), 1);
    EXPECT_FALSE(s->first_frame_seen());
    EXPECT_TRUE(s->accepted_size().isEmpty());
    // socket() now returns the newest socket, so this checks that the new plan reached it.
    EXPECT_EQ(socket()->plan.node_id, "node-b");
    s->handle_decoder_result(picture(*s, 720, 1280));
    EXPECT_EQ(first_frames, 2);
    // An invalid plan ends in the same status text as an invalid reopen.
    s->switch_to_plan(core::RealtimePlan(), false);
    EXPECT_EQ(s->spinner()->status_text(), "线路参数无效");
}

TEST_F(ControlSurfaceTest, ADecodeErrorFailsTheSurface)
{
    auto s = make(plan);
    Result r;
    r.stream_id = s->hd_stream();
    // `ok` is not set here, so the result counts as a decode error and its text is shown to the
    // user unchanged.
    r.error = "bad bits";
    r.diagnostics.step = "receive";
    r.diagnostics.receive_result = -3;
    s->handle_decoder_result(r);
    // Unlike a missing first picture, a decode error is final: the surface starts closing.
    EXPECT_TRUE(s->closing());
    EXPECT_EQ(s->spinner()->state(), 8);
    EXPECT_EQ(s->spinner()->status_text(), "bad bits");
    ASSERT_EQ(journal.events(6).size(), 1);
    // The journal's error code is taken from the decoder's receive result.
    EXPECT_EQ(journal.events(6)[0].value("error_code").toInt(), -3);
}

TEST_F(ControlSurfaceTest, HandoffPixmapBeforeOwnPicturesOnly)
{
    // Without a valid plan no stream opens, so no picture of the surface's own can compete with
    // the handed-over one.
    auto s = make(core::RealtimePlan());
    s->show_handoff_pixmap(QPixmap::fromImage(solid(1280, 720)));
    // The handed-over picture turns the surface at once. The rule that a second picture must
    // confirm a new aspect applies to decoded pictures.
    EXPECT_EQ(s->orientation(), Landscape);
    EXPECT_EQ(orientations, std::vector<DisplayOrientation>({Landscape}));
    // Repeating the hand-off neither reports the orientation again nor logs a second preparation.
    s->show_handoff_pixmap(QPixmap::fromImage(solid(1280, 720)));
    EXPECT_EQ(log.count("[control] initial preview prepared window="), 1);
    EXPECT_TRUE(s->spinner()->suppressed());
    // Without a hardware view the tile's frames go nowhere.
    bool asked = false;
    s->native_frame_sink()(media::NativeVideoFrame(), [&] { return asked = true; });
    EXPECT_FALSE(asked);
}

TEST_F(ControlSurfaceTest, AViewErrorFailsTheSurface)
{
    auto s = make(plan);
    s->show();
    // Painting through GL needs a real native window, so the test waits until it is exposed.
    ASSERT_TRUE(test::wait_until([&] { return s->windowHandle() && s->windowHandle()->isExposed(); }));
    auto* view = dynamic_cast<GpuVideo*>(s->video_view());
    ASSERT_NE(view, nullptr);
    s->handle_decoder_result(picture(*s, 720, 1280));
    view->set_paint_fault_for_tests(true);
    // Grabbing forces a paint right now, so the injected fault is hit before the next line
    // switches it off again.
    view->grabFramebuffer();
    view->set_paint_fault_for_tests(false);
    EXPECT_TRUE(log.contains("[control] GPU video error= GPU 视频绘制失败：0x500"));
    EXPECT_TRUE(s->closing());
    EXPECT_EQ(s->spinner()->state(), 8);
    EXPECT_EQ(s->spinner()->status_text(), "GPU 视频绘制失败：0x500");
    // The view's error travels up to the surface, which also gives up its socket.
    EXPECT_EQ(s->hd_socket(), nullptr);
}

// A decoder that falls behind the device drops its backlog and asks the
// device, through the stream's own session, for a new IDR picture: once,
// however long the device takes; the next IDR picture shows again.
TEST(ControlSurfaceBacklog, AFallingBehindDecoderAsksTheDeviceForAKeyframe)
{
    test::LogCapture log;
    // Installed before the surface exists, because the surface's stream creates its backend while
    // opening.
    test::ScriptedBackend::Install backend_install;
    test::RtcNode node;
    ASSERT_TRUE(node.ok());
    const QString sdp = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=ssrc:7 cname:d\r\n";
    // The answer is serialised to a string first, since the node sends it as the text of one
    // message. It is the reaction to the client's offer and lets the session become ready.
    const QJsonObject answer{{"send", QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "answer"}, {"sdp", sdp}})
                                                            .toJson(QJsonDocument::Compact))}};
    node.set_knobs("backlog", {{"reactions", QJsonObject{{"offer", QJsonArray{answer}}}}});
    QStringList failures;
    // The stream's timers are held: on a slow machine (AddressSanitizer, a
    // loaded core) decoding the flood outlasts the first-picture check,
    // which is not what this test is about.
    std::vector<std::function<void()>> held;
    ControlSurface::Environment env;
    // The jobs are parked and not run. `held` is declared before the surface, so it outlives the
    // surface that fills it.
    env.single_shot = [&held](int, QObject*, std::function<void()> job) { held.push_back(std::move(job)); };
    ControlSurface s(test::make_plan(node.endpoint("backlog"), 1, false), {}, nullptr, nullptr, nullptr, env);
    s.set_failure_callback([&](const QString& text) { failures << text; });
    ASSERT_TRUE(test::wait_until([&] { return s.socket_ready(); }));
    // Fetched after the wait, because the backend comes into being with the stream.
    const auto backend = test::ScriptedBackend::last();
    ASSERT_TRUE(backend);
    // Opening may already have asked for a keyframe, so later counts are relative to this number.
    const int opened = backend->keyframe_requests();

    // The GUI thread takes no picture meanwhile, so the decoder waits on the
    // first one while 60 more arrive. The IDR picture at 60 is left out:
    // whichever unit is first taken, the skip comes before any IDR picture.
    const auto units = test::clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    // Indices up to 121 are used below.
    ASSERT_GE(units.size(), 122u);
    // This sends 99 units without returning to the event loop, so no picture can be taken by the
    // GUI thread in between.
    for (int k = 0; k < 100; ++k)
        if (k != 60)
            backend->emit_video(units[size_t(k)]);
    ASSERT_TRUE(test::wait_until([&] { return backend->keyframe_requests() == opened + 1; }));
    EXPECT_TRUE(log.contains("[control] keyframe requested after decode backlog sent= true"));

    // A device that sends no IDR picture leaves the skip in place: its
    // pictures are dropped, not decoded against missing references.
    for (int k = 100; k < 110; ++k)
        backend->emit_video(units[size_t(k)]);
    ASSERT_TRUE(test::wait_until([&] { return s.video_decoder()->queued_packets() == 0; }));
    // Nothing queued and nothing waiting means that the ten units were consumed and dropped, not
    // stored for later.
    EXPECT_EQ(s.video_decoder()->waiting_packets(s.hd_stream()), 0);
    const int shown = s.frames_presented();
    // At most the one picture that the decoder was already waiting with can have been shown.
    EXPECT_LE(shown, 1);

    // Units 110 to 119 are never sent. An IDR picture needs no earlier reference, so decoding can
    // restart here, and unit 121 then builds on it.
    backend->emit_video(units[120]);
    backend->emit_video(units[121]);
    ASSERT_TRUE(test::wait_until([&] { return s.frames_presented() >= shown + 2; }));
    EXPECT_EQ(log.count("[video] decode backlog skip ended"), 1);
    // The further units without an IDR picture did not cause a second request.
    EXPECT_EQ(backend->keyframe_requests(), opened + 1);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
}

}  // namespace
}  // namespace orvane::ui
