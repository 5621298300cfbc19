// The test programs' watchdog: a program still running shortly before
// ctest's timeout names its test and shows every thread's stack.
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;
using orvane::test::test_bin_path;
using orvane::test::wait_until;

namespace {

// Run only by the test below, in a child program: a test that never ends.
TEST(WatchdogProbe, DISABLED_Hangs)
{
    for (;;)
        QThread::sleep(1);
}

TEST(TestWatchdog, NamesTheHangingTestAndShowsItsStackBeforeTheTimeout)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_TEST_TIMEOUT", "12");  // the report comes at 2 s
    ChildProcess child(test_bin_path("support_tests"),
                       {"--gtest_filter=WatchdogProbe.DISABLED_Hangs", "--gtest_also_run_disabled_tests"}, env);
    ASSERT_TRUE(child.started());
    QString report;
    ASSERT_TRUE(wait_until(
        [&] {
            report += child.all_stderr();
            return report.contains("[test-watchdog] end of the stacks");
        },
        90000))
        << child.exit_report().toStdString() << "\n" << report.toStdString();
    EXPECT_TRUE(report.contains("[test-watchdog] still running after 2 s (ctest ends the test at 12 s), in test "
                                "WatchdogProbe.DISABLED_Hangs; every thread's stack:"))
        << report.toStdString();
    // The main thread's stack, down to the waiting test.
    EXPECT_TRUE(report.contains("WatchdogProbe_DISABLED_Hangs_Test::TestBody")) << report.toStdString();
    // The report leaves the program running: ctest ends it.
    EXPECT_EQ(child.process().state(), QProcess::Running);
    child.kill();
}

}  // namespace
