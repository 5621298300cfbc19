// The wall on the stand-in's demo as scripts/run serves it: the demo lists a
// device shared with the account (104) beside its own, and its status polls
// and share markers keep the list as it is.

#include "ui/wall/device_wall.h"

#include "tests/support/demo_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "ui/wall/home_check_box.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace orvane;
using orvane::test::DemoStandIn;
using orvane::test::StandIn;
using orvane::test::logged;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new DemoStandIn);

// Returns null for an unknown id. The pointer leads into the wall's own list, so look the device
// up again after a poll instead of keeping it.
const core::DeviceSummary* find(const ui::DeviceWall& wall, const std::string& id)
{
    for (const auto& device : wall.devices())
        if (device.rent_id == id)
            return &device;
    return nullptr;
}

// Logs in, waits for the first list, then polls by hand and compares request and log counts with
// those taken before.
TEST(WallOnTheDemo, PollsUpdateRowsAndNeverReload)
{
    qInstallMessageHandler(orvane::test::capture_log_message);
    transport::RealApiClient api;
    std::optional<core::LoginResult> login;
    api.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
    // The optional is filled by success and failure alike, so this waits for an answer and the
    // next line judges it.
    ASSERT_TRUE(wait_until([&] { return login.has_value(); }, 20000));
    ASSERT_TRUE(login->ok) << login->error;
    const core::UserSession session{login->user_id, login->display_name, login->token};

    auto wall = std::make_unique<ui::DeviceWall>(&api, session, nullptr, nullptr, nullptr);
    // Both timers are stopped, so that after loading the polls come from the explicit calls below.
    wall->status_timer().stop();
    wall->share_marker_timer().stop();
    wall->resize(1400, 860);
    wall->show();
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 5; }, 20000));
    // The received share of the demo names the listed device: it may be driven.
    ASSERT_TRUE(wait_until([&] {
        const core::DeviceSummary* shared = find(*wall, "104");
        return shared && shared->share_active && shared->grantee_may_operate;
    }));
    const core::DeviceSummary* shared = find(*wall, "104");
    EXPECT_TRUE(shared->is_shared);
    EXPECT_EQ(shared->share_id, "1004");

    StandIn& standin = *DemoStandIn::standin();
    // Baselines taken once the first load is done. Any later rise means a poll caused a reload.
    const int lists = standin.count("/api/app/rent/allPhone");
    const int loads = logged("[wall] loading device list").size();
    // Device 101's lease moves on by a day: the poll rewrites its row.
    standin.set_data(QJsonObject{{"remain_seconds", QJsonObject{{"101", 3 * 86400 + 3600}}}});
    for (int i = 0; i < 3; ++i) {
        const int statuses = standin.count("/api/app/rent/statusList");
        const int shares = standin.count("/api/app/share/active");
        wall->poll_statuses();
        wall->load_share_markers(false, true);
        ASSERT_TRUE(wait_until([&] {
            return standin.count("/api/app/rent/statusList") > statuses && standin.count("/api/app/share/active") > shares;
        }));
        orvane::test::spin_for(300);
    }
    EXPECT_EQ(standin.count("/api/app/rent/allPhone"), lists);
    EXPECT_EQ(logged("[wall] loading device list").size(), loads);
    EXPECT_TRUE(QString::fromStdString(find(*wall, "101")->expiry).endsWith('Z'));
    QWidget* row = nullptr;
    // Rows are found through their tick box, which carries the device id. The box's parent is the
    // row.
    for (const auto& box : wall->tick_boxes())
        if (box->property("deviceId").toString() == "101")
            row = box->parentWidget();
    ASSERT_NE(row, nullptr);
    // The lease was set to 3 * 86400 + 3600 seconds, three days and one hour, and the row shows
    // whole days only.
    EXPECT_EQ(row->findChild<QLabel*>("deviceListExpiry")->text(), "3 天");
    EXPECT_TRUE(find(*wall, "104")->grantee_may_operate);
    // The wall goes while the capturing handler is still installed. Passing null then restores
    // Qt's default handler.
    wall.reset();
    qInstallMessageHandler(nullptr);
}

}  // namespace
