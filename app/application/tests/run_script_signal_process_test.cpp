// scripts/run stopped as its terminal stops it: a Ctrl-C (once or twice), the
// terminal closing or a process manager's SIGTERM signals the whole
// foreground process group, scripts/run and what it started there. The
// client, its companions, the stand-in and the Xvfb server of the run all
// end, and the stand-in serves until the report publisher has delivered what
// the client left; a publisher that cannot deliver is ended once the bound
// for it runs out.
#include "app/platform/diagnostic_journal.h"
#include "tests/support/child_process.h"
#include "tests/support/companions.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

using orvane::test::ChildProcess;

struct TerminalStop {
    const char* name;
    int signal;
    // Once more after the client has ended, while scripts/run stops the
    // rest, as an impatient user presses Ctrl-C again.
    bool twice;
    // Without a display, on an Xvfb server that scripts/run starts; else on
    // the test's display.
    bool own_display;
};

void PrintTo(const TerminalStop& stop, std::ostream* out) { *out << stop.name; }

// Every file under the diagnostics folder: once its publisher has delivered
// all of a run's reports it clears the run's folder away.
QStringList files_under(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// scripts/run started as an interactive shell starts a foreground job, the
// client on its sign-in page with its report publisher and hang sampler up,
// and an event in the client's journal for the publisher to deliver once the
// client has ended (while the client runs it posts at the earliest 10 s
// after its start).
class RunScriptStop : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const QString& process : orvane::test::processes_with_environment(mark_))
            ::kill(static_cast<pid_t>(process.section(' ', 1).toLongLong()), SIGKILL);
    }

    // Without own_display on the test's display, else on an Xvfb server that
    // scripts/run starts.
    void start_run(bool own_display)
    {
        QProcessEnvironment run_env = QProcessEnvironment::systemEnvironment();
        run_env.insert("ORVANE_BUILD_DIR", QDir(orvane::test::bin_path(".")).absoluteFilePath(".."));
        run_env.insert("ORVANE_RUN_BUILT", "1");
        run_env.insert(QString::fromLatin1(mark_.left(mark_.indexOf('='))),
                       QString::fromLatin1(mark_.mid(mark_.indexOf('=') + 1)));
        QStringList programs{"quillmoor", "dorvish", "tamsel", "python3"};
        if (own_display) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                run_env.remove(name);
            programs << "Xvfb";
        } else if (qgetenv("DISPLAY").isEmpty()) {
            GTEST_SKIP() << "needs an X server";
        }
        run_ = std::make_unique<ChildProcess>(
            "/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" 2>&1", orvane::test::source_path("scripts/run")}, run_env,
            ChildProcess::Start::ForegroundJob);
        ASSERT_TRUE(run_->started());
        ASSERT_FALSE(run_->wait_for_line("[hang] sampler ready", 120000).isEmpty()) << run_->exit_report().toStdString();
        ASSERT_TRUE(orvane::test::wait_until(
            [&] {
                running_ = marked();
                return std::all_of(programs.begin(), programs.end(), [&](const QString& program) {
                    return !running_.filter(QRegularExpression(QStringLiteral("^%1 ").arg(program))).isEmpty();
                });
            },
            30000))
            << running_.join(", ").toStdString();

        const QStringList run_folders = QDir(diagnostics_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(run_folders.size(), 1) << run_folders.join(", ").toStdString();
        ASSERT_TRUE(
            orvane::platform::open_diagnostic_journal(diagnostics_ + "/" + run_folders.first(), run_folders.first()));
        ASSERT_TRUE(orvane::platform::submit_diagnostic_event(
            QJsonObject{{"category", "ui_runtime"}, {"error_text", "left for the publisher by the test"}}));
    }

    // "program pid" of every live process of the run: each inherits the
    // mark, whatever becomes of its parent.
    QStringList marked() const { return orvane::test::processes_with_environment(mark_); }

    // Nothing of the run left within 20 s.
    void expect_nothing_left()
    {
        QStringList left;
        EXPECT_TRUE(orvane::test::wait_until(
            [&] {
                left = marked();
                return left.isEmpty();
            },
            20000))
            << "left: " << left.join(", ").toStdString() << "\nbefore the signal: " << running_.join(", ").toStdString()
            << "\n"
            << run_->exit_report().toStdString();
    }

    orvane::test::IsolatedEnvironment env_;
    const QByteArray mark_ = "ORVANE_RUN_SIGNAL_TEST=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QString diagnostics_ = env_.data_home() + "/Tarvossa/Tarvossa/logs/diagnostics";
    std::unique_ptr<ChildProcess> run_;
    QStringList running_;  // as the run was signalled
};

