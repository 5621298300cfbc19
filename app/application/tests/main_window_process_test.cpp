// The running client's main window against the stand-in's demo service,
// opened from a saved session.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ask_until;
using orvane::test::ChildProcess;
using orvane::test::lines_until;
using orvane::test::rail_entry;

// Settings paths are fixed at this process's first use of them: one set of
// folders for the whole program, each test saving the session it starts with.
const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// Reads a widget through the seam until it shows `expected` (or 30 s pass).
QString read_until(ChildProcess& client, const QString& widget, const QString& expected)
{
    return ask_until(client, "read " + widget, "[test-trace] read ", [&](const QString& l) { return l == expected; });
}

class MainWindowProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_ = std::make_unique<orvane::test::StandIn>(QStringList{"--demo"});
        ASSERT_TRUE(standin_->started());
    }

    std::unique_ptr<ChildProcess> start_client() { return orvane::test::start_seamed_client(*standin_); }

    std::unique_ptr<orvane::test::StandIn> standin_;
};

// The main window of a saved session: it probes the account's screens with
// the session's token, turns realtime on, asks what closing means, hides to
// (here: minimises, there is no tray) and comes back from the tray, and the
// tray's "退出应用" ends the client.
TEST_F(MainWindowProcessTest, MainWindowTrayAndCloseChoice)
{
    orvane::test::save_demo_session(*standin_);
    auto client = start_client();
    const QStringList start = lines_until(*client, "[boot] first event-loop turn");
    ASSERT_TRUE(start.contains("[boot] application window ready")) << start.join('\n').toStdString();
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 30000).isEmpty());

    const QString ready = "[test-trace] main-window visible= true minimized= false warm-pool= ApiWarmPool "
                          "realtime= true watcher= started page= 0 takeover= none";
    EXPECT_EQ(ask_until(*client, "state", "[test-trace] main-window ", [&](const QString& l) { return l == ready; }),
              ready);
    const QJsonArray probes = standin_->requests("/api/app/rent/viewer", "GET");
    ASSERT_EQ(probes.size(), 1);
    EXPECT_EQ(orvane::test::StandIn::header(probes[0].toObject(), "Authorization"), "Bearer demo-token");
    EXPECT_EQ(standin_->count("/api/app/rent/takeoverAll"), 0);

    // The title bar's close: the choice, the tray tile preselected. On this
    // bare X server there is no tray and nothing could minimise the window:
    // the tile keeps it open, and it stays usable.
    client->write_line("close-main");
    const QString tray_tile =
        "[test-trace] read settingsCloseTray 0 visible= true enabled= true checked= true text= 保持窗口打开";
    EXPECT_EQ(read_until(*client, "settingsCloseTray 0", tray_tile), tray_tile);
    EXPECT_EQ(ask(*client, "click settingsCloseDone 0", "[test-trace] clicked "),
              "[test-trace] clicked settingsCloseDone 0");
    client->write_line("state");
    EXPECT_TRUE(client->wait_for_line("[test-trace] main-window ", 30000)
                    .startsWith("[test-trace] main-window visible= true minimized= false "));
    client->write_line("tray-restore");
    client->write_line("state");
    EXPECT_TRUE(client->wait_for_line("[test-trace] main-window ", 30000)
                    .startsWith("[test-trace] main-window visible= true minimized= false "));

    client->write_line("tray-quit");
    const QStringList end = lines_until(*client, "[test-trace] destroy single-instance control");
    EXPECT_EQ(client->wait_exit(30000), 0);
    const int main_gone = end.indexOf("[test-trace] application window destroyed");
    ASSERT_GE(main_gone, 0) << end.join('\n').toStdString();
    EXPECT_LT(main_gone, end.indexOf("[test-trace] destroy sign-in window"));
    EXPECT_TRUE(end.filter("[test-trace] delete application window").isEmpty());
    EXPECT_TRUE(orvane::platform::load_saved_session());
}

