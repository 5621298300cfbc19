// scripts/run --demo-update as a user drives it: the demo's release is
// installed, the updater restarts the client, the restarted client quits.
// The stand-in then still serves the restarted client's companions (the
// report publisher, the hang sampler) for their last posts, and none of them
// is left once scripts/run has returned.
#include "tests/support/child_process.h"
#include "tests/support/companions.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using orvane::test::ChildProcess;

// "program pid" of the companions working under `folder`; with `parent`,
// only those that process started.
QStringList companions_under(const QString& folder, qint64 parent = 0)
{
    QStringList found;
    for (const char* program : {"dorvish", "tamsel"}) {
        for (const qint64 pid : orvane::test::companion_pids(program, folder)) {
            if (parent != 0 && orvane::test::process_parent(pid) != parent)
                continue;
            found << QStringLiteral("%1 %2").arg(program).arg(pid);
        }
    }
    return found;
}

TEST(RunScriptUpdateTest, NoCompanionOutlivesTheRunAfterTheUpdateRestart)
{
    if (qgetenv("DISPLAY").isEmpty())
        GTEST_SKIP() << "needs an X server";
    orvane::test::IsolatedEnvironment env;

    // The programs scripts/run starts, in a folder of their own (the update
    // adds its file there). The test build stands in for the client, so the
    // client the updater restarts takes this test's commands too.
    QTemporaryDir build;
    const QString bin = build.filePath("bin");
    QProcess copy;
    copy.start("cp", {"-a", orvane::test::bin_path("."), bin});
    ASSERT_TRUE(copy.waitForFinished(120000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();
    // Without the file the release adds, which a demo update run from the
    // build folder leaves there.
    QFile::remove(bin + "/release-notes-2.0.5.txt");
    ASSERT_TRUE(QFile::remove(bin + "/quillmoor"));
    ASSERT_TRUE(QFile::copy(bin + "/quillmoor-test", bin + "/quillmoor"));

    // A session saved on an earlier run of the demo, kept in the demo's
    // state where scripts/run keeps it.
    {
        orvane::test::StandIn earlier({"--demo", "--state-dir", env.data_home() + "/tarvossa-demo"});
        ASSERT_TRUE(earlier.started());
        orvane::test::save_demo_session(earlier);
    }

    QProcessEnvironment run_env = QProcessEnvironment::systemEnvironment();
    run_env.insert("ORVANE_BUILD_DIR", build.path());
    run_env.insert("ORVANE_RUN_BUILT", "1");
    run_env.insert("ORVANE_TEST_SEAMS", "trace,control");
    ChildProcess run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", orvane::test::source_path("scripts/run"),
                                 "--demo-update"},
                     run_env);
    ASSERT_TRUE(run.started());
    ASSERT_FALSE(run.wait_for_line("[update] downloaded version= 2.0.5 ", 120000).isEmpty()) << run.exit_report().toStdString();
    ASSERT_FALSE(orvane::test::ask(run, "click updateIndicator 0", "[test-trace] clicked").isEmpty());
    ASSERT_FALSE(orvane::test::ask(run, "click updateReadySubmit 0", "[update] updater started").isEmpty())
        << run.exit_report().toStdString();

    // The updater installs the release and starts the new client, whose
    // first frame commits the update.
    const QString log_path = env.data_home() + "/Tarvossa/Tarvossa/logs/update.log";
    QString log;
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            QFile file(log_path);
            log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            return log.contains(" [updater] 更新完成") || log.contains(" [updater] 更新未完成");
        },
        180000))
        << log.toStdString() << run.exit_report().toStdString();
    ASSERT_TRUE(log.contains(" [updater] 更新完成 version=2.0.5")) << log.toStdString();
    EXPECT_TRUE(QFile::exists(bin + "/release-notes-2.0.5.txt"));
    const QRegularExpressionMatch started = QRegularExpression(" \\[updater\\] new-client start=ok pid=(\\d+)").match(log);
    ASSERT_TRUE(started.hasMatch()) << log.toStdString();
    const qint64 restarted = started.captured(1).toLongLong();
    ASSERT_TRUE(orvane::test::process_running(restarted));
    // It has started its own companions.
    ASSERT_TRUE(orvane::test::wait_until([&] { return !companions_under(env.root(), restarted).isEmpty(); }, 60000))
        << run.exit_report().toStdString();

    // The restarted client quits through its tray as a user would; scripts/run
    // returns once it and its companions are done.
    run.write_line("tray-quit");
    EXPECT_EQ(run.wait_exit(120000), 0) << run.exit_report().toStdString();
    EXPECT_FALSE(orvane::test::process_running(restarted));

    QStringList left;
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            left = companions_under(env.root());
            return left.isEmpty();
        },
        20000))
        << left.join(", ").toStdString() << "\n"
        << run.exit_report().toStdString();
}

}  // namespace
