// The running client redeems a demo activation code from the shell's
// "激活码" page and the wall lists the device it bought.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

// Index of the wall's name label showing `name`, or -1 once the labels run out.
int wall_row_named(ChildProcess& client, const QString& name)
{
    // The loop needs no upper bound because asking for an index past the last label gets a reply
    // that does not start with "[test-trace] read ", and that ends the search. An empty reply ends
    // it the same way, so -1 can also mean that the wall shows no labels yet.
    for (int i = 0;; ++i) {
        // The reply is matched by "[test-trace] " alone so that the answer for a missing widget is
        // accepted too; waiting for "read " would miss it.
        const QString read = ask(client, QStringLiteral("read deviceListName %1").arg(i), "[test-trace] ");
        if (!read.startsWith("[test-trace] read "))
            return -1;
        // The text is the last field, so comparing the end together with " text= " matches the
        // whole name and not just its tail.
        if (read.endsWith(" text= " + name))
            return i;
    }
}

TEST(ActivationProcessTest, DemoCodeFromTheRailAddsADeviceToTheWall)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));
    const QString first_row = "[test-trace] read deviceListName 0 visible= true enabled= true checked= false text= 演示一号";
    EXPECT_EQ(orvane::test::ask_until(*client, "read deviceListName 0", "[test-trace] ",
                                      [&](const QString& read) { return read == first_row; }),
              first_row);
    // Checked only after the first device has shown up, since an empty wall would give -1 as well.
    EXPECT_EQ(wall_row_named(*client, "演示新机201"), -1);

    // The rail's fourth entry builds page 5, which loads the devices.
    EXPECT_EQ(ask(*client, "read navigationButton 3", "[test-trace] read "),
              "[test-trace] read navigationButton 3 visible= true enabled= true checked= false text= 激活码");
    client->write_line("click navigationButton 3");
    // The lines before the click's reply are kept, which proves that the page was built during
    // this click and exactly once.
    const QStringList click = lines_until(*client, "[test-trace] clicked ");
    EXPECT_EQ(click.filter("[shell] page built lazily"), QStringList{"[shell] page built lazily page= 5"});
    EXPECT_FALSE(client->wait_for_line("[activation] devices-ready count= ", 30000).isEmpty());
    EXPECT_TRUE(ask(*client, "state", "[test-trace] main-window ").contains(" page= 5 "));

    EXPECT_EQ(ask(*client, "type activationInput 0 DEMO-NEW-0001", "[test-trace] "),
              "[test-trace] typed activationInput 0");
    client->write_line("click activationConfirm 0");
    // Collects everything up to the batch's summary, because the row's own line is printed before
    // it and is checked below.
    const QStringList run = lines_until(*client, "[activation] batch-finished ");
    ASSERT_FALSE(run.isEmpty());
    EXPECT_EQ(run.last(), "[activation] batch-finished total= 1 success= 1 already= 0 failed= 0 metadata_errors= 0")
        << run.join('\n').toStdString();
    EXPECT_EQ(run.filter("[activation] row-ready "),
              QStringList{"[activation] row-ready index= 1 success= true metadata_errors= 0"});

    // What the user sees: the summary, the overlay's title and figures.
    EXPECT_EQ(ask(*client, "read activationStatus 0", "[test-trace] read "),
              "[test-trace] read activationStatus 0 visible= true enabled= true checked= false text= 激活完成，成功 1 个");
    EXPECT_EQ(ask(*client, "read activationResultTitle 0", "[test-trace] read "),
              "[test-trace] read activationResultTitle 0 visible= true enabled= true checked= false text= 激活结果");
    EXPECT_TRUE(ask(*client, "read activationResultStatValue 1", "[test-trace] read ").endsWith(" text= 1"));

    // The activated handler reloads the wall, which now lists the new device.
    int row = -1;
    // Each pass searches again from label 0, as the reload may replace the list at any moment. On
    // timeout row stays -1 and the check below fails.
    for (QDeadlineTimer deadline(30000); row < 0 && !deadline.hasExpired();)
        row = wall_row_named(*client, "演示新机201");
    EXPECT_GE(row, 0);
    const QJsonArray redeemed = demo.standin.requests("/api/app/activateCode/activate", "POST");
    // One click must redeem the code once. The assertion also guards the access to element 0
    // below.
    ASSERT_EQ(redeemed.size(), 1);
    EXPECT_EQ(redeemed[0].toObject().value("json").toObject().value("activate_code").toString(), "DEMO-NEW-0001");

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
