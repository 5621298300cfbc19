// Control windows opened from the main window against the stand-in and its
// media node: a device's window is found again instead of built twice, the
// opening's stages and crash phases are recorded, the window's hooks reach
// the real wall and the service, and the owner's temporary control is kept
// alive by a window's input, heartbeats counted at the stand-in.
#include "ui/shell/application_window.h"

#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/paint_timing.h"
#include "app/platform/view_kind.h"
#include "application/group_control_coordinator.h"
#include "media/d3d11_video_device.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"
#include "core/synchronized_control.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/control_surface.h"
#include "ui/components/form_dialog.h"
#include "ui/control/control_window.h"
#include "ui/preview/device_preview.h"
#include "ui/shell/app_shell.h"
#include "ui/wall/device_wall.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace orvane;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
const QString kHeartbeat = QStringLiteral("/api/app/share/heartbeat");

QJsonObject device_json(int rent_id)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", QStringLiteral("设备%1").arg(rent_id)},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", true},
                       {"is_shared", false},
                       {"nodes", QJsonArray{QJsonObject{{"电信线路", QStringLiteral("10.0.0.%1:7000").arg(rent_id)}},
                                            QJsonObject{{"联通线路", QStringLiteral("10.0.1.%1:7000").arg(rent_id)}}}},
                       {"over_time", "2099-01-01 00:00:00"}};
}

// A share of an own device, under the owner's temporary control.
QJsonObject controlled_share_json(const QString& id, int rent_id)
{
    return QJsonObject{{"id", id},
                       {"rent_id", rent_id},
                       {"device_name", QStringLiteral("设备%1").arg(rent_id)},
                       {"device_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"status", 1},
                       {"active", true},
                       {"remaining_seconds", 3600},
                       {"end_at", "2099-01-01 00:00:00"},
                       {"control_status", 2},
                       {"is_owner", true},
                       {"owner_may_operate", true},
                       {"grantee_may_operate", true}};
}

// Knobs of a group-control follower's device.
QJsonObject follower_knobs()
{
    QJsonArray offer{QJsonObject{{"answer", "peer"}},
                     QJsonObject{{"send", R"({"type":"video_state","enabled":false,"profile_id":"SyncHD"})"}}};
    return {{"reactions", QJsonObject{{"offer", offer}}},
            {"peer", QJsonObject{{"resolution", QJsonArray{720, 1280}}, {"heartbeat", "none"}}}};
}

// A named part of a control window: on the window or on its page, which
// its canvas shows in a graphics scene.
template <typename T>
T* part(ui::ControlWindow* window, const char* name)
{
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    return found ? found : window->page()->findChild<T*>(QString::fromLatin1(name));
}

// Devices: 1 and 4 stream to control windows, 2 and 3 follow group control;
// 2 and 4 are shared out under the owner's temporary control.
class ControlWindowOpeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        node_ = std::make_unique<orvane::test::RtcNode>(QStringList{"--peer"});
        ASSERT_TRUE(node_->ok());
        transport::set_rtc_loopback_only(true);
        const QJsonObject streaming{{"reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}}},
                                    {"peer", QJsonObject{}}};
        node_->set_knobs("dev-1", streaming);
        node_->set_knobs("dev-4", streaming);
        node_->set_knobs("dev-2", follower_knobs());
        node_->set_knobs("dev-3", follower_knobs());
        standin().set_data(QJsonObject{
            {"tokens", QJsonObject{{"tok-1", "42"}}},
            {"devices", QJsonArray{device_json(1), device_json(2), device_json(3), device_json(4)}},
            {"groups", QJsonArray{}},
            {"new_user", false},
            {"shares_sent", QJsonArray{controlled_share_json("802", 2), controlled_share_json("804", 4)}},
            {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node_->port())}});
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
    }
    void TearDown() override
    {
        if (window_) {
            for (const QPointer<ui::ControlWindow>& c : window_->control_windows())
                delete c.data();
        }
        delete window_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qInstallMessageHandler(nullptr);
        node_.reset();
    }

    // A shown main window whose wall lists the four devices with their shares.
    ui::ApplicationWindow* make()
    {
        window_ = new ui::ApplicationWindow(kSession, [](const core::ApiError&) {}, nullptr, nullptr);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        EXPECT_TRUE(wait_until([&] { return window_->api_client()->realtime_active(); }));
        EXPECT_TRUE(wait_until([&] {
            const std::vector<core::DeviceSummary>& devices = wall()->devices();
            return devices.size() == 4 && devices[1].share_id == "802" && devices[3].share_id == "804";
        }, 30000));
        // No poll restarts group control behind the test's back.
        wall()->status_timer().stop();
        wall()->share_marker_timer().stop();
        return window_.data();
    }
    ui::DeviceWall* wall() const { return window_->shell()->device_wall(); }
    core::DeviceSummary listed(const std::string& id) const
    {
        for (const core::DeviceSummary& d : wall()->devices())
            if (d.rent_id == id)
                return d;
        return {};
    }
    // Opens the device's window from the main window, streaming.
    ui::ControlWindow* open_streaming(const std::string& id, std::function<void()> done = {})
    {
        window_->open_control_window(listed(id), core::RealtimePlan{}, nullptr, std::move(done));
        ui::ControlWindow* c = window_->control_window_for(QString::fromStdString(id));
        EXPECT_NE(c, nullptr);
        if (c) {
            EXPECT_TRUE(wait_until([&] { return c->surface()->socket_ready() && c->surface()->first_frame_seen(); },
                                   60000));
        }
        return c;
    }
    // Control tickets the stand-in handed out: rent id and route address.
    std::vector<std::pair<int, QString>> tickets(const QString& channel)
    {
        std::vector<std::pair<int, QString>> out;
        for (const QJsonValue& r : standin().requests("/api/app/rent/stream")) {
            const QJsonObject body = QJsonDocument::fromJson(StandIn::body(r.toObject())).object();
            if (body.value("channel").toString() == channel)
                out.emplace_back(body.value("rent_id").toInt(), body.value("route_address").toString());
        }
        return out;
    }
    int heartbeats() { return standin().count(kHeartbeat, "POST"); }

    std::unique_ptr<orvane::test::RtcNode> node_;
    QPointer<ui::ApplicationWindow> window_;
};

