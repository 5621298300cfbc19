// The wall's device dialogs in the running client against the stand-in's
// demo service: a right click on a sidebar row opens the device menu, whose
// entries open the details and the rename prompt; a right click on a live
// tile restarts its device at the stand-in; the group selector's popup makes
// a new group.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// Asks `command` until its reply is `expected` (30 s): a widget that is not
// there yet answers "no widget", earlier commands' lines pass by. Returns
// the last line read.
QString ask_until(ChildProcess& client, const QString& command, const QString& expected)
{
    QString reply;
    for (QDeadlineTimer deadline(30000); reply != expected && !deadline.hasExpired();)
        reply = ask(client, command, "[test-trace] ");
    return reply;
}

// Lines up to the one starting with `last`, for at most 30 s (the running
// client logs on and on).
QStringList lines_within(ChildProcess& client, const QString& last)
{
    QStringList lines;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        lines << client.read_line(1000);
        if (lines.last().startsWith(last))
            break;
    }
    return lines;
}

QString shown(const QString& name, int index, const QString& text)
{
    return QStringLiteral("[test-trace] read %1 %2 visible= true enabled= true checked= false text= %3")
        .arg(name, QString::number(index), text);
}

TEST(WallDialogsProcess, MenuOpensDetailsAndRenamesADevice)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin);
    lines_until(*client, "[boot] first event-loop turn");
    ASSERT_EQ(ask_until(*client, "read deviceListName 0", shown("deviceListName", 0, "演示一号")),
              shown("deviceListName", 0, "演示一号"));

    // Details: the demo's first device is in the group "常用".
    client->write_line("right-click deviceListRow 0");
    EXPECT_EQ(ask_until(*client, "read contextMenuEntry 0", shown("contextMenuEntry", 0, "设备详情")),
              shown("contextMenuEntry", 0, "设备详情"));
    client->write_line("click contextMenuEntry 0");
    EXPECT_EQ(ask_until(*client, "read deviceDetailsGroup 0", shown("deviceDetailsGroup", 0, "常用")),
              shown("deviceDetailsGroup", 0, "常用"));
    EXPECT_EQ(ask_until(*client, "read deviceDetailsNumber 0", shown("deviceDetailsNumber", 0, "AX1-101")),
              shown("deviceDetailsNumber", 0, "AX1-101"));
    client->write_line("click deviceDetailsCopyId 0");
    EXPECT_EQ(ask_until(*client, "read deviceDetailsCopyId 0", shown("deviceDetailsCopyId", 0, "已复制")),
              shown("deviceDetailsCopyId", 0, "已复制"));
    client->write_line("click deviceDetailsSubmit 0");

    // Rename: the prompt sends the trimmed name, the wall shows it.
    client->write_line("right-click deviceListRow 0");
    EXPECT_EQ(ask_until(*client, "read contextMenuEntry 4", shown("contextMenuEntry", 4, "重命名")),
              shown("contextMenuEntry", 4, "重命名"));
    client->write_line("click contextMenuEntry 4");
    EXPECT_EQ(ask_until(*client, "read deviceInputField 0", shown("deviceInputField", 0, "演示一号")),
              shown("deviceInputField", 0, "演示一号"));
    client->write_line("type deviceInputField 0   新的名字");
    client->write_line("click deviceInputSubmit 0");
    EXPECT_EQ(ask_until(*client, "read deviceListName 0", shown("deviceListName", 0, "新的名字")),
              shown("deviceListName", 0, "新的名字"));
    const QJsonArray renames = standin.requests("/api/app/rent/updateNickName", "GET");
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0].toObject().value("query").toArray(),
              (QJsonArray{QJsonArray{"rent_id", "101"}, QJsonArray{"nick_name", "新的名字"}}));

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// Restarting a demo device from its tile: the operation runs at the
// stand-in, the tile shows it while it runs and streams again after it.
TEST(WallDialogsProcess, RestartFromATileShowsTheOperationThenReconnects)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control,dismiss-boxes", {}, orvane::test::loopback_media());
    lines_until(*client, "[boot] first event-loop turn");
    const QRegularExpression live(QStringLiteral(" 101:live:([1-9]\\d*):"));
    QString tiles;
    for (QDeadlineTimer deadline(60000); !tiles.contains(live) && !deadline.hasExpired();)
        tiles = ask(*client, "wall-tiles", "[test-trace] wall-tiles ");
    ASSERT_TRUE(tiles.contains(live)) << tiles.toStdString();

    // The first tile is the first device's; its menu restarts it.
    client->write_line("right-click devicePreviewStream 0");
    ASSERT_EQ(ask_until(*client, "read contextMenuEntry 2", shown("contextMenuEntry", 2, "重启设备")),
              shown("contextMenuEntry", 2, "重启设备"));
    client->write_line("click contextMenuEntry 2");
    const QStringList asked = lines_within(*client, "[test-box] title=重启设备");
    ASSERT_TRUE(asked.last().startsWith("[test-box]"));
    EXPECT_TRUE(asked.last().contains("parent=applicationWindow text=确定要重启设备“演示一号”吗？")) << asked.last().toStdString();

    QString operations;
    for (QDeadlineTimer deadline(30000); !operations.contains(" 101:重启中") && !deadline.hasExpired();)
        operations = ask(*client, "wall-operations", "[test-trace] wall-operations ");
    EXPECT_TRUE(operations.contains(" 101:重启中")) << operations.toStdString();
    const QJsonArray started = standin.requests("/api/device-operation", "POST");
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(orvane::test::StandIn::body(started[0].toObject()).contains("\"kind\":\"reboot\""));

    // The stand-in reports it done at the client's next poll; the tile
    // leaves the operation and shows new pictures.
    for (QDeadlineTimer deadline(60000); !operations.contains(QRegularExpression(" 101:( |$)")) && !deadline.hasExpired();)
        operations = ask(*client, "wall-operations", "[test-trace] wall-operations ");
    EXPECT_TRUE(operations.contains(QRegularExpression(" 101:( |$)"))) << operations.toStdString();
    const int before = live.match(ask(*client, "wall-tiles", "[test-trace] wall-tiles ")).captured(1).toInt();
    int frames = before;
    for (QDeadlineTimer deadline(60000); frames <= before && !deadline.hasExpired(); QThread::msleep(200))
        frames = live.match(ask(*client, "wall-tiles", "[test-trace] wall-tiles ")).captured(1).toInt();
    EXPECT_GT(frames, before);
    EXPECT_GE(standin.count("/api/device-operation/status", "POST"), 1);

    // A control window's restart button runs the same restart, asked over
    // the window (which has no object name).
    client->write_line("open-device 102");
    QString windows;
    for (QDeadlineTimer deadline(60000); !windows.contains("count= 1") && !deadline.hasExpired();)
        windows = ask(*client, "control-windows", "[test-trace] control-windows ");
    ASSERT_TRUE(windows.contains("count= 1 windows= 102:")) << windows.toStdString();
    // The box shows (and the seam confirms it) inside the click.
    client->write_line("click controlRestartButton 0");
    const QStringList from_window = lines_within(*client, "[test-box] title=重启设备");
    ASSERT_TRUE(from_window.last().startsWith("[test-box]")) << from_window.filter(QRegularExpression("test-|restart|重启|message|device-operation")).join('\n').toStdString();
    EXPECT_TRUE(from_window.last().contains("parent= text=确定要重启设备“演示二号”吗？"))
        << from_window.last().toStdString();
    for (QDeadlineTimer deadline(30000); standin.count("/api/device-operation", "POST") < 2 && !deadline.hasExpired();)
        QThread::msleep(100);
    const QJsonArray both = standin.requests("/api/device-operation", "POST");
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(orvane::test::StandIn::body(both[1].toObject()).contains("dev-102")) ;

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo's group "常用" shows in the selector's popup; a group made from
// the popup's right-click menu becomes current and is still there when the
// client starts again.
TEST(WallDialogsProcess, GroupsMadeInThePopupStay)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    const QString entry_1 = shown("homeGroupPopupEntry", 1, "常用");
    const QString entry_2 = shown("homeGroupPopupEntry", 2, "周末组");
    {
        auto client = orvane::test::start_seamed_client(standin);
        lines_until(*client, "[boot] first event-loop turn");
        ASSERT_EQ(ask_until(*client, "read deviceListName 0", shown("deviceListName", 0, "演示一号")),
                  shown("deviceListName", 0, "演示一号"));
        client->write_line("click groupSelector 0");
        ASSERT_EQ(ask_until(*client, "read homeGroupPopupEntry 1", entry_1), entry_1);

        client->write_line("right-click homeGroupPopupEntry 1");
        ASSERT_EQ(ask_until(*client, "read contextMenuEntry 0", shown("contextMenuEntry", 0, "新建分组")),
                  shown("contextMenuEntry", 0, "新建分组"));
        client->write_line("click contextMenuEntry 0");
        // An empty field: the line ends after "text=".
        const QString empty_field = shown("deviceInputField", 0, "").trimmed();
        ASSERT_EQ(ask_until(*client, "read deviceInputField 0", empty_field), empty_field);
        client->write_line("type deviceInputField 0 周末组");
        client->write_line("click deviceInputSubmit 0");
        EXPECT_EQ(ask_until(*client, "read groupSelector 0", shown("groupSelector", 0, "周末组")),
                  shown("groupSelector", 0, "周末组"));
        const QJsonArray adds = standin.requests("/api/app/group/add", "POST");
        ASSERT_EQ(adds.size(), 1);
        EXPECT_EQ(adds[0].toObject().value("query").toArray(),
                  (QJsonArray{QJsonArray{"group_name", "周末组"}, QJsonArray{"user_id", "10001"}}));
        client->write_line("tray-quit");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }

    auto again = orvane::test::start_seamed_client(standin);
    lines_until(*again, "[boot] first event-loop turn");
    ASSERT_EQ(ask_until(*again, "read deviceListName 0", shown("deviceListName", 0, "演示一号")),
              shown("deviceListName", 0, "演示一号"));
    again->write_line("click groupSelector 0");
    EXPECT_EQ(ask_until(*again, "read homeGroupPopupEntry 2", entry_2), entry_2);
    EXPECT_EQ(ask_until(*again, "read homeGroupPopupEntry 1", entry_1), entry_1);
    // Choosing it closes the popup and shows the group.
    again->write_line("click homeGroupPopupEntry 2");
    EXPECT_EQ(ask_until(*again, "read groupSelector 0", shown("groupSelector", 0, "周末组")),
              shown("groupSelector", 0, "周末组"));
    again->write_line("tray-quit");
    EXPECT_EQ(again->wait_exit(30000), 0);
}

