// The sharing page in the running client against the stand-in's demo: the
// navigation rail's "授权" shows the account's own devices with their
// grants, then the grant it received, and a refresh announces itself.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::text_of;
using orvane::test::text_until;

TEST(SharesProcessTest, BothViewsOfTheDemoFromTheNavigationRail)
{
    orvane::test::SignedInDemo demo(QStringLiteral("trace,control,dismiss-boxes"));
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());

    const int lists = standin.count("/api/app/share/list");
    ASSERT_TRUE(orvane::test::open_rail_entry(*client, "授权"));

    // The page's own timing lines follow the owner load it shows.
    const QStringList lines = orvane::test::lines_until(*client, "share_refresh stage=set_rows path=");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("share_refresh stage=set_rows path=load_my_device_shares rows=4 elapsed_ms="))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("share_refresh stage=row-build path=load_my_device_shares rows=4 elapsed_ms=").size() == 1)
        << lines.join('\n').toStdString();
    EXPECT_GT(standin.count("/api/app/share/list"), lists);

    EXPECT_EQ(text_until(*client, "shareMeta 0", "共 4 台设备 · 已授权 1 台"), "共 4 台设备 · 已授权 1 台");
    const QString owner_rows = text_of(*client, "shareTable 0");
    EXPECT_TRUE(owner_rows.startsWith("4 rows: 演示一号|AX1-101|V1|安卓12 8+128G|")) << owner_rows.toStdString();
    EXPECT_TRUE(owner_rows.contains(" / 演示二号|AX1-102|V2|安卓12 12+256G|45 天|13900000001|7 天|6 天 / "))
        << owner_rows.toStdString();
    EXPECT_TRUE(owner_rows.contains(" / 演示三号|AX1-103|V1|安卓12 8+128G|已到期|未授权|—|— / "))
        << owner_rows.toStdString();
    EXPECT_FALSE(owner_rows.contains("别人的设备")) << owner_rows.toStdString();
    EXPECT_EQ(text_of(*client, "sharePrimary 0"), "授权");

    // The received view: the grant another account gave this one.
    ask(*client, "click shareSegTab 1", "[test-trace] clicked ");
    EXPECT_EQ(text_until(*client, "shareMeta 0", "共 1 条授权 · 生效 1 条"), "共 1 条授权 · 生效 1 条");
    const QString received = text_of(*client, "shareTable 0");
    // Its configuration reads as on every other page (the device's own plan,
    // "8+128G", not a memory figure in MB), and its days are the device's.
    EXPECT_EQ(received, "1 rows: 别人的设备|AX1-104|V1|安卓12 8+128G|13900000000|5 天");

    // A refresh reloads the received list and says so.
    const int active = standin.count("/api/app/share/active");
    ask(*client, "click shareRefresh 0", "[test-trace] clicked ");
    EXPECT_EQ(text_until(*client, "shareToast 0", "已刷新授权列表"), "已刷新授权列表");
    EXPECT_GT(standin.count("/api/app/share/active"), active);
    EXPECT_EQ(text_until(*client, "shareRefresh 0", "刷新"), "刷新");

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