TEST_F(ControlWindowOpeningTest, ADevicesWindowIsBuiltOnceWithItsStagesAndCrashPhases)
{
    ui::ApplicationWindow* w = make();
    const std::int32_t kind_before = platform::current_view_kind();
    int first_done = 0;
    int second_done = 0;
    ui::ControlWindow* c = nullptr;
    {
        // The opening records its stages only with the segment log on.
        struct SegmentLog {
            SegmentLog() { ui::set_paint_segment_log(true); }
            ~SegmentLog() { ui::set_paint_segment_log(false); }
        } log;
        c = open_streaming("1", [&] { ++first_done; });
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(platform::crash_phase(), 2);
    EXPECT_EQ(platform::current_view_kind(), kind_before);
    EXPECT_EQ(c->property("controlDeviceId").toString(), "1");
    // The empty plan: the window asked one itself, on the wall's route for
    // the device, over the control channel.
    const std::vector<std::pair<int, QString>> control = tickets("control");
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].first, 1);
    EXPECT_EQ(control[0].second.toStdString(), wall()->preview_route_for(listed("1")).address);

    const QVariantMap segments = c->property("orvaneControlOpenSegments").toMap();
    EXPECT_EQ(segments.keys(), (QStringList{"attach_us", "configure_us", "construct_us", "native_us", "prepare_us",
                                            "show_us"}));
    for (auto it = segments.begin(); it != segments.end(); ++it)
        EXPECT_GE(it.value().toLongLong(), 0) << qPrintable(it.key());

    // Opened again, also from minimised: the same window comes back.
    c->showMinimized();
    w->open_control_window(listed("1"), core::RealtimePlan{}, nullptr, [&] { ++second_done; });
    EXPECT_EQ(w->control_window_for("1"), c);
    EXPECT_FALSE(c->isMinimized());
    int live = 0;
    for (const QPointer<ui::ControlWindow>& open : w->control_windows())
        live += open ? 1 : 0;
    EXPECT_EQ(live, 1);
    c->close();
    EXPECT_EQ(first_done, 1);
    EXPECT_EQ(second_done, 0);
}