// Quitting from the tray while the group selector's popup is open (and
// while its group menu is open over it) ends the client cleanly: the
// popup's nested loop returns into a selector that is being torn down.
TEST(WallDialogsProcess, TrayQuitWithTheGroupPopupOpenEndsCleanly)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    for (const bool group_menu : {false, true}) {
        SCOPED_TRACE(group_menu ? "group menu open" : "popup open");
        auto client = orvane::test::start_seamed_client(standin);
        lines_until(*client, "[boot] first event-loop turn");
        ASSERT_EQ(ask_until(*client, "read deviceListName 0", shown("deviceListName", 0, "演示一号")),
                  shown("deviceListName", 0, "演示一号"));
        client->write_line("click groupSelector 0");
        const QString entry = shown("homeGroupPopupEntry", 1, "常用");
        ASSERT_EQ(ask_until(*client, "read homeGroupPopupEntry 1", entry), entry);
        if (group_menu) {
            client->write_line("right-click homeGroupPopupEntry 1");
            const QString create = shown("contextMenuEntry", 0, "新建分组");
            ASSERT_EQ(ask_until(*client, "read contextMenuEntry 0", create), create);
        }
        client->write_line("tray-quit");
        const QStringList rest = lines_until(*client, "[no such line]");
        EXPECT_EQ(client->wait_exit(30000), 0) << rest.join('\n').toStdString();
        EXPECT_FALSE(client->crashed());
    }
}

}  // namespace
