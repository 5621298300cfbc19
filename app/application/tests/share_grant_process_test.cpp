// Granting a device from the wall's device menu in the running client
// against the stand-in's demo: the grant overlay and the password dialog
// open over the wall, a wrong password keeps the dialog with the service's
// refusal, the right one grants, the wall then marks the device as granted,
// and the passwords appear in no output or file of the client.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"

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
using orvane::test::lines_until;

const auto* const folders = ::testing::AddGlobalTestEnvironment(new orvane::test::IsolatedSuite);

// Asks `command` until its reply satisfies `done` (`timeout_ms`); every
// line read is kept in `seen`. Returns the last reply.
template <typename Done>
QString ask_until(ChildProcess& client, const QString& command, Done done, QStringList& seen, int timeout_ms = 30000)
{
    QString reply;
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired();) {
        client.write_line(command);
        for (QString line = client.read_line(10000); !line.isEmpty(); line = client.read_line(10000)) {
            seen << line;
            if (line.startsWith("[test-trace] read ") || line.startsWith("[test-trace] no widget")) {
                reply = line;
                break;
            }
        }
        if (done(reply))
            break;
        QThread::msleep(100);
    }
    return reply;
}

QString text_of(const QString& reply)
{
    const int at = reply.indexOf(" text= ");
    return at < 0 ? QString() : reply.mid(at + 7);
}

// The texts of the widgets named `name`, up to the first one missing.
QStringList texts_of(ChildProcess& client, const QString& name, QStringList& seen, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        const QString reply = ask_until(
            client, QStringLiteral("read %1 %2").arg(name).arg(i), [](const QString&) { return true; }, seen);
        if (!reply.startsWith("[test-trace] read "))
            break;
        texts << text_of(reply);
    }
    return texts;
}

int index_showing(ChildProcess& client, const QString& name, const QString& text, QStringList& seen, int count)
{
    return int(texts_of(client, name, seen, count).indexOf(text));
}

TEST(ShareGrantProcess, GrantsADemoDeviceFromTheDeviceMenu)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::platform::save_saved_session({"10001", "13800000000", "demo-token"});
    standin.set_data(QJsonObject{{"tokens", QJsonObject{{"demo-token", "10001"}}}});
    auto client = orvane::test::start_seamed_client(standin);
    QStringList seen = lines_until(*client, "[boot] first event-loop turn");

    // 演示四号 has no share in the demo.
    int row = -1;
    for (QDeadlineTimer deadline(30000); row < 0 && !deadline.hasExpired();)
        row = index_showing(*client, "deviceListName", "演示四号", seen, 6);
    ASSERT_GE(row, 0);
    client->write_line(QStringLiteral("right-click deviceListRow %1").arg(row));
    int entry = -1;
    for (QDeadlineTimer deadline(30000); entry < 0 && !deadline.hasExpired();)
        entry = index_showing(*client, "contextMenuEntry", "授权给他人", seen, 14);
    ASSERT_GE(entry, 0);
    client->write_line(QStringLiteral("click contextMenuEntry %1").arg(entry));

    const auto has_text = [](const QString& text) { return [text](const QString& r) { return text_of(r) == text; }; };
    const auto visible = [](const QString& r) { return r.contains(" visible= true "); };
    ASSERT_TRUE(visible(ask_until(*client, "read shareGrantPhone 0", visible, seen)));
    client->write_line("type shareGrantPhone 0 13900000009");
    client->write_line("click shareGrantConfirm 0");
    ASSERT_TRUE(visible(ask_until(*client, "read shareGrantIdentityPassword 0", visible, seen)));
    const QString device = ask_until(*client, "read shareGrantIdentityDevice 0", has_text("演示四号"), seen);
    EXPECT_EQ(text_of(device), "演示四号") << device.toStdString();

    // A wrong password: the service refuses, the dialog stays.
    client->write_line("type shareGrantIdentityPassword 0 Wr0ngPass77");
    client->write_line("click shareGrantIdentityConfirm 0");
    const QString refused = "已授权 0 台；失败 1 台：登录密码错误";
    EXPECT_EQ(text_of(ask_until(*client, "read shareGrantIdentityStatus 0", has_text(refused), seen)), refused);
    EXPECT_EQ(standin.count("/api/app/share/create", "POST"), 1);

    client->write_line("type shareGrantIdentityPassword 0 demo1234");
    client->write_line("click shareGrantIdentityConfirm 0");
    const QString granted = "授权完成：1 台";
    EXPECT_EQ(text_of(ask_until(*client, "read shareStandaloneToast 0", has_text(granted), seen)), granted);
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
        client->write_line(QStringLiteral("right-click deviceListRow %1").arg(row));
        QStringList entries;
        for (QDeadlineTimer shown(10000); !entries.contains("复制编号") && !shown.hasExpired();)
            entries = texts_of(*client, "contextMenuEntry", seen, 14);
        marked = entries.contains("申请临时控制");
        // Closes the menu with a harmless entry.
        ASSERT_TRUE(entries.contains("复制编号")) << entries.join('|').toStdString();
        client->write_line(QStringLiteral("click contextMenuEntry %1").arg(entries.indexOf("复制编号")));
        if (!marked)
            QThread::msleep(1000);
    }
    EXPECT_TRUE(marked);

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
    for (QString line = client->read_line(200); !line.isEmpty(); line = client->read_line(200))
        seen << line;

    // Neither password is in what the client printed or wrote.
    QStringList written = seen;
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
