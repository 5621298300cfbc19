// The devices a control window opened from the main window draws with,
// against the stand-in and its media node on real session devices: the
// window shares the main window's composition device (a failure to is told
// to the user and leaves no window), and it renders on its tile's session
// device only while that tile streams.
#include "ui/shell/application_window.h"

#include "media/d3d11_video_device.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"
#include "tests/support/file_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/components/form_dialog.h"
#include "ui/control/control_surface.h"
#include "ui/control/control_window.h"
#include "ui/preview/device_preview.h"
#include "ui/shell/app_shell.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/wall/device_wall.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};

// Ids are derived from rent_id: device 1 gets phone id 5101 and the identity "dev-1", which is
// also the name its media node settings are stored under.
QJsonObject device_json(int rent_id)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", QStringLiteral("设备%1").arg(rent_id)},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", true},
                       {"is_shared", false},
                       {"nodes", QJsonArray{QJsonObject{{"电信线路", QStringLiteral("10.0.0.%1:7000").arg(rent_id)}}}},
                       {"over_time", "2099-01-01 00:00:00"}};
}

// Answers every application message titled `title` with its confirm button
// while it lives; keeps the texts it saw.
class MessageAnswer {
public:
    // Polls the top-level windows every 20 ms. This lets a message be answered while the call that
    // raised it has not yet returned, because the timer also fires in the event loop such a
    // message runs. The timer is a member, so polling ends with the object.
    explicit MessageAnswer(QString title) : title_(std::move(title))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ui::components::FormDialog*>(top);
                if (!dialog || top->objectName() != QLatin1String("appMessageDialog") || !top->isVisible() ||
                    top->windowTitle() != title_ || top->property("answered").toBool())
                    continue;
                // Marked before the click, so a dialog that stays visible for another tick is
                // neither recorded nor clicked twice.
                top->setProperty("answered", true);
                // The text is read before the click, which may close the dialog.
                if (auto* text = dialog->panel()->findChild<QLabel*>(QStringLiteral("appMessageText")))
                    texts << text->text();
                if (auto* ok = dialog->panel()->findChild<QAbstractButton*>(QStringLiteral("appMessageSubmit")))
                    ok->click();
            }
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QString title_;
    QTimer timer_;
};

class ControlWindowDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        node_ = std::make_unique<orvane::test::RtcNode>(QStringList{"--peer"});
        ASSERT_TRUE(node_->ok());
        transport::set_rtc_loopback_only(true);
        // Tells the node to answer an offer for the device with its own peer, so that a real
        // stream reaches the tile. The name must match phone_identify in device_json.
        const QJsonObject streaming{{"reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}}},
                                    {"peer", QJsonObject{}}};
        node_->set_knobs("dev-1", streaming);
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"devices", QJsonArray{device_json(1)}},
                                       {"groups", QJsonArray{}},
                                       {"new_user", false},
                                       {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node_->port())}});
        // Started before the probe device, which is then attached to this execution thread.
        execution_ = media::start_video_execution(qApp);
        media::DeviceCheck made = media::create_probe_device();
        if (made.state != media::DeviceCheck::ready)
            GTEST_SKIP() << "no video device here: " << made.detail.toStdString();
        probe_ = made.device;
        ASSERT_TRUE(media::attach_to_execution_thread(*probe_));
        // Cleared last, so a search of the log finds only what the test itself caused.
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
    }
    void TearDown() override
    {
        // First, so that a fault left armed by a test that stopped early cannot disturb the
        // teardown.
        sys::clear_gl_faults();
        if (window_) {
            // The control windows go before the main window whose composition device they share.
            for (const QPointer<ui::ControlWindow>& c : window_->control_windows())
                delete c.data();
        }
        delete window_.data();
        // Flushes deletions still pending, so widgets waiting for them are gone before the probe
        // and the execution thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        probe_.reset();
        delete execution_;
        qInstallMessageHandler(nullptr);
        node_.reset();
    }

    // The main window on the probe's session devices, its wall's tile of
    // device 1 streaming.
    ui::DevicePreview* streaming_tile()
    {
        window_ = new ui::ApplicationWindow(kSession, [](const core::ApiError&) {}, nullptr, probe_);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        EXPECT_TRUE(wait_until([&] { return wall()->devices().size() == 1; }, 30000));
        // Stopped once the device list has arrived, so that neither timer fires while a test looks
        // at the tile.
        wall()->status_timer().stop();
        wall()->share_marker_timer().stop();
        ui::DevicePreview* tile = nullptr;
        EXPECT_TRUE(wait_until(
            [&] { return (tile = wall()->tile_for("1")) && tile->winner() && tile->frames_shown() > 0; }, 60000));
        return tile;
    }
    ui::DeviceWall* wall() const { return window_->shell()->device_wall(); }
    core::DeviceSummary listed() const { return wall()->devices().at(0); }
    // The session device the group hands out next.
    std::shared_ptr<media::D3d11VideoDevice> next_session_device() const
    {
        // The slots are guarded by the probe's mutex. They hold weak references, so the result is
        // null when no one keeps that slot's device alive, and the caller has to allow for it.
        std::lock_guard<std::recursive_mutex> lock(probe_->mutex);
        return probe_->session_slots[probe_->next_session_slot].lock();
    }
    static std::shared_ptr<media::D3d11VideoDevice> drawn_with(ui::ControlWindow* c)
    {
        // A missing window and a missing view both give null, so callers assert a device before
        // comparing it.
        ui::D3dVideo* view = c ? c->surface()->d3d_video() : nullptr;
        return view ? view->renderer()->device() : nullptr;
    }

    std::unique_ptr<orvane::test::RtcNode> node_;
    QObject* execution_ = nullptr;
    std::shared_ptr<media::D3d11VideoDevice> probe_;
    QPointer<ui::ApplicationWindow> window_;
};