// The hooks a window gets, one after another on the real wall: the route
// for every device, group control on and off, mirrored input keeping the
// followers' temporary control alive, the cloud disk and the pin.
TEST_F(ControlWindowOpeningTest, AWindowsHooksReachTheWallTheServiceAndTheMainWindow)
{
    ui::ApplicationWindow* w = make();
    qint64 now = 1'000'000;
    w->set_heartbeat_clock([&] { return now; });
    for (const char* id : {"2", "3"})
        wall()->set_device_ticked(id, true);
    ui::ControlWindow* c = open_streaming("1");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->property("orvaneControlOpenSegments").isValid()) << "the segment log is off";

    // The route chosen for all devices becomes the wall's, and the
    // window's stream asks a control plan on it.
    auto* routes = part<QComboBox>(c, "controlRouteSelector");
    ASSERT_NE(routes, nullptr);
    const int unicom = routes->findText(QStringLiteral("联通线路"), Qt::MatchContains);
    ASSERT_GT(unicom, 0);
    routes->setCurrentIndex(unicom);
    EXPECT_EQ(wall()->preview_route_for(listed("2")).name, "联通线路");
    EXPECT_EQ(c->current_route().name, "联通线路");
    ASSERT_TRUE(wait_until([&] { return tickets("control").size() >= 2; }));
    EXPECT_EQ(tickets("control").back(), (std::pair<int, QString>{1, "10.0.1.1:7000"}));

    // Sync on: the wall leads group control from this device; its
    // followers connect over the new route.
    auto* sync = part<QAbstractButton>(c, "controlSyncSwitch");
    ASSERT_NE(sync, nullptr);
    sync->click();
    EXPECT_EQ(wall()->group_leader_id(), "1");
    ASSERT_NE(wall()->group_control(), nullptr);
    ASSERT_TRUE(wait_until(
        [&] { return wall()->forward_synchronized_control(core::SynchronizedControl::key(3, 0, 0)).size() == 2; },
        30000));

    // Mirrored input: the follower under the owner's temporary control is
    // kept alive, the other is not shared; a key's release keeps nothing
    // alive, a press does.
    // Both followers answer, and the wall knows device 2 to be under the
    // owner's temporary control (a list reload clears that until its share
    // markers are read again).
    const auto followers_ready = [&] {
        const core::DeviceSummary two = listed("2");
        return two.shared_out && two.control_status == 2 && two.owner_may_operate &&
               wall()->forward_synchronized_control(core::SynchronizedControl::key(3, 0, 0)).size() == 2;
    };
    const int before = heartbeats();
    // A touch reaches a follower only once it has told its screen size.
    ASSERT_TRUE(wait_until([&] {
        return followers_ready() &&
               wall()->forward_synchronized_control(core::SynchronizedControl::touch(0, 0.5, 0.5)).size() == 2;
    }));
    w->forward_group_input(core::SynchronizedControl::touch(0, 0.5, 0.5));
    ASSERT_TRUE(wait_until([&] { return heartbeats() == before + 1 && w->heartbeats_in_flight().empty(); }))
        << "heartbeats sent: " << heartbeats() - before;
    const QJsonObject beat = standin().requests(kHeartbeat, "POST").last().toObject();
    EXPECT_TRUE(QString::fromUtf8(StandIn::body(beat)).contains("802")) << StandIn::body(beat).toStdString();
    now += 30'000;
    ASSERT_TRUE(wait_until(followers_ready));
    w->forward_group_input(core::SynchronizedControl::key(4, 1, 0));
    orvane::test::spin_for(300);
    EXPECT_EQ(heartbeats(), before + 1);
    ASSERT_TRUE(wait_until(followers_ready));
    w->forward_group_input(core::SynchronizedControl::key(4, 0, 0));
    ASSERT_TRUE(wait_until([&] { return heartbeats() == before + 2; }));

    // Sync off ends group control.
    sync->click();
    EXPECT_EQ(wall()->group_leader_id(), "");
    EXPECT_TRUE(wall()->forward_synchronized_control(core::SynchronizedControl::key(3, 0, 0)).empty());

    // The cloud disk opens for this device.
    part<QAbstractButton>(c, "controlCloudDiskButton")->click();
    ASSERT_TRUE(wait_until([&] { return w->cloud_disk_window() && w->cloud_disk_window()->isVisible(); }));

    // Pinning queues one restack; unpinning none.
    auto* pin = part<QAbstractButton>(c, "controlPinButton");
    ASSERT_NE(pin, nullptr);
    QCoreApplication::processEvents();
    pin->click();
    EXPECT_TRUE(c->pinned());
    EXPECT_TRUE(w->restack_scheduled());
    ASSERT_TRUE(wait_until([&] { return !w->restack_scheduled(); }));
    pin->click();
    EXPECT_FALSE(w->restack_scheduled());
}

