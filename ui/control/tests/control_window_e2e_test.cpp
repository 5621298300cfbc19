// A control window as its opener builds one: the control plan comes from the
// stand-in service through the real API client with its warm pool, the
// stream from the stand-in's media node and device peer over WebRTC on
// loopback, the pictures go to a session device's view and the sound to a
// null sink of a private sound server.
#include "ui/control/control_window.h"

#include "core/control_messages.h"
#include "media/tests/pulse_server.h"
#include "media/tests/tone.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/components/window_canvas.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// Runs during static initialisation, so the environment is registered before any test in the
// program starts.
const auto* const env = orvane::test::add_file_environment(__FILE__, new ::orvane::test::ApiTestEnvironment);

// Reads the pixels back from the screen by native window id instead of repainting the widget tree,
// so the result shows what was really composed. The window has to be exposed first.
QImage grab(QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

TEST(ControlWindowEndToEnd, ADeviceStreamsIntoTheWindowAndTakesItsInput)
{
    ::orvane::test::PulseServer pulse;
    ASSERT_TRUE(pulse.started()) << pulse.log().toStdString();
    ::orvane::test::MonitorRecorder recorder(pulse.address());
    // The wait also ends when the recorder has stopped, so a recorder that dies early does not use
    // up the 20 s. The later check on growth still needs one that is running.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return recorder.recorded_bytes() >= 38400 || recorder.stopped(); },
                                           20000));
    ::orvane::test::SurfaceJournal journal;
    ::orvane::test::RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    ::orvane::test::LogCapture log;
    // These three settings are reached through functions of the transport namespace and outlive
    // the test, so they are set here instead of relying on what an earlier test left behind.
    transport::set_rtc_loopback_only(true);
    transport::realtime_timing() = transport::RealtimeTiming{};
    transport::warm_pool_timing() = transport::WarmPoolTiming{};
    // The pool's warm path; the default clip moves and carries a tone.
    node.set_knobs("dev-12", ::orvane::test::warm_peer_knobs());
    ::orvane::test::ApiTestEnvironment::standin().reset();
    ::orvane::test::ApiTestEnvironment::standin().set_data(
        QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                    {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});
    // Installed before the client enables its pool; the cast below fails the test if the client
    // ended up with another kind of pool.
    transport::ApiWarmPool::install();
    transport::RealApiClient client;
    client.enable_warm_pool();
    auto* api_pool = dynamic_cast<transport::ApiWarmPool*>(client.warm_pool());
    ASSERT_NE(api_pool, nullptr);

    const core::UserSession session{"42", "Someone", "tok-1"};
    core::DeviceSummary device;
    device.rent_id = "12";
    device.nick_name = "演示 12";
    device.online = true;
    // The same key selects the node's knobs above and its recorded connections below.
    device.phone_identify = "dev-12";
    device.phone_id = "5012";
    device.nodes = {{"电信", "route-1"}};
    std::optional<core::RealtimePlan> plan;
    // A failed request is stored as a default plan, so has_value() only means that a reply came.
    // Failure then shows at once in the is_valid() check instead of as a timeout.
    client.request_stream_plan(session, device, 1, "",
                               [&](std::optional<core::RealtimePlan> p, std::string) { plan = p.value_or(core::RealtimePlan{}); });
    ASSERT_TRUE(::orvane::test::wait_until([&] { return plan.has_value(); }, 20000));
    ASSERT_TRUE(plan->is_valid());

    test::SessionDevices devices;
    int closed = 0;
    // No owner deletes this window here: closing it does, and the QPointer below observes that.
    // Its hooks capture locals by reference, so client, session, device and closed have to outlive
    // it.
    auto* window = new ControlWindow(
        device, *plan, automatic_route_label(device), {},
        [&](GlobalRouteSelection route, ControlWindow::PlanReply reply) {
            client.request_stream_plan(session, device, 1, route.address, std::move(reply));
        },
        [&] { ++closed; }, nullptr, {}, {}, {}, {}, api_pool->pool(), devices.acquire(), nullptr);
    QPointer<ControlWindow> guard(window);
    ASSERT_TRUE(window->ui_device_ready());
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    ControlSurface* surface = window->surface();
    ASSERT_TRUE(::orvane::test::wait_until([&] { return surface->socket_ready() && surface->frames_presented() >= 2; },
                                           60000));
    // Moving pictures keep reaching the view.
    const int presented = surface->frames_presented();
    // Counts from a fresh baseline, so the frames that satisfied the first wait cannot satisfy
    // this one.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return surface->frames_presented() >= presented + 10; }, 20000));

    // Title bar and sidebar are on screen around the picture.
    const QImage shot = grab(*window);
    // Page pixels reach the window through the canvas's scale.
    QWidget* page = window->page();
    const double scale = window->canvas()->transform().m11();
    // Takes a point in a widget's own coordinates to the page, then to the grabbed window. With a
    // scale of 0.5, page point (100, 50) is read at (50, 25). One factor serves both axes.
    const auto on_screen = [&](QWidget* w, QPoint at) {
        const QPoint p = w->mapTo(page, at);
        return QColor(shot.pixel(int(p.x() * scale), int(p.y() * scale)));
    };
    QWidget* title = page->findChild<QWidget*>("controlTitleBar");
    EXPECT_EQ(on_screen(title, QPoint(title->width() / 2, title->height() / 3)), QColor("#fafafa"));
    QWidget* sidebar = page->findChild<QWidget*>("controlActionSidebar");
    EXPECT_EQ(on_screen(sidebar, QPoint(1, sidebar->height() / 2 - 40)), QColor(Qt::white));

    // A click at the picture's centre is the device's touch down and up there.
    const QRect video = surface->video_rect();
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, video.center());
    const QSize device_size = surface->device_size();
    std::vector<std::string> expected;
    // Action 0 is the press with pressure 1, action 1 the release with pressure 0. The offset
    // inside the picture is scaled to device pixels, multiplying in 64 bits before the truncating
    // division. For a picture 360 wide at x = 10 and a device 720 wide, the centre is 189, the
    // offset 179 and the sent x 179 * 720 / 360 = 358.
    for (int action : {0, 1}) {
        core::TouchPoint t;
        t.action = action;
        const QPoint at = QPoint(video.center().x() - video.x(), video.center().y() - video.y());
        t.x = int(qint64(at.x()) * device_size.width() / video.width());
        t.y = int(qint64(at.y()) * device_size.height() / video.height());
        t.pressure = action == 1 ? 0 : 1;
        t.resolution = device_size;
        expected.push_back(core::touch_message(t));
    }
    QStringList touches;
    // Each poll reads the node's whole record again, so the list is cleared first; otherwise one
    // touch would be counted once per poll. Other control messages are skipped by their msg_type.
    ASSERT_TRUE(::orvane::test::wait_until([&] {
        touches.clear();
        for (const QJsonValue& c : node.connections("dev-12"))
            for (const QJsonValue& text : c.toObject().value("control").toArray())
                if (QJsonDocument::fromJson(text.toString().toUtf8()).object().value("msg_type").toInt() == 2)
                    touches << text.toString();
        return touches.size() >= 2;
    }, 20000));
    // The wait accepts two or more; this rejects a repeated touch or a stray one.
    ASSERT_EQ(touches.size(), 2);
    EXPECT_EQ(touches[0].toStdString(), expected[0]);
    EXPECT_EQ(touches[1].toStdString(), expected[1]);

    // The device's tone reaches the null sink.
    const qint64 start = recorder.recorded_bytes();
    // The recorder has been running since the start of the test, so only what it adds from here
    // counts, and the part before this offset is cut off below.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return recorder.recorded_bytes() >= start + 288000; }, 20000));
    const QByteArray recorded = recorder.finish().mid(int(start));
    const std::vector<double> loudest =
        ::orvane::test::loudest_window(::orvane::test::left_channel(recorded), 9600);
    // Comparing two frequencies of the same samples keeps the check independent of volume: the
    // power at 1000 must exceed that at 500 by a factor of 100, which is 20 dB.
    EXPECT_GT(::orvane::test::tone_power(loudest, 1000), 100 * ::orvane::test::tone_power(loudest, 500));

    // Closing ends the device's session.
    const int connections = node.connections("dev-12").size();
    window->close();
    // Checked without waiting, so the closed hook has to run inside close(), and exactly once.
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(::orvane::test::wait_until([&] {
        // Ordinary event processing does not deliver deferred deletions, so they are sent
        // explicitly. The guard turns null once the window is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closing deletes it
        return guard.isNull();
    }));
    // Looks at every connection the node returns for the device, not just the first, and keeps
    // waiting while one of them still has a null closed_by.
    ASSERT_TRUE(::orvane::test::wait_until([&] {
        const QJsonArray all = node.connections("dev-12", connections);
        for (const QJsonValue& c : all)
            if (c.toObject().value("closed_by").isNull())
                return false;
        return true;
    }, 20000));
}

}  // namespace
}  // namespace orvane::ui
