// The updater program itself: its modes and exit codes, the update run with
// fake clients as separate processes, its log, its failure box and what it
// leaves in the install folder.
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"
#include "updater/transaction_journal.h"
#include "updater/tests/updater_run_fixture.h"
#include "tests/support/file_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {
namespace {

::testing::Environment* const kFolders = orvane::test::add_file_environment(__FILE__, new IsolatedSuite);

// A value that is no array gives an empty list, so callers check the size before they index it.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

// Shows at a glance which clients ran and in what order: "new" then "old" is a rollback, and an
// empty list means that none was started.
QStringList roles(const UpdaterRunFixture& fixture)
{
    QStringList list;
    for (const QJsonObject& client : started_clients(fixture))
        list << client.value(QStringLiteral("role")).toString();
    return list;
}

// Starts from an empty set, not from the system environment, so it holds just the variables a test
// names.
QProcessEnvironment env(std::initializer_list<std::pair<QString, QString>> values)
{
    QProcessEnvironment e;
    for (const auto& [name, value] : values)
        e.insert(name, value);
    return e;
}

// A file that is missing or can't be opened reads as empty text. This lets a wait poll a trace
// that has not been written yet.
QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Messages in the log that start with one of these, in log order.
QStringList picked(const QStringList& messages, const QStringList& starts)
{
    QStringList out;
    for (const QString& message : messages) {
        for (const QString& start : starts) {
            if (message.startsWith(start)) {
                out << message;
                // One match is enough; going on would add a message twice when two of the starts
                // fit it.
                break;
            }
        }
    }
    return out;
}

// Gives each test one fresh install in its own folder. Tests that run a table of cases build a
// further fixture per case and have to end its clients themselves.
class UpdaterProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built here and not in a constructor, because ASSERT_TRUE returns from the function and
        // that is not allowed in a constructor.
        fixture_ = std::make_unique<UpdaterRunFixture>(dir_.path());
        ASSERT_TRUE(fixture_->ready);
    }
    // Runs after a failed assertion too, so clients started as separate processes do not outlive
    // the test.
    void TearDown() override { kill_started_clients(*fixture_); }

    UpdaterRunFixture& f() { return *fixture_; }

    // Declared before the fixture and therefore destroyed after it: the folder exists for as long
    // as the fixture does.
    QTemporaryDir dir_;
    std::unique_ptr<UpdaterRunFixture> fixture_;
};

TEST_F(UpdaterProgramTest, ModesAndCommandLines)
{
    const QString fennrow = bin_path(QStringLiteral("fennrow"));
    const QString log = f().logs + QStringLiteral("/update.log");
    // An exit_code of -1 stands for "0 or 1", for the mode whose result is not fixed here.
    struct Case {
        const char* name;
        QStringList arguments;
        int exit_code;
        QStringList logged;
    };
    // Brand migration takes exactly three arguments; with a fourth the line is read as an update,
    // which then lacks its pending record and ends with 2. A switch at the end without a value
    // counts as not given. The refused command lines write nothing to the log.
    const QList<Case> cases = {
        {"brand migration", {"--migrate-brand", "--install", f().install}, -1, {}},
        {"a fourth argument is update mode", {"--migrate-brand", "--install", f().install, "x"}, 2, {}},
        {"recovery with nothing to settle",
         {"--recover-only", f().update_folder, "--install", f().install},
         0,
         {"辅助进程已退出，检查当前安装目录的遗留更新事务"}},
        {"no pending record", {"--install", f().install, "--ready-event", "Local\\E"}, 2, {}},
        {"no install folder", {"--pending", f().pending, "--ready-event", "Local\\E"}, 2, {}},
        {"no restart event", {"--pending", f().pending, "--install", f().install}, 2, {}},
        {"a trailing switch without value", {"--pending", f().pending, "--install", f().install, "--ready-event"}, 2, {}},
    };
    for (const Case& c : cases) {
        // The log is removed before each case, so the comparison below sees the lines of this run
        // alone.
        QFile::remove(log);
        ChildProcess child(fennrow, c.arguments);
        const int code = child.wait_exit(30000);
        if (c.exit_code < 0)
            EXPECT_TRUE(code == 0 || code == 1) << c.name << " " << code;
        else
            EXPECT_EQ(code, c.exit_code) << c.name;
        EXPECT_EQ(log_messages(f()), c.logged) << c.name;
    }
    // Checked once after all cases: none of these runs may have changed the install folder.
    EXPECT_EQ(test::tree_difference(f().old_tree(), snapshot_tree(f().install)), QString());
}

