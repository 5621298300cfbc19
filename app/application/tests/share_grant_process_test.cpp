// Granting a device from the wall's device menu in the running client
// against the stand-in's demo: the grant overlay and the password dialog
// open over the wall, a wrong password keeps the dialog with the service's
// refusal, the right one grants, the wall then marks the device as granted,
// and the passwords appear in no output or file of the client.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using orvane::test::ChildProcess;
using orvane::test::is_visible;
using orvane::test::lines_until;
using orvane::test::read_widget_until;
using orvane::test::shows_text;
using orvane::test::text_of;

const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

TEST(ShareGrantProcess, GrantsADemoDeviceFromTheDeviceMenu)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin);
    ASSERT_FALSE(lines_until(*client, "[boot] first event-loop turn").isEmpty());

    // 演示四号 has no share in the demo.
    ASSERT_FALSE(orvane::test::choose_device_menu_entry(*client, "演示四号", "授权给他人").isEmpty());
    ASSERT_TRUE(is_visible(read_widget_until(*client, "shareGrantPhone 0", is_visible)));
    client->write_line("type shareGrantPhone 0 13900000009");
    client->write_line("click shareGrantConfirm 0");
    ASSERT_TRUE(is_visible(read_widget_until(*client, "shareGrantIdentityPassword 0", is_visible)));
    const QString device = read_widget_until(*client, "shareGrantIdentityDevice 0", shows_text("演示四号"));
    EXPECT_EQ(text_of(device), "演示四号") << device.toStdString();

    // A wrong password: the service refuses, the dialog stays.
    client->write_line("type shareGrantIdentityPassword 0 Wr0ngPass77");
    client->write_line("click shareGrantIdentityConfirm 0");
    const QString refused = "已授权 0 台；失败 1 台：登录密码错误";
    EXPECT_EQ(text_of(read_widget_until(*client, "shareGrantIdentityStatus 0", shows_text(refused))), refused);
    EXPECT_EQ(standin.count("/api/app/share/create", "POST"), 1);

    client->write_line("type shareGrantIdentityPassword 0 demo1234");
    client->write_line("click shareGrantIdentityConfirm 0");
    const QString granted = "授权完成：1 台";
    EXPECT_EQ(text_of(read_widget_until(*client, "shareStandaloneToast 0", shows_text(granted))), granted);
    const QJsonArray creates = standin.requests("/api/app/share/create", "POST");
    ASSERT_EQ(creates.size(), 2);
    const QJsonObject sent = QJsonDocument::fromJson(orvane::test::StandIn::body(creates[1].toObject())).object();
    EXPECT_EQ(sent.value("rent_id").toInt(), 105);
    EXPECT_EQ(sent.value("grantee_phone").toString(), "13900000009");
    EXPECT_EQ(sent.value("hours").toInt(), 24);

    // The wall's share markers pick the grant up: the menu now offers
    // temporary control instead.
    bool marked = false;
    for (QDeadlineTimer deadline(60000); !marked && !deadline.hasExpired();) {
        // The harmless "复制编号" closes the menu again.
        const QStringList entries = orvane::test::choose_device_menu_entry(*client, "演示四号", "复制编号");
        ASSERT_FALSE(entries.isEmpty());
        marked = entries.contains("申请临时控制");
        if (!marked)
            QThread::msleep(1000);
    }
    EXPECT_TRUE(marked);

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
    while (!client->read_line(200).isEmpty()) {
    }

    // Neither password is in what the client printed or wrote.
    QStringList written = client->transcript();
    QDirIterator files(orvane::test::IsolatedSuite::environment()->root(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            written << QString::fromUtf8(file.readAll());
    }
    const QString everything = written.join('\n');
    EXPECT_FALSE(everything.contains("Wr0ngPass77"));
    EXPECT_FALSE(everything.contains("demo1234"));
}

}  // namespace