// Clicks "确定" on every "GPU 会话创建失败" message while it lives; counts them.
class GpuMessageAnswer {
public:
    GpuMessageAnswer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ui::components::FormDialog*>(top);
                if (!dialog || top->objectName() != QLatin1String("appMessageDialog") || !top->isVisible() ||
                    top->windowTitle() != QStringLiteral("GPU 会话创建失败") || top->property("answered").toBool())
                    continue;
                top->setProperty("answered", true);
                ++seen;
                if (auto* ok = dialog->panel()->findChild<QAbstractButton*>(QStringLiteral("appMessageSubmit")))
                    ok->click();
            }
        });
        timer_.start(20);
    }
    int seen = 0;

private:
    QTimer timer_;
};

// A device whose tile could not be built (no GPU session device) still
// opens from the wall, through the main window's own session device; the
// next list pass builds its tile. Windows that close leave the main
// window's list.
TEST_F(ControlWindowOpeningTest, ADeviceWhoseTileFailedToBuildStillOpens)
{
    QObject* execution = media::start_video_execution(qApp);
    media::DeviceCheck made = media::create_probe_device();
    if (made.state != media::DeviceCheck::ready) {
        delete execution;
        GTEST_SKIP() << "no video device here: " << made.detail.toStdString();
    }
    std::shared_ptr<media::D3d11VideoDevice> probe = made.device;
    ASSERT_TRUE(media::attach_to_execution_thread(*probe));
    // No session device can be made: every tile's build fails.
    sys::arm_gl_fault("create_device", sys::kHrUnsupported);

    window_ = new ui::ApplicationWindow(kSession, [](const core::ApiError&) {}, nullptr, probe);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    ASSERT_TRUE(wait_until([&] { return wall()->devices().size() == 4; }, 30000));
    wall()->status_timer().stop();
    wall()->share_marker_timer().stop();
    ASSERT_TRUE(wait_until([] { return !orvane::test::logged("[wall] GPU session creation failed:").isEmpty(); }));
    ASSERT_EQ(wall()->tile_for("1"), nullptr);
    const auto open_first = [&] {
        for (const ui::DeviceWall::TileSlot& slot : wall()->tile_slots())
            if (slot.device_id == "1")
                slot.open();
    };

    // The main window cannot make one either: it says so.
    {
        GpuMessageAnswer answer;
        open_first();
        EXPECT_TRUE(wait_until([&] { return answer.seen == 1; }));
        EXPECT_EQ(window_->control_window_for("1"), nullptr);
    }

    // Session devices can be made again: the window opens on its own.
    sys::clear_gl_faults();
    open_first();
    QPointer<ui::ControlWindow> opened = window_->control_window_for("1");
    ASSERT_FALSE(opened.isNull());
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(window_->control_windows().size(), 1);

    // The next list pass builds the tile.
    wall()->reload_devices();
    EXPECT_TRUE(wait_until([&] { return wall()->tile_for("1") != nullptr; }));
    EXPECT_EQ(wall()->tile_slots()[0].host->findChild<QLabel*>(QStringLiteral("devicePreviewBuildFailure"),
                                                                Qt::FindDirectChildrenOnly),
              nullptr);

    // Closed, the window leaves the main window's list.
    opened->close();
    EXPECT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return opened.isNull() && window_->control_windows().isEmpty();
    }));

    delete window_.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    probe.reset();
    delete execution;
}

// Input in the window of a device under the owner's temporary control, for
// 65 s on the main window's clock: heartbeats at 0, 30 and 60 s.
TEST_F(ControlWindowOpeningTest, SixtyFiveSecondsOfInputSendThreeHeartbeats)
{
    ui::ApplicationWindow* w = make();
    const qint64 start = 1'000'000;
    qint64 now = start;
    w->set_heartbeat_clock([&] { return now; });
    ui::ControlWindow* c = open_streaming("4");
    ASSERT_NE(c, nullptr);
    const int before = heartbeats();
    for (int second = 0; second <= 65; second += 5) {
        now = start + second * 1000;
        c->surface()->send_navigation_button(0);
        // Each reply is back before the next input.
        ASSERT_TRUE(wait_until([&] { return w->heartbeats_in_flight().empty(); })) << second;
    }
    EXPECT_EQ(heartbeats() - before, 3);
    for (const QJsonValue& r : standin().requests(kHeartbeat, "POST"))
        EXPECT_TRUE(QString::fromUtf8(StandIn::body(r.toObject())).contains("804"));
}

}  // namespace