TEST_F(UpdaterProgramTest, RecoveryRefusesAJournalOfAnotherInstall)
{
    const QString journal = update::transaction_journal_path(f().update_folder, f().install);
    // The journal lies where this install's journal belongs but names another folder inside.
    // Recovery must compare the two before it acts on the record.
    ASSERT_TRUE(update::write_transaction_journal(journal, dir_.path() + QStringLiteral("/elsewhere"), {}));
    EXPECT_EQ(run_recovery(f()), 1);
    EXPECT_EQ(log_messages(f()),
              (QStringList{"辅助进程已退出，检查当前安装目录的遗留更新事务",
                           "遗留更新事务未完成：更新恢复记录的安装目录不符：" + journal + "；保留更新包与恢复记录"}));
    // A refused journal stays on disk, as the logged message promises.
    EXPECT_TRUE(QFile::exists(journal));
}

TEST_F(UpdaterProgramTest, AnUpdateReplacesTheFilesAndStartsTheNewClient)
{
    // The new client signals at once; the worker still watches it for a
    // while, so the splash has faded before the commit.
    UpdaterRun run(f(), update_arguments(f()),
                   env({{"ORVANE_UPDATER_WAITS", "old=20000,pause=0,watch=3000,frame=20000"}}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0);

    const QStringList trace = read_text(f().trace).split('\n');
    const QStringList first_frame = trace.filter(QRegularExpression("^first frame "));
    ASSERT_EQ(first_frame.size(), 1) << trace.join(QLatin1Char(10)).toStdString();
    // The splash must have painted at least once and be visible when its first frame is reported,
    // with both version numbers in its text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^first frame updateSplash text= v2\\.0\\.4 → v2\\.0\\.5 "
                                                  "paints= [1-9]\\d* visible= true$"))
                    .match(first_frame[0])
                    .hasMatch())
        << first_frame[0].toStdString();
    EXPECT_EQ(run.launcher_lines(), QStringList{"restart signalled"});

    const QStringList messages = log_messages(f());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.filter(QRegularExpression("^BAD: ")), QStringList{});
    const QList<QJsonObject> clients = started_clients(f());
    ASSERT_EQ(clients.size(), 1);
    // JSON numbers are doubles, which hold a process id exactly.
    const qint64 new_pid = qint64(clients[0]["pid"].toDouble());
    EXPECT_TRUE(messages.contains(QStringLiteral("new-client start=ok pid=%1").arg(new_pid)));
    // Process ids differ from run to run and become N, so the whole sequence can be compared. It
    // fixes the order: the splash is up before the old client is told to quit, the fade-out ends
    // before the commit is reported, and the reports are resumed in between.
    EXPECT_EQ(picked(messages, {"重启动画首帧已呈现", "开始更新", "new-client", "更新完成", "重启动画淡出完成",
                                 "resume-reports"})
                  .replaceInStrings(QRegularExpression("pid=\\d+$"), "pid=N"),
              (QStringList{"重启动画首帧已呈现，通知旧客户端退出",
                           "开始更新 version=2.0.5 pending=" + f().pending + " install=" + f().install,
                           "new-client start=ok pid=N", "重启动画淡出完成", "resume-reports start=ok pid=N",
                           "更新完成 version=2.0.5"}))
        << messages.join('\n').toStdString();

    EXPECT_EQ(clients[0]["role"].toString(), "new");
    EXPECT_EQ(clients[0]["cwd"].toString(), f().install);
    const QStringList args = strings(clients[0]["args"]);
    // The size is asserted first because the next lines index the list.
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], "--update-ready-event");
    EXPECT_TRUE(QRegularExpression("^Local\\\\OrvaneClientReady-[0-9a-f-]{36}$").match(args[1]).hasMatch()) << args[1].toStdString();

    EXPECT_EQ(tree_difference(f().new_tree(), snapshot_tree(f().install)), QString());
    // After a commit no journal or backup may remain, and the pending record and the package are
    // gone as well.
    EXPECT_EQ(leftovers(f().root), QStringList{});
    EXPECT_FALSE(QFile::exists(f().pending));
    EXPECT_FALSE(QFile::exists(f().archive));
    // The unpack folder is named after the user id and the updater's own process id, so the path
    // can be worked out from the run.
    EXPECT_FALSE(QFileInfo::exists(f().temp + QStringLiteral("/orvane-update-%1/%2").arg(::geteuid()).arg(run.pid())));
    // The publisher is a process of its own and may write its arguments after the updater has
    // ended, hence the wait.
    EXPECT_TRUE(wait_until([&] { return QFile::exists(f().publisher_args); }, 30000));
    EXPECT_EQ(read_text(f().publisher_args), "--resume-pending\n" + f().logs + "/diagnostics\n");
}