// The shell fills the main window: the wall on page 0 lists the demo
// account's devices, and the rail's "我的" entry builds and shows page 4.
TEST_F(MainWindowProcessTest, ShellSwitchesPagesFromTheRail)
{
    orvane::test::save_demo_session(*standin_);
    auto client = start_client();
    const QStringList start = lines_until(*client, "[boot] first event-loop turn");
    ASSERT_TRUE(start.contains("[boot] appShell ready")) << start.join('\n').toStdString();
    EXPECT_EQ(start.filter("[shell] page built lazily"), QStringList{"[shell] page built lazily page= 0"});

    const QString first_row = "[test-trace] read deviceListName 0 visible= true enabled= true checked= false text= 演示一号";
    EXPECT_EQ(read_until(*client, "deviceListName 0", first_row), first_row);
    EXPECT_TRUE(ask(*client, "read orvanePage 0", "[test-trace] read ")
                    .startsWith("[test-trace] read orvanePage 0 visible= true "));

    // The rail's entries from the top: 云手机, 购买续费, 云盘, 激活码, 授权, then 我的.
    EXPECT_EQ(ask(*client, "read navigationButton 5", "[test-trace] read "),
              "[test-trace] read navigationButton 5 visible= true enabled= true checked= false text= 我的");
    // The page is built during the click; the log line and the seam's reply
    // come out in either order.
    client->write_line("click navigationButton 5");
    QStringList click = lines_until(*client, "[test-trace] clicked ");
    EXPECT_EQ(click.last(), "[test-trace] clicked navigationButton 5");
    if (click.filter("[shell] page built lazily").isEmpty())
        click << client->wait_for_line("[shell] page built lazily", 30000);
    EXPECT_EQ(click.filter("[shell] page built lazily"), QStringList{"[shell] page built lazily page= 4"});
    EXPECT_TRUE(ask(*client, "state", "[test-trace] main-window ").contains(" page= 4 "));
    EXPECT_TRUE(ask(*client, "read settingsPage 0", "[test-trace] read ")
                    .startsWith("[test-trace] read settingsPage 0 visible= true "));
    EXPECT_TRUE(ask(*client, "read orvanePage 0", "[test-trace] read ")
                    .startsWith("[test-trace] read orvanePage 0 visible= false "));

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The status row names the system and the gauge thread's processor figure
// arrives; quitting from the tray lets that thread stop before the client
// ends.
TEST_F(MainWindowProcessTest, StatusRowGaugesAndQuitThroughTheGaugeThread)
{
    orvane::test::save_demo_session(*standin_);
    auto client = start_client();
    lines_until(*client, "[boot] first event-loop turn");

    const QString name = ask(*client, "read homeSystemName 0", "[test-trace] read ");
    const QString prefix = "[test-trace] read homeSystemName 0 visible= true enabled= true checked= false text= ";
    ASSERT_TRUE(name.startsWith(prefix)) << name.toStdString();
    EXPECT_FALSE(name.mid(prefix.size()).trimmed().isEmpty());

    // The first homeMetricValue is the processor's: "—" until the first
    // sample (2000 ms), then a percentage.
    const QString cpu = ask_until(*client, "read homeMetricValue 0", "[test-trace] read ",
                                  [](const QString& l) { return l.endsWith('%'); }, 4000);
    EXPECT_TRUE(QRegularExpression(" text= ([0-9]|[1-9][0-9]|100)%$").match(cpu).hasMatch()) << cpu.toStdString();

    client->write_line("tray-quit");
    const QStringList end = lines_until(*client, "[app] shutdown");
    EXPECT_EQ(client->wait_exit(30000), 0);
    const int requested = end.indexOf("[metrics] async shutdown requested");
    int completed = -1;
    for (int i = 0; i < end.size(); ++i) {
        if (end[i].startsWith("[metrics] async shutdown completed elapsed_ms= "))
            completed = i;
    }
    ASSERT_GE(requested, 0) << end.join(QLatin1Char(10)).toStdString();
    EXPECT_GT(completed, requested) << end.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(end.last(), "[app] shutdown");
}

// A saved session the service no longer knows: the probe meets 309, the
// main window goes, the login page shows why and the session is forgotten.
TEST_F(MainWindowProcessTest, AnUnknownTokenReturnsToTheLoginPage)
{
    orvane::platform::save_saved_session({"10001", "13800000000", "stale-token"});
    auto client = start_client();
    ASSERT_FALSE(client->wait_for_line("[app] cleared saved session", 60000).isEmpty());
    EXPECT_EQ(standin_->count("/api/app/rent/viewer", "GET"), 1);
    const QString result = orvane::test::read_widget_until(*client, "loginResult 0", [](const QString& l) {
        return l.endsWith("登录已过期，请重新登录。") && orvane::test::is_visible(l);
    });
    EXPECT_EQ(result, "[test-trace] read loginResult 0 visible= true enabled= true checked= false text= "
                      "登录已过期，请重新登录。");
    const QString state = ask(*client, "state", "[test-trace] sign-in ");
    EXPECT_TRUE(state.startsWith("[test-trace] sign-in visible= true minimized= false opacity= 1 windows= signInWindow "))
        << state.toStdString();
    EXPECT_FALSE(orvane::platform::load_saved_session());
    client->write_line("close-sign-in");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The settings page of the running client: the rail's "我的" shows the
// signed-in account masked, and the close row tells what an earlier run chose.
TEST_F(MainWindowProcessTest, SettingsPageShowsTheAccountAndTheEarlierCloseChoice)
{
    orvane::test::save_demo_session(*standin_);
    {
        auto client = start_client();
        ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
        client->write_line("close-main");
        const QString exit_tile =
            "[test-trace] read settingsCloseExit 0 visible= true enabled= true checked= false text= 退出应用";
        ASSERT_EQ(read_until(*client, "settingsCloseExit 0", exit_tile), exit_tile);
        ask(*client, "click settingsCloseExit 0", "[test-trace] clicked ");
        ask(*client, "click settingsCloseDone 0", "[test-trace] clicked ");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }

    auto client = orvane::test::start_seamed_client(*standin_, QStringLiteral("trace,control,dismiss-boxes"));
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    const int mine = rail_entry(*client, "我的");
    ASSERT_GE(mine, 0);
    EXPECT_EQ(ask(*client, QStringLiteral("click navigationButton %1").arg(mine), "[test-trace] clicked "),
              QStringLiteral("[test-trace] clicked navigationButton %1").arg(mine));
    const QString account =
        "[test-trace] read settingsAccountName 0 visible= true enabled= true checked= false text= 138****0000";
    EXPECT_EQ(read_until(*client, "settingsAccountName 0", account), account);
    EXPECT_EQ(ask(*client, "read settingsCloseHint 0", "[test-trace] read "),
              "[test-trace] read settingsCloseHint 0 visible= true enabled= true checked= false text= 当前：退出应用");

    // "退出登录" asks first; confirmed, the main window signs out and goes.
    client->write_line("click settingsSignOut 0");
    EXPECT_TRUE(client->wait_for_line("[test-box] ", 30000)
                    .startsWith("[test-box] title=退出登录 icon=other buttons=2 "));
    ASSERT_FALSE(client->wait_for_line("[app] cleared saved session", 30000).isEmpty());
    EXPECT_EQ(standin_->count("/api/app/clientUser/logout", "POST"), 1);
    EXPECT_FALSE(orvane::platform::load_saved_session());
    const QString state = ask_until(*client, "state", "[test-trace] sign-in ",
                                    [](const QString& l) { return l.contains("windows= signInWindow "); });
    EXPECT_TRUE(state.startsWith("[test-trace] sign-in visible= true ")) << state.toStdString();
    client->write_line("close-sign-in");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The cloud disk of the running client: the rail's "云盘" builds the page in
// the shell's host with the demo account's storage figures, ready to upload.
TEST_F(MainWindowProcessTest, CloudDiskPageShowsTheDemoStorage)
{
    orvane::test::save_demo_session(*standin_);
    auto client = start_client();
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    const int disk = rail_entry(*client, "云盘");
    ASSERT_GE(disk, 0);
    EXPECT_EQ(ask(*client, QStringLiteral("click navigationButton %1").arg(disk), "[test-trace] clicked "),
              QStringLiteral("[test-trace] clicked navigationButton %1").arg(disk));
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "),
              "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 page= shell target= 0");
    EXPECT_TRUE(ask(*client, "read cloudDiskPage 0", "[test-trace] read ")
                    .startsWith("[test-trace] read cloudDiskPage 0 visible= true "));

    // The demo account uses what its files add up to: about 61 MiB.
    const QString used = "[test-trace] read cloudDiskStorageText 0 visible= true enabled= true checked= false text= 0.06 GB";
    EXPECT_EQ(read_until(*client, "cloudDiskStorageText 0", used), used);
    EXPECT_EQ(ask(*client, "read cloudDiskStorageTotal 0", "[test-trace] read "),
              "[test-trace] read cloudDiskStorageTotal 0 visible= true enabled= true checked= false text= / 10.00 GB");
    const QString upload =
        "[test-trace] read cloudDiskUploadButton 0 visible= true enabled= true checked= false text= 上传文件";
    EXPECT_EQ(read_until(*client, "cloudDiskUploadButton 0", upload), upload);
    EXPECT_TRUE(ask(*client, "read cloudDiskLoadError 0", "[test-trace] read ")
                    .startsWith("[test-trace] read cloudDiskLoadError 0 visible= false "));
    const QJsonArray storage = standin_->requests("/api/app/clientUser/userInfo", "GET");
    ASSERT_FALSE(storage.isEmpty());
    EXPECT_EQ(orvane::test::StandIn::header(storage.last().toObject(), "Authorization"), "Bearer demo-token");

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