class RunScriptSignalTest : public RunScriptStop, public ::testing::WithParamInterface<TerminalStop> {};

TEST_P(RunScriptSignalTest, NothingOfTheRunOutlivesIt)
{
    start_run(GetParam().own_display);
    if (HasFatalFailure() || IsSkipped())
        return;

    QElapsedTimer since_signal;
    since_signal.start();
    ASSERT_TRUE(run_->signal_group(GetParam().signal));
    if (GetParam().twice) {
        QStringList now;
        ASSERT_TRUE(orvane::test::wait_until(
            [&] {
                now = marked();
                return now.filter(QRegularExpression("^quillmoor ")).isEmpty();
            },
            15000))
            << now.join(", ").toStdString();
        ASSERT_TRUE(run_->signal_group(GetParam().signal)) << "scripts/run had already returned";
    }
    EXPECT_EQ(run_->wait_exit(120000), 128 + GetParam().signal) << run_->exit_report().toStdString();
    fprintf(stderr, "[run-script-signal] %s: scripts/run returned %lld ms after the first signal\n", GetParam().name,
            static_cast<long long>(since_signal.elapsed()));

    // The companions ended on their own, the publisher having delivered the
    // event: the stand-in still served them.
    EXPECT_FALSE(run_->exit_report(400).contains("still runs after 15 s")) << run_->exit_report().toStdString();
    EXPECT_EQ(files_under(diagnostics_), QStringList());
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(TerminalStops, RunScriptSignalTest,
                         ::testing::Values(TerminalStop{"CtrlC", SIGINT, false, false},
                                           TerminalStop{"CtrlCTwice", SIGINT, true, false},
                                           TerminalStop{"TerminalClosed", SIGHUP, false, false},
                                           TerminalStop{"GroupTerminated", SIGTERM, false, false},
                                           TerminalStop{"CtrlCOnItsOwnXvfb", SIGINT, false, true}),
                         [](const ::testing::TestParamInfo<TerminalStop>& info) { return info.param.name; });

// A service that does not answer: the publisher still posting when the
// bound runs out is ended, which leaves the event pending for the next
// publisher of its folder.
TEST_F(RunScriptStop, APublisherThatCannotDeliverIsEndedAfterTheBound)
{
    start_run(false);
    if (HasFatalFailure() || IsSkipped())
        return;
    const QStringList standin = running_.filter(QRegularExpression("^python3 "));
    ASSERT_EQ(standin.size(), 1) << running_.join(", ").toStdString();
    const pid_t standin_pid = static_cast<pid_t>(standin.first().section(' ', 1).toLongLong());
    ASSERT_EQ(::kill(standin_pid, SIGSTOP), 0);

    ASSERT_TRUE(run_->signal_group(SIGINT));
    const QString bound = run_->wait_for_line("scripts/run: a companion of the client still runs after 15 s", 60000);
    // The stand-in answers again only once the publisher has been ended, so
    // that it ends on its own.
    ::kill(standin_pid, SIGCONT);
    ASSERT_FALSE(bound.isEmpty()) << run_->exit_report().toStdString();
    EXPECT_EQ(run_->wait_exit(120000), 128 + SIGINT) << run_->exit_report().toStdString();
    EXPECT_FALSE(files_under(diagnostics_).filter(QRegularExpression("/runtime-events-v1\\.data$|\\.record$")).isEmpty())
        << files_under(diagnostics_).join(", ").toStdString();
    expect_nothing_left();
}

}  // namespace