TEST_F(UpdaterProgramTest, AWorkerDoneFirstWaitsForTheFadeOut)
{
    // Turns the usual order round: the worker ends while the splash is still there. The updater
    // may exit only once the fade-out is done, so that message has to come last.
    UpdaterRun run(f(), update_arguments(f()), env({{"ORVANE_UPDATER_FADE_AFTER_WORKER", "1"}}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 0);
    const QStringList messages = log_messages(f());
    EXPECT_EQ(picked(messages, {"更新完成", "重启动画淡出完成"}),
              (QStringList{"更新完成 version=2.0.5", "重启动画淡出完成"}));
    EXPECT_EQ(messages.last(), "重启动画淡出完成");
    EXPECT_EQ(tree_difference(f().new_tree(), snapshot_tree(f().install)), QString());
}

// How the run treats the old client: the wait, and what it starts.
TEST_F(UpdaterProgramTest, TheOldClientWait)
{
    QProcess gone;
    gone.start("/bin/true", QStringList());
    ASSERT_TRUE(gone.waitForStarted(10000));
    // Read while the process object still has the id; after the process has finished, processId()
    // returns 0.
    const QString vanished = QString::number(gone.processId());
    // Waiting also reaps the child, so its pid belongs to no process any more, not even a zombie.
    ASSERT_TRUE(gone.waitForFinished(10000));

    struct Case {
        const char* name;
        QString pid;
        int exit_code;
        QString expected_line;
    };
    // A pid that can't be read and one whose process is gone both count as an old client that has
    // quit, and the update goes on. The last case has to run out of time: the launcher lives for
    // 20000 ms against a wait of old=1500.
    const QList<Case> cases = {
        {"a pid that is no number", "abc", 0, "更新完成 version=2.0.5"},
        {"a vanished pid", vanished, 0, "更新完成 version=2.0.5"},
        {"an old client that stays", "{pid}", 1, "等待旧客户端退出失败，更新未开始"},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        QStringList arguments = update_arguments(fixture);
        // The value follows its switch in the list, so it is replaced by position.
        arguments[arguments.indexOf("--pid") + 1] = c.pid;
        // The launcher stays: only the pid given tells the updater to wait.
        UpdaterRun run(fixture, arguments,
                       env({{"ORVANE_FAKE_LAUNCHER", "stubborn"}, {"ORVANE_FAKE_LIFE_MS", "20000"},
                            {"ORVANE_UPDATER_WAITS", "old=1500,pause=0,watch=1000,frame=20000"}}));
        ASSERT_TRUE(run.started()) << c.name;
        EXPECT_EQ(run.wait(), c.exit_code) << c.name;
        const QStringList messages = log_messages(fixture);
        EXPECT_TRUE(messages.contains(c.expected_line)) << c.name << "\n" << messages.join('\n').toStdString();
        // When the wait fails, the update has not begun: no client is started, and the folder is
        // as before.
        if (c.exit_code != 0) {
            EXPECT_EQ(roles(fixture), QStringList{}) << c.name;
            EXPECT_EQ(tree_difference(fixture.old_tree(), snapshot_tree(fixture.install)), QString()) << c.name;
        }
        // TearDown covers only the shared fixture, so the clients of this one are ended here.
        kill_started_clients(fixture);
    }
}

// Failures that put the old version back and start it again.
TEST_F(UpdaterProgramTest, FailuresRestartTheOldClient)
{
    // prepare spoils one thing before the updater starts. failure is only the beginning of the
    // message, since some messages go on with a path or numbers.
    struct Case {
        const char* name;
        std::function<void(UpdaterRunFixture&)> prepare;
        QString failure;
    };
    // The cases also show the order of the checks. The four-byte package has the wrong size too,
    // yet its magic is reported, and the record with version 2.0.6 has no size or digest, yet the
    // version is reported. So header and version are judged before size and digest. A record that
    // is missing and one that is no JSON both end as a package that can't be opened.
    const QList<Case> cases = {
        {"manifest version differs",
         [](UpdaterRunFixture& fx) { fx.write_pending({{"version", "2.0.6"}, {"archive", fx.archive}}); },
         "更新失败：更新包版本与记录不符"},
        {"no pending record", [](UpdaterRunFixture& fx) { QFile::remove(fx.pending); }, "更新失败：无法打开更新包："},
        {"a pending record that is no JSON",
         [](UpdaterRunFixture& fx) {
             QFile out(fx.pending);
             out.open(QIODevice::WriteOnly | QIODevice::Truncate);
             out.write("{not json");
         },
         "更新失败：无法打开更新包："},
        {"a damaged package",
         [](UpdaterRunFixture& fx) {
             QFile out(fx.archive);
             out.open(QIODevice::WriteOnly | QIODevice::Truncate);
             out.write("VKPX");
         },
         "更新失败：更新包标识不正确"},
        // Checked against the record before anything is unpacked: the last
        // block's stream is damaged, its header and manifest are not.
        {"a package whose bytes differ from the record",
         [](UpdaterRunFixture& fx) {
             QFile out(fx.archive);
             out.open(QIODevice::ReadWrite);
             out.seek(out.size() - 1);
             const char last = out.read(1).at(0);
             // Reading the byte moved the position to the end. Without going back, the changed
             // byte would be appended and the size check would answer instead of the digest check.
             out.seek(out.size() - 1);
             out.write(QByteArray(1, char(last ^ 0x5a)));
         },
         "更新失败：更新包校验值与记录不符"},
        {"a package cut short", [](UpdaterRunFixture& fx) { QFile::resize(fx.archive, QFileInfo(fx.archive).size() - 7); },
         "更新失败：更新包大小与记录不符："},
        {"a record without size or digest",
         [](UpdaterRunFixture& fx) { fx.write_pending({{"version", "2.0.5"}, {"archive", fx.archive}}); },
         "更新失败：更新包大小与记录不符："},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        c.prepare(fixture);
        UpdaterRun run(fixture, update_arguments(fixture));
        ASSERT_TRUE(run.started()) << c.name;
        EXPECT_EQ(run.wait(), 1) << c.name;
        const QStringList messages = log_messages(fixture);
        const QStringList shown = messages.filter(QRegularExpression("^更新未完成，显示失败原因："));
        ASSERT_EQ(shown.size(), 1) << c.name << "\n" << messages.join('\n').toStdString();
        EXPECT_TRUE(shown[0].startsWith("更新未完成，显示失败原因：" + c.failure)) << c.name << " " << shown[0].toStdString();
        // A picture exists only if the failure box came up, so this shows that the user was told.
        EXPECT_NE(run.box_picture(), nullptr) << c.name;
        // The old version again, started the way the new one would have been.
        const QList<QJsonObject> clients = started_clients(fixture);
        ASSERT_EQ(clients.size(), 1) << c.name;
        EXPECT_EQ(clients[0]["role"].toString(), "old");
        EXPECT_EQ(clients[0]["cwd"].toString(), fixture.install);
        const QStringList args = strings(clients[0]["args"]);
        // The old client is given a ready event as well, so the updater can wait for its first
        // frame.
        ASSERT_EQ(args.size(), 2);
        EXPECT_TRUE(args[1].startsWith("Local\\OrvaneClientReady-")) << c.name;
        EXPECT_EQ(tree_difference(fixture.old_tree(), snapshot_tree(fixture.install)), QString()) << c.name;
        EXPECT_EQ(leftovers(fixture.root), QStringList{}) << c.name;
        kill_started_clients(fixture);
    }
}

// A new client that quits within the real ten-second watch: rollback, the
// old client again, and the reports resumed once it shows its first frame;
// the box still reports the failure.
TEST_F(UpdaterProgramTest, ANewClientThatQuitsIsRolledBack)
{
    // No watch value is given, so the real ten seconds apply. The client signals and quits after
    // 3000 ms, well within them.
    UpdaterRun run(f(), update_arguments(f()),
                   env({{"ORVANE_FAKE_NEW", "ready-exit:3000"},
                        {"ORVANE_UPDATER_WAITS", "old=20000,pause=500,frame=20000"}}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 1);
    const QStringList messages = log_messages(f());
    // The failure is logged before the old client starts, and the box comes last, after the old
    // client is running and the reports are resumed.
    EXPECT_EQ(picked(messages, {"new-client", "新版启动后", "更新失败", "old-client", "resume-reports", "更新未完成"})
                  .replaceInStrings(QRegularExpression("pid=\\d+$"), "pid=N"),
              (QStringList{"new-client start=ok pid=N", "新版启动后 10 秒内退出，回滚", "更新失败：新版未能保持运行；启动旧版",
                           "old-client start=ok pid=N", "resume-reports start=ok pid=N",
                           "更新未完成，显示失败原因：更新失败：新版未能保持运行"}))
        << messages.join('\n').toStdString();
    EXPECT_EQ(roles(f()), (QStringList{"new", "old"}));
    // Both clients get identical arguments, the event name included: one event serves the new
    // client and then the old one.
    EXPECT_EQ(strings(started_clients(f())[0]["args"]), strings(started_clients(f())[1]["args"]));
    EXPECT_EQ(tree_difference(f().old_tree(), snapshot_tree(f().install)), QString());
    EXPECT_EQ(leftovers(f().root), QStringList{});
    EXPECT_TRUE(wait_until([&] { return QFile::exists(f().publisher_args); }, 30000));

    // The failure box, pictured before a key press closed it.
    ASSERT_NE(run.box_picture(), nullptr);
    ASSERT_FALSE(run.box_picture()->isNull());
    save_artifact(*run.box_picture(), QStringLiteral("updater_failure_box"));
    // Looks at every fourth pixel in both directions, one in sixteen. More than 1000 light samples
    // stand for about 16000 light pixels, which an empty or black picture would not have.
    int light = 0;
    for (int y = 0; y < run.box_picture()->height(); y += 4) {
        for (int x = 0; x < run.box_picture()->width(); x += 4)
            light += qGray(run.box_picture()->pixel(x, y)) > 200;
    }
    EXPECT_GT(light, 1000);
}

// Clients that never show their first frame: nothing is committed or rolled
// back, the journal stays for the next recovery.
TEST_F(UpdaterProgramTest, FirstFrameWaits)
{
    // tree points to a member function, so each case can name old_tree or new_tree before its own
    // fixture exists.
    struct Case {
        const char* name;
        QString new_client;
        QString old_client;
        QString waits;
        QString expected;
        FileTree (UpdaterRunFixture::*tree)() const;
        bool journal_kept;
    };
    // In the second case eleven seconds outlast the ten-second watch, so the exit falls into the
    // wait for the first frame and does not cause a rollback. In the third the client quits at
    // 300, inside a watch of 1500: the rollback completes, so the old files are back and no
    // journal is left. Result 258 goes with a signal that never came, 1 with a client that quit.
    const QList<Case> cases = {
        {"never signals", "silent", "ready", "old=20000,pause=0,watch=500,frame=1500",
         "等待新版首帧结束，更新未完成（等待结果 258）", &UpdaterRunFixture::new_tree, true},
        // The real ten-second watch: the client outlives it, then quits.
        {"quits after eleven seconds", "exit:11000", "ready", "old=20000,pause=0,frame=20000",
         "等待新版首帧结束，更新未完成（等待结果 1）", &UpdaterRunFixture::new_tree, true},
        // The event the new client set is reset for the old one, which then
        // has to set it itself.
        {"the old client never signals either", "ready-exit:300", "silent", "old=20000,pause=0,watch=1500,frame=1500",
         "等待旧版首帧结束，重启未完成（等待结果 258）", &UpdaterRunFixture::old_tree, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        UpdaterRun run(fixture, update_arguments(fixture),
                       env({{"ORVANE_FAKE_NEW", c.new_client}, {"ORVANE_FAKE_OLD", c.old_client},
                            {"ORVANE_UPDATER_WAITS", c.waits}}));
        ASSERT_TRUE(run.started()) << c.name;
        EXPECT_EQ(run.wait(), 1) << c.name;
        const QStringList messages = log_messages(fixture);
        EXPECT_TRUE(messages.contains(c.expected)) << c.name << "\n" << messages.join('\n').toStdString();
        EXPECT_TRUE(messages.contains("更新未完成，显示失败原因：" + c.expected)) << c.name;
        // A kept journal keeps its backups beside the new files.
        FileTree installed = snapshot_tree(fixture.install);
        // keys() returns a list of its own, so entries can be removed from the tree inside the
        // loop.
        for (const QString& path : installed.keys()) {
            // Backups are excused only where the journal is meant to stay. In the other case they
            // remain in the tree and make the comparison fail.
            if (c.journal_kept && path.contains(QRegularExpression("\\.old-\\d+$")))
                installed.remove(path);
        }
        EXPECT_EQ(tree_difference((fixture.*c.tree)(), installed), QString()) << c.name;
        EXPECT_EQ(QFile::exists(update::transaction_journal_path(fixture.update_folder, fixture.install)),
                  c.journal_kept)
            << c.name;
        // Clients may still be running from the install folder, so they are ended before recovery
        // puts its files back.
        kill_started_clients(fixture);
        // The new files were complete but never committed, so the journal left behind leads back
        // to the old ones.
        if (c.journal_kept) {
            EXPECT_EQ(run_recovery(fixture), 0) << c.name;
            EXPECT_EQ(tree_difference(fixture.old_tree(), snapshot_tree(fixture.install)), QString()) << c.name;
            EXPECT_EQ(leftovers(fixture.root), QStringList{}) << c.name;
        }
    }
}

// The step point numbers of the file steps of `kind` on `path` in a run's trace.
QList<int> file_steps(const UpdaterRunFixture& fixture, int kind, const QString& path)
{
    QList<int> numbers;
    // With kind 0, a line such as "step 17 file 0 /x/a.txt" yields number 17 and the rest of the
    // line as the path.
    const QRegularExpression line(QStringLiteral("^step (\\d+) file %1 (.*)$").arg(kind));
    for (const QString& text : read_text(fixture.trace).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        // The path is compared as plain text and is not put into the expression, where its dots
        // would match any character.
        if (match.hasMatch() && match.captured(2) == path)
            numbers << match.captured(1).toInt();
    }
    return numbers;
}

// A rollback that cannot finish (the backup of lib/libcore.so cannot be put
// back after the new files failed half way): no client starts from the mixed
// folder, the journal stays with the failure box, and the next start of the
// updater settles it to the old files.
TEST_F(UpdaterProgramTest, ARollbackThatCannotFinishStartsNoClient)
{
    // The numbers the trace uses for the two kinds of file step this test looks for.
    constexpr int kCopy = 0;
    constexpr int kRename = 4;
    // Where the steps fall: the copy of the last new file in a clean run, and
    // the rename of the backup in a run whose copy fails.
    int copy_step = 0;
    {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        UpdaterRun run(fixture, update_arguments(fixture));
        ASSERT_EQ(run.wait(), 0);
        // Exactly one copy may go to this file; with two, it would not be clear which step to make
        // fail.
        const QList<int> copies = file_steps(fixture, kCopy, fixture.install + "/extras/added.txt");
        ASSERT_EQ(copies.size(), 1);
        copy_step = copies[0];
        kill_started_clients(fixture);
    }
    // The rename that restores the backup happens only in a rollback, so its number can't be read
    // from the clean run. A second run with the failed copy supplies it.
    int rename_step = 0;
    {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        UpdaterRun run(fixture, update_arguments(fixture),
                       env({{"ORVANE_UPDATER_FAIL_AT", QString::number(copy_step)}}));
        // The rollback finished: the old client runs the old files again.
        ASSERT_EQ(run.wait(), 1);
        EXPECT_EQ(roles(fixture), QStringList{"old"});
        EXPECT_EQ(tree_difference(fixture.old_tree(), snapshot_tree(fixture.install)), QString());
        const QList<int> renames = file_steps(fixture, kRename, fixture.install + "/lib/libcore.so");
        ASSERT_EQ(renames.size(), 1);
        rename_step = renames[0];
        kill_started_clients(fixture);
    }

    // Both failures in one run: the copy starts the rollback, and the rename stops it. The numbers
    // carry over because the run takes the same steps up to each point.
    UpdaterRun run(f(), update_arguments(f()),
                   env({{"ORVANE_UPDATER_FAIL_AT", QStringLiteral("%1,%2").arg(copy_step).arg(rename_step)}}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(roles(f()), QStringList{});
    const QStringList messages = log_messages(f());
    // The backup's name ends in a number that the test does not know, so the message is checked by
    // its beginning and, further down, by its end.
    const QString failure = "更新失败：无法写入文件：extras/added.txt；回滚未完成：无法还原回滚备份：" + f().install
        + "/lib/libcore.so.old-";
    const QStringList shown = messages.filter(QRegularExpression("^更新未完成，显示失败原因："));
    ASSERT_EQ(shown.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("更新未完成，显示失败原因：" + failure)) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("；未启动客户端，恢复记录已保留")) << shown[0].toStdString();
    EXPECT_NE(run.box_picture(), nullptr);
    // Checked in the log as well as by the roles: not even an attempt to start a client may be
    // recorded.
    EXPECT_EQ(picked(messages, {"old-client", "new-client"}), QStringList{})
        << messages.join('\n').toStdString();
    const QString journal = update::transaction_journal_path(f().update_folder, f().install);
    ASSERT_TRUE(QFile::exists(journal));
    // Mixed: the new launcher script, no lib/libcore.so, its backup beside it.
    const FileTree mixed = snapshot_tree(f().install);
    EXPECT_EQ(mixed.value("quillmoor").content, f().new_tree().value("quillmoor").content);
    EXPECT_FALSE(mixed.contains("lib/libcore.so"));

    // The journal that was kept holds enough for a later recovery to finish what this rollback
    // could not.
    EXPECT_EQ(run_recovery(f()), 0);
    EXPECT_EQ(tree_difference(f().old_tree(), snapshot_tree(f().install)), QString());
    EXPECT_EQ(leftovers(f().root), QStringList{});
}

// While an updater works on the folder (here: waiting for the new client's
// first frame), a recovery started beside it (as a starting client does)
// leaves the folder alone; once that updater is gone, it settles it.
TEST_F(UpdaterProgramTest, ARecoveryLeavesAnUpdaterAtWorkAlone)
{
    // The silent client and the long frame wait hold the updater in place while the recovery is
    // tried beside it.
    UpdaterRun run(f(), update_arguments(f()),
                   env({{"ORVANE_FAKE_NEW", "silent"}, {"ORVANE_UPDATER_WAITS", "old=20000,pause=0,watch=300,frame=120000"}}));
    ASSERT_TRUE(run.started());
    // Run step 14 marks the wait for the first frame, when the new files are in place and the
    // commit has not begun. The newline in the pattern makes sure the line has been written in
    // full.
    ASSERT_TRUE(wait_until([&] { return read_text(f().trace).contains(QRegularExpression("step \\d+ run 14\n")); },
                           60000))
        << read_text(f().trace).toStdString();
    const QString journal = update::transaction_journal_path(f().update_folder, f().install);
    ASSERT_TRUE(QFile::exists(journal));

    // Recovery has to give up with 1. Settling the journal now would put the old files back under
    // an updater that is still using the folder.
    EXPECT_EQ(run_recovery(f()), 1);
    EXPECT_EQ(log_messages(f()).last(), "另一个更新程序正在处理当前安装目录，未检查遗留更新事务");
    EXPECT_TRUE(QFile::exists(journal));
    EXPECT_EQ(snapshot_tree(f().install).value("lib/libcore.so"), f().new_tree().value("lib/libcore.so"));

    ::kill(pid_t(run.pid()), SIGKILL);
    // SIGKILL gives the updater no chance to tidy up, and -1 is how the run reports that. Whatever
    // kept the recovery away must end with the process.
    EXPECT_EQ(run.wait(), -1);
    // Only the updater was killed; the client it started is a separate process and is ended here.
    kill_started_clients(f());
    EXPECT_EQ(run_recovery(f()), 0);
    EXPECT_EQ(tree_difference(f().old_tree(), snapshot_tree(f().install)), QString());
    EXPECT_EQ(leftovers(f().root), QStringList{});
}

TEST_F(UpdaterProgramTest, AnUnknownRestartEventStopsBeforeTheUpdate)
{
    QStringList arguments = update_arguments(f());
    // A well-formed name for an event that nobody created, so the signal to the old client has to
    // fail.
    arguments[arguments.indexOf("--ready-event") + 1] = "Local\\OrvaneRestart-nobody-made-this";
    UpdaterRun run(f(), arguments);
    ASSERT_TRUE(run.started());
    // Here the code is 2, as for an unusable command line: the update itself has not begun.
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(log_messages(f()), (QStringList{"重启动画首帧已呈现，通知旧客户端退出",
                                              "更新未完成，显示失败原因：无法通知旧客户端，更新尚未开始"}));
    EXPECT_NE(run.box_picture(), nullptr);
    // The old client was never told to quit, so there is no reason to start another one.
    EXPECT_EQ(roles(f()), QStringList{});
    EXPECT_EQ(tree_difference(f().old_tree(), snapshot_tree(f().install)), QString());
}

TEST_F(UpdaterProgramTest, ACompanionThatWillNotQuitStopsTheUpdate)
{
    const QString sampler = f().install + QStringLiteral("/tamsel");
    ASSERT_TRUE(QFile::copy(test_bin_path(QStringLiteral("fake_update_client")), sampler));
    QProcess stubborn;
    stubborn.setProgram(sampler);
    stubborn.setArguments({QStringLiteral("ignore-term")});
    // setProcessEnvironment replaces the whole environment, so the system's variables are taken
    // along.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ORVANE_FAKE_LIFE_MS"), QStringLiteral("60000"));
    stubborn.setProcessEnvironment(e);
    stubborn.start();
    ASSERT_TRUE(stubborn.waitForStarted(10000));
    FileTree old = f().old_tree();
    // The extra program is not part of old_tree(). Adding it to the expected tree leaves only
    // changes made by the updater to show as differences.
    old.insert(QStringLiteral("tamsel"), snapshot_tree(f().install).value(QStringLiteral("tamsel")));

    UpdaterRun run(f(), update_arguments(f()));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 1);
    const QStringList messages = log_messages(f());
    EXPECT_TRUE(messages.contains("辅助进程尚未退出，未覆盖程序文件：" + sampler + "（系统错误 1460）"))
        << messages.join('\n').toStdString();
    // The box gives only a general reason and points to the log, where the program's path and the
    // system error are recorded.
    EXPECT_TRUE(messages.contains("更新未完成，显示失败原因：准备更新事务失败，详细原因已写入更新日志"));
    EXPECT_EQ(roles(f()), QStringList{});
    EXPECT_EQ(tree_difference(old, snapshot_tree(f().install)), QString());
    // kill() is needed because the process was started to ignore the request to terminate. Waiting
    // afterwards ends it before its folder is removed.
    stubborn.kill();
    stubborn.waitForFinished(10000);
}

TEST_F(UpdaterProgramTest, AnUnusableLogFolderDropsLines)
{
    // A plain file takes the log folder's name, so neither the folder nor a log inside it can be
    // created. Unlike removed permissions, this also works when the tests run as root.
    ASSERT_TRUE(QDir(f().logs).removeRecursively());
    QFile blocker(f().logs);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UpdaterRun run(f(), update_arguments(f()));
    ASSERT_TRUE(run.started());
    // Logging is not a condition for the update: it has to succeed with every line lost.
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(tree_difference(f().new_tree(), snapshot_tree(f().install)), QString());
    EXPECT_EQ(roles(f()), QStringList{"new"});
}

// The unpack folder's parent in the shared temporary folder is ours alone:
// anything planted there in its place stops the update before it is used.
TEST_F(UpdaterProgramTest, APlantedUnpackFolderIsRefused)
{
    // plant receives the path the updater will want and a second folder for a link to lead to. It
    // returns whether the setup worked, so a failed setup is not taken for a refusal.
    struct Case {
        const char* name;
        std::function<bool(const QString& parent, const QString& elsewhere)> plant;
    };
    const QList<Case> cases = {
        {"a link to a folder of ours", [](const QString& parent, const QString& elsewhere) {
             // The second argument of QFile::link is the name of the link, so parent becomes a
             // link that leads to elsewhere.
             return QDir().mkpath(elsewhere) && QFile::link(elsewhere, parent);
         }},
        {"a file", [](const QString& parent, const QString&) {
             QFile file(parent);
             return file.open(QIODevice::WriteOnly);
         }},
        {"another user's folder", [](const QString& parent, const QString&) {
             // The folder is open to everyone, so a plain attempt to write there would succeed;
             // its owner is what has to give it away. chown runs only as root.
             return QDir().mkpath(parent) && ::chmod(QFile::encodeName(parent), 0777) == 0
                 && (::geteuid() != 0 || ::chown(QFile::encodeName(parent), 65534, 65534) == 0);
         }},
    };
    for (const Case& c : cases) {
        // Converted to QByteArray because == on two char pointers would compare addresses and not
        // text.
        if (QByteArray(c.name) == "another user's folder" && ::geteuid() != 0)
            continue;  // only root can hand a folder to someone else
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        // Must match the path the updater builds from its own user id, or the planted entry would
        // never be met.
        const QString parent = fixture.temp + QStringLiteral("/orvane-update-%1").arg(::geteuid());
        const QString elsewhere = fixture.root + QStringLiteral("/planted");
        ASSERT_TRUE(c.plant(parent, elsewhere)) << c.name;
        UpdaterRun run(fixture, update_arguments(fixture));
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(), 1) << c.name;
        EXPECT_TRUE(log_messages(fixture).contains("更新未完成，显示失败原因：更新失败：无法创建解包目录")) << c.name;
        // The old client has already quit by then, so the refusal has to start it again.
        EXPECT_EQ(roles(fixture), QStringList{"old"}) << c.name;
        EXPECT_EQ(tree_difference(fixture.old_tree(), snapshot_tree(fixture.install)), QString()) << c.name;
        // Nothing may have been written through the link. In the other cases this folder was never
        // made, and listing a missing folder gives an empty list too.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{}) << c.name;
        kill_started_clients(fixture);
    }
}

}  // namespace
}  // namespace orvane::test
