// The running client's road to the cloud-disk window: a saved session opens
// the main window, the test build opens demo device 101 in its control
// window, and that window's "云盘" opens the main window's cloud disk for
// the device in a window of its own.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

// Asks "cloud-disk" until the answer starts with `wanted` (or 30 s pass);
// the last answer.
QString cloud_disk_until(ChildProcess& client, const QString& wanted)
{
    QString answer;
    for (QDeadlineTimer deadline(30000); !answer.startsWith(wanted) && !deadline.hasExpired();)
        answer = ask(client, "cloud-disk", "[test-trace] cloud-disk ");
    return answer;
}

TEST(CloudDiskProcess, TheControlWindowOpensOneCloudDiskWindowForItsDevice)
{
    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin({"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::platform::save_saved_session({"10001", "13800000000", "demo-token"});
    standin.set_data(QJsonObject{{"tokens", QJsonObject{{"demo-token", "10001"}}}});
    QProcessEnvironment extra;
    extra.insert("ORVANE_TEST_ACCOUNT", "13800000000:demo1234");
    extra.insert("ORVANE_RTC_LOOPBACK", "1");
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {"--open-device", "101"}, extra);
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    ASSERT_FALSE(client->wait_for_line("[test-control] control window opened rent= 101", 60000).isEmpty());
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "),
              "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 page= none target= 0");

    // "云盘" in the control window: the window shows the shell's page, told
    // to push to the device's phone id (5101 for demo device 101).
    EXPECT_EQ(ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked "),
              "[test-trace] clicked controlCloudDiskButton 0");
    const QString open =
        cloud_disk_until(*client, "[test-trace] cloud-disk windows= 1 visible= true compact= false height= ");
    EXPECT_TRUE(open.startsWith("[test-trace] cloud-disk windows= 1 visible= true compact= false height= "))
        << open.toStdString();
    EXPECT_TRUE(open.endsWith(" page= window target= 5101")) << open.toStdString();
    const QString state = ask(*client, "state", "[test-trace] sign-in ");
    EXPECT_TRUE(state.contains("cloudDiskWindow,cloudDiskWindowShadow,")) << state.toStdString();
    EXPECT_TRUE(state.contains(" active= cloudDiskWindow ")) << state.toStdString();

    // Again: the same window, no second one.
    ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked ");
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "), open);

    // Down to its title bar and back.
    ask(*client, "click cloudDiskWindowMinimize 0", "[test-trace] clicked ");
    const QString compact = ask(*client, "cloud-disk", "[test-trace] cloud-disk ");
    EXPECT_TRUE(compact.startsWith("[test-trace] cloud-disk windows= 1 visible= true compact= true height= "))
        << compact.toStdString();
    EXPECT_LT(compact.section("height= ", 1).section(' ', 0, 0).toInt(), 80) << compact.toStdString();
    ask(*client, "click cloudDiskWindowMinimize 0", "[test-trace] clicked ");
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "), open);

    // Closed: the page is back in the shell and pushes nowhere in particular.
    ask(*client, "click cloudDiskWindowClose 0", "[test-trace] clicked ");
    EXPECT_EQ(cloud_disk_until(*client, "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 "
                                        "page= shell target= 0"),
              "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 page= shell target= 0");

    // Opened again, the tray's quit closes it with the main window.
    ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked ");
    EXPECT_EQ(cloud_disk_until(*client, open), open);
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
