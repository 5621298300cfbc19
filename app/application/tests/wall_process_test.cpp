// The running client's wall against the stand-in's demo, opened from a saved
// session: the counters follow the search and the ticks, and the wall's 5 s
// status polls and share markers leave the list alone although the demo
// lists a device shared with the account.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

QString read(ChildProcess& client, const QString& widget)
{
    return ask(client, "read " + widget, "[test-trace] read ");
}

TEST(WallProcessTest, CountersTicksAndQuietPolls)
{
    orvane::test::StandIn standin({"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin);
    const QStringList start = lines_until(*client, "[boot] first event-loop turn");
    ASSERT_TRUE(start.contains("[boot] appShell ready")) << start.join('\n').toStdString();

    // The demo's five devices, four of them online.
    const QString total = "[test-trace] read totalDeviceCount 0 visible= true enabled= true checked= false text= 总设备 5";
    QString seen;
    for (QDeadlineTimer deadline(30000); seen != total && !deadline.hasExpired();)
        seen = read(*client, "totalDeviceCount 0");
    ASSERT_EQ(seen, total);
    EXPECT_TRUE(read(*client, "onlineDeviceCount 0").endsWith(" text= 在线 4"));
    EXPECT_TRUE(read(*client, "selectedDeviceCount 0").endsWith(" text= 选中 0"));

    // A search, then tick-all: only the matching devices are ticked.
    EXPECT_EQ(ask(*client, "type sidebarSearchInput 0 演示", "[test-trace] typed "),
              "[test-trace] typed sidebarSearchInput 0");
    EXPECT_TRUE(read(*client, "totalDeviceCount 0").endsWith(" text= 总设备 4"));
    EXPECT_TRUE(read(*client, "onlineDeviceCount 0").endsWith(" text= 在线 3"));
    EXPECT_EQ(ask(*client, "click currentGroupSelect 0", "[test-trace] clicked "),
              "[test-trace] clicked currentGroupSelect 0");
    EXPECT_TRUE(read(*client, "selectedDeviceCount 0").endsWith(" text= 选中 4"));
    EXPECT_TRUE(read(*client, "currentGroupSelect 0").contains(" checked= true "));

    // Two rounds of the 5 s status poll and share markers: no list reload.
    QElapsedTimer quiet;
    quiet.start();
    QStringList lines;
    while (quiet.elapsed() < 11000) {
        client->write_line("state");
        lines += lines_until(*client, "[test-trace] main-window ");
        QThread::msleep(500);
    }
    EXPECT_TRUE(lines.filter("[wall] loading device list").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("[wall] share markers failed").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_GE(standin.count("/api/app/rent/statusList"), 2);
    EXPECT_GE(standin.count("/api/app/share/active"), 3);
    EXPECT_TRUE(read(*client, "selectedDeviceCount 0").endsWith(" text= 选中 4"));

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