// The window draws its widgets with the main window's composition device;
// when that cannot be shared the user is told and no window stays.
TEST_F(ControlWindowDeviceTest, TheWindowSharesTheMainWindowsUiDeviceOrTellsWhyNot)
{
    ASSERT_TRUE(streaming_tile());
    {
        // Makes the call that prepares the shared device fail, while the stream and the tile stay
        // as they are.
        sys::arm_gl_fault("orvaneDCompPrepareUiDevice", sys::kHrFail);
        MessageAnswer answer(QStringLiteral("GPU 界面设备准备失败"));
        int done = 0;
        // The callback must run exactly once on failure too, so that a caller waiting for it is
        // not left hanging.
        window_->open_control_window(listed(), core::RealtimePlan{}, wall()->tile_for("1"), [&] { ++done; });
        // Read straight after the call returns, so the message has been raised and answered within
        // it. Exactly one text also shows that the user is told once.
        EXPECT_EQ(answer.texts, QStringList({"未能为大窗关联当前界面设备。"}));
        EXPECT_EQ(done, 1);
        EXPECT_EQ(window_->control_window_for("1"), nullptr);
        EXPECT_TRUE(orvane::test::logged("[control] control window opened").isEmpty());
        // The same request is made again below and must now succeed, so a failed attempt leaves
        // nothing behind that blocks the next.
        sys::clear_gl_faults();
    }

    window_->open_control_window(listed(), core::RealtimePlan{}, wall()->tile_for("1"), [] {});
    ui::ControlWindow* c = window_->control_window_for("1");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->ui_device_ready());
    const qulonglong shared = window_->windowHandle()->property("orvaneDCompUiDevice").toULongLong();
    // A property that is not set reads as 0. Without this check two windows that both lack a
    // device would compare as equal.
    EXPECT_NE(shared, 0u);
    EXPECT_EQ(c->windowHandle()->property("orvaneDCompUiDevice").toULongLong(), shared);
}

// A streaming tile lends its session device; a tile that does not stream
// does not, and the window takes the group's next device.
TEST_F(ControlWindowDeviceTest, TheTilesDeviceIsTakenOnlyWhileTheTileStreams)
{
    ui::DevicePreview* tile = streaming_tile();
    ASSERT_TRUE(tile);
    const auto tile_device = tile->session_device();
    ASSERT_TRUE(tile_device);
    // Taken before opening: the counter moves on when a session device is acquired, so it tells a
    // borrowed device from a new one.
    const std::uint64_t slot = probe_->next_session_slot;
    window_->open_control_window(listed(), core::RealtimePlan{}, tile, [] {});
    ui::ControlWindow* c = window_->control_window_for("1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(drawn_with(c), tile_device);
    EXPECT_EQ(probe_->next_session_slot, slot);  // nothing acquired
    c->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The first window must be gone from the list, or the second open could be answered with it.
    ASSERT_TRUE(wait_until([&] { return window_->control_window_for("1") == nullptr; }));

    tile->disconnect_stream(false);
    // Without a winner the tile is not streaming, even though it still exists and is passed in
    // again.
    ASSERT_FALSE(tile->winner());
    // Must be read before the window opens, since opening moves the counter past this slot.
    const auto next = next_session_device();
    window_->open_control_window(listed(), core::RealtimePlan{}, tile, [] {});
    c = window_->control_window_for("1");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(drawn_with(c));
    // Four slots used in turn: after slot 3 the counter goes to (3 + 1) & 3 = 0.
    EXPECT_EQ(probe_->next_session_slot, (slot + 1) & 3);
    // An empty slot gives no device to compare with; the counter above still shows that one was
    // acquired.
    if (next)
        EXPECT_EQ(drawn_with(c), next);
    // Its own stream still plays, whatever the tile does.
    EXPECT_TRUE(wait_until([&] { return c->surface()->first_frame_seen(); }, 60000));
    EXPECT_FALSE(c->surface()->d3d_video()->renderer_failed());
}

}  // namespace
