// A control window takes over the live picture of a preview tile that
// streams the demo device from the stand-in, keeps the tile streaming until
// its own stream shows, and pauses its media while a real opaque window
// covers it (the X11 stack's visible region decides).
#include "ui/control/control_window.h"

#include "tests/support/demo_standin.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/preview/device_preview.h"
#include "ui/video/window_occlusion.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvane::ui {
namespace {

const auto* const demo = orvane::test::add_file_environment(__FILE__, new orvane::test::DemoStandIn);

using orvane::test::wait_until;

class ControlHandoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(orvane::test::DemoStandIn::standin(), nullptr);
        for (const QJsonValue port : orvane::test::DemoStandIn::standin()->ready_line().value("media_ports").toArray())
            ports.push_back(port.toInt());
        ASSERT_EQ(ports.size(), 3u);
        std::optional<core::LoginResult> login;
        client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session = {login->user_id, login->display_name, login->token};
        std::optional<std::vector<core::DeviceSummary>> listed;
        client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string) { listed = list; });
        ASSERT_TRUE(wait_until([&] { return listed.has_value(); }, 20000));
        for (const core::DeviceSummary& d : *listed)
            if (d.rent_id == "101")
                device = d;
        ASSERT_FALSE(device.rent_id.empty());
        for (int port : ports)
            orvane::test::DemoStandIn::set_media_knobs(QString::fromStdString(device.phone_identify),
                                                      orvane::test::peer_knobs(), port);
    }

    // A shown tile streaming the device's preview over the first route.
    void stream_tile()
    {
        tile = std::make_unique<DevicePreview>(std::function<void()>(), nullptr, nullptr, nullptr);
        tile->resize(270, 480);
        tile->move(1200, 40);
        tile->show();
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        client.request_stream_plan(session, device, 0, "127.0.0.1:" + std::to_string(ports[0]),
                                   [&](std::optional<core::RealtimePlan> p, std::string e) {
                                       plan = std::move(p);
                                       error = e;
                                   });
        ASSERT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        ASSERT_TRUE(plan.has_value()) << *error;
        tile->prepare_candidate_plans(QStringLiteral("自动"));
        tile->apply_plan(*plan, QString());
        tile->show_routes_unavailable();
        ASSERT_TRUE(wait_until(
            [&] { return tile->winner() && tile->received_packets() > 0 && !tile->last_pixmap().isNull(); }, 30000));
    }

    // A shown window without a plan of its own yet; its plans are control
    // plans of the second route.
    void open_window()
    {
        auto request = [this](GlobalRouteSelection, ControlWindow::PlanReply reply) {
            client.request_control_plan(session, device, "127.0.0.1:" + std::to_string(ports[1]), std::move(reply));
        };
        window.reset(new ControlWindow(device, core::RealtimePlan{}, {"自动选择", ""}, {}, request, {}, nullptr));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->move(40, 40);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->set_first_frame_callback([this] { ++own_first_frames; });
    }

    transport::RealApiClient client;
    core::UserSession session;
    core::DeviceSummary device;
    std::vector<int> ports;
    orvane::test::LogCapture log;
    std::unique_ptr<DevicePreview> tile;
    std::unique_ptr<ControlWindow> window;
    int own_first_frames = 0;
};

