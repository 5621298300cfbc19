// The settings page's order records and device transfer in the running
// client against the stand-in's demo, opened from a saved session: the
// records row counts the demo's records, its dialog pages through them by
// category, and a device ticked on the wall goes to another account.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::text_of;
using orvane::test::text_until;

QString click(ChildProcess& client, const QString& widget)
{
    return ask(client, "click " + widget, "[test-trace] ");
}

TEST(SettingsProcessTest, OrderRecordsAndATransferOnTheDemo)
{
    orvane::test::SignedInDemo demo(QStringLiteral("trace,control,dismiss-boxes"));
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());

    // "演示一号" ticked on the wall: the transfer dialog preselects it.
    ASSERT_EQ(text_until(*client, "totalDeviceCount 0", "总设备 5"), "总设备 5");
    ask(*client, "type sidebarSearchInput 0 演示一号", "[test-trace] typed ");
    EXPECT_EQ(text_until(*client, "totalDeviceCount 0", "总设备 1"), "总设备 1");
    click(*client, "currentGroupSelect 0");
    EXPECT_EQ(text_until(*client, "selectedDeviceCount 0", "选中 1"), "选中 1");

    ASSERT_TRUE(orvane::test::open_rail_entry(*client, "我的"));

    // The records row: rows before it are password, transfer and version.
    EXPECT_EQ(text_until(*client, "settingsRowDetail 3", "总数 12 · 成功 3 · 失败 1"), "总数 12 · 成功 3 · 失败 1");
    EXPECT_EQ(click(*client, "settingsOrderFoldSummary 0"), "[test-trace] clicked settingsOrderFoldSummary 0");
    EXPECT_EQ(text_until(*client, "settingsOrderPage 0", "共 12 条 · 第 1 页"), "共 12 条 · 第 1 页");
    const QString first_page = text_of(*client, "settingsOrderRecords 0");
    EXPECT_TRUE(first_page.startsWith("10 rows: 1|T900012|续费|AX1-101|V1|安卓12 8+128G|—|30 天|¥49.00|支付成功|"))
        << first_page.toStdString();
    EXPECT_TRUE(first_page.contains("|授权时订单号未留存|转出设备|AX1-106|V1|安卓12|139****0002|—|—|已转出|"))
        << first_page.toStdString();
    EXPECT_TRUE(first_page.contains("|授予授权|AX1-102|")) << first_page.toStdString();
    EXPECT_TRUE(first_page.contains("|36 小时|")) << first_page.toStdString();
    EXPECT_EQ(text_of(*client, "settingsOrderCount 0"), "12");
    EXPECT_EQ(text_of(*client, "settingsOrderSuccess 0"), "3");
    EXPECT_EQ(text_of(*client, "settingsOrderFailed 0"), "1");
    EXPECT_EQ(text_of(*client, "settingsOrderTotal 0"), "本页已支付 ¥276.00");

    click(*client, "settingsOrdersNext 0");
    EXPECT_EQ(text_until(*client, "settingsOrderPage 0", "共 12 条 · 第 2 页"), "共 12 条 · 第 2 页");
    const QString second_page = text_of(*client, "settingsOrderRecords 0");
    EXPECT_TRUE(second_page.startsWith("2 rows: 11|T900003|购买|")) << second_page.toStdString();
    EXPECT_TRUE(second_page.contains("12|授权时订单号未留存|收到设备|AX1-103|")) << second_page.toStdString();
    click(*client, "orderCategory_share 0");
    EXPECT_EQ(text_until(*client, "settingsOrderPage 0", "共 2 条 · 第 1 页"), "共 2 条 · 第 1 页");
    click(*client, "orderCategory_gift 0");
    EXPECT_EQ(text_until(*client, "settingsOrderPage 0", "共 1 条 · 第 1 页"), "共 1 条 · 第 1 页");
    EXPECT_TRUE(text_of(*client, "settingsOrderRecords 0").startsWith("1 rows: 1|授权时订单号未留存|新用户赠送|AX1-101|"));
    click(*client, "settingsOrderDone 0");

    // The transfer dialog lists the demo's devices with their time left.
    click(*client, "settingsTransfer 0");
    EXPECT_EQ(text_until(*client, "settingsTransferSelected 0", "已选 1 台"), "已选 1 台");
    const QString devices = text_of(*client, "settingsTransferTable 0");
    for (const char* row : {"[x]1|演示一号|AX1-101|V1|安卓12 8+128G|1 天", "[ ]2|演示二号|AX1-102|V2|安卓12 12+256G|44 天",
                            "[ ]3|演示三号|AX1-103|V1|安卓12 8+128G|已过期",
                            "[ ]4|演示四号|AX1-105|V2|安卓12 12+256G|74 天"})
        EXPECT_TRUE(devices.contains(QString::fromUtf8(row))) << row << "\n" << devices.toStdString();
    // The device another account shares with this one is not its to give.
    EXPECT_TRUE(devices.startsWith("4 rows: ")) << devices.toStdString();
    EXPECT_FALSE(devices.contains("别人的设备")) << devices.toStdString();

    // Every device that may go, ticked: two plans at once are refused.
    click(*client, "settingsTransferAll 0");
    EXPECT_EQ(text_of(*client, "settingsTransferSelected 0"), "已选 3 台");
    ask(*client, "type settingsTransferPhone 0 13900000009", "[test-trace] typed ");
    click(*client, "settingsTransferSubmit 0");
    EXPECT_EQ(text_of(*client, "settingsTransferStatus 0"), "所选设备的配置/安卓版本不一致，不能一起转移，请分开操作");
    EXPECT_EQ(standin.count("/api/app/clientUser/translatePhone"), 0);

    // A new dialog preselects the wall's tick again: "演示一号" alone goes;
    // the page recounts and the wall reloads.
    click(*client, "settingsTransferCancel 0");
    const int lists = standin.count("/api/app/rent/allPhone");
    click(*client, "settingsTransfer 0");
    EXPECT_EQ(text_until(*client, "settingsTransferSelected 0", "已选 1 台"), "已选 1 台");
    ask(*client, "type settingsTransferPhone 0 13900000009", "[test-trace] typed ");
    client->write_line("click settingsTransferSubmit 0");
    EXPECT_TRUE(client->wait_for_line("[test-box] ", 30000).startsWith("[test-box] title=转移云设备 icon=other buttons=1 "));
    const QJsonArray sent = standin.requests("/api/app/clientUser/translatePhone", "POST");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(orvane::test::StandIn::body(sent[0].toObject())).object();
    EXPECT_EQ(body.value("phone_id"), (QJsonArray{5101}));
    EXPECT_EQ(body.value("target_user_Phone"), "13900000009");
    EXPECT_EQ(text_until(*client, "settingsRowDetail 3", "总数 13 · 成功 3 · 失败 1"), "总数 13 · 成功 3 · 失败 1");
    for (QDeadlineTimer deadline(30000); standin.count("/api/app/rent/allPhone") <= lists + 1 && !deadline.hasExpired();)
        text_of(*client, "settingsRowDetail 3");
    EXPECT_GT(standin.count("/api/app/rent/allPhone"), lists + 1);

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