TEST_F(ControlHandoff, TheTilesPictureShowsUntilTheOwnStreamAndCoveringPausesTheMedia)
{
    stream_tile();
    open_window();
    const QString device_id = QString::fromStdString(device.phone_identify);

    // Without a tile nothing is attached.
    window->attach_preview_handoff(nullptr);
    EXPECT_FALSE(log.contains("[control-window] preview handoff attached"));

    window->attach_preview_handoff(tile.get());
    EXPECT_TRUE(log.contains("[control-window] preview handoff attached device= " + device_id));
    EXPECT_EQ(window->handoff(), tile.get());
    // The surface has no picture of its own: the tile's shows at once and
    // new ones follow through the listener.
    EXPECT_TRUE(window->surface()->showing_handoff_picture());
    EXPECT_FALSE(window->surface()->frame_size().isEmpty());
    // The tile keeps streaming for the window meanwhile.
    EXPECT_TRUE(tile->retained_for_control());
    window->refresh_occlusion();
    EXPECT_TRUE(window->visible_on_screen());
    EXPECT_TRUE(tile->retained_for_control());

    // The window's own stream: its first picture releases the tile.
    window->reconnect();
    ASSERT_TRUE(wait_until([&] { return own_first_frames == 1; }, 30000));
    EXPECT_FALSE(window->surface()->showing_handoff_picture());
    EXPECT_FALSE(tile->retained_for_control());
    window->refresh_occlusion();
    EXPECT_FALSE(tile->retained_for_control());

    // A real opaque window over the whole control window hides it.
    QWidget cover(nullptr, Qt::FramelessWindowHint);
    cover.setAutoFillBackground(true);
    cover.setGeometry(window->frameGeometry().adjusted(-20, -20, 20, 20));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(wait_until([&] { return visible_window_region(window.get()).isEmpty(); }, 10000));
    const qint64 sockets_before = window->surface()->hd_stream();
    window->refresh_occlusion();
    window->refresh_occlusion();
    EXPECT_FALSE(window->visible_on_screen());
    EXPECT_FALSE(window->surface()->media_active());
    EXPECT_FALSE(tile->retained_for_control());
    EXPECT_EQ(log.count("[control] media paused"), 1);
    EXPECT_EQ(window->surface()->hd_stream(), quint64(sockets_before));

    // Uncovered: back to the tile's picture, retained again until the
    // resumed stream's first picture.
    log.clear();
    cover.hide();
    ASSERT_TRUE(wait_until([&] { return !visible_window_region(window.get()).isEmpty(); }, 10000));
    window->refresh_occlusion();
    EXPECT_TRUE(window->surface()->media_active());
    const QStringList lines = log.lines().filter("[control-window]");
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("[control-window] returned to preview device= " + device_id + " preview_stream= true"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[1].contains("[control-window] preview handoff attached device= " + device_id));
    EXPECT_TRUE(window->surface()->showing_handoff_picture());
    EXPECT_TRUE(tile->retained_for_control());
    ASSERT_TRUE(wait_until([&] { return own_first_frames == 2; }, 30000));
    EXPECT_FALSE(tile->retained_for_control());

    // A tile the wall no longer streams is not retained.
    tile->set_media_visible(false);
    cover.show();
    ASSERT_TRUE(wait_until([&] { return visible_window_region(window.get()).isEmpty(); }, 10000));
    window->refresh_occlusion();
    cover.hide();
    ASSERT_TRUE(wait_until([&] { return !visible_window_region(window.get()).isEmpty(); }, 10000));
    window->refresh_occlusion();
    EXPECT_FALSE(tile->retained_for_control());
    EXPECT_FALSE(tile->media_active());

    // The tile goes while attached: the window's stream carries on.
    const quint64 stream = window->surface()->hd_stream();
    tile.reset();
    window->refresh_occlusion();
    EXPECT_EQ(window->handoff(), nullptr);
    EXPECT_EQ(window->surface()->hd_stream(), stream);
    EXPECT_TRUE(window->surface()->media_active());
}

TEST_F(ControlHandoff, ClosingReturnsTheTileOnceAndWithdrawsTheLatency)
{
    stream_tile();
    open_window();
    window->attach_preview_handoff(tile.get());
    window->reconnect();
    // The window's latency replaces the tile's own while the window lives.
    ASSERT_TRUE(wait_until([&] { return window->latency_ms() >= 0; }, 30000));
    tile->refresh_latency_text();
    EXPECT_TRUE(tile->latency_label()->text().contains(QStringLiteral("延迟 %1ms").arg(window->latency_ms())))
        << tile->latency_label()->text().toStdString();
    // A device operation puts the tile aside; its end takes it back.
    window->set_operation_state(QStringLiteral("重启中"), QDateTime());
    EXPECT_EQ(window->handoff(), nullptr);
    EXPECT_EQ(window->saved_handoff(), tile.get());
    EXPECT_FALSE(tile->retained_for_control());
    window->set_operation_state(QString(), QDateTime());
    EXPECT_EQ(window->handoff(), tile.get());
    EXPECT_EQ(window->saved_handoff(), nullptr);

    log.clear();
    window->close();
    window.reset();
    EXPECT_EQ(log.count("[control-window] returned to preview device="), 1);
    EXPECT_TRUE(log.contains("preview_stream= true"));
    tile->refresh_latency_text();
    EXPECT_FALSE(tile->latency_label()->text().contains(QStringLiteral("延迟 0ms")));
}

}  // namespace
}  // namespace orvane::ui
