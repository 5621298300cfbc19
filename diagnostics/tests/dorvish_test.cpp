/*
 * Starts the real publisher program and checks its exit code, its ready event and the records it
 * leaves. Two tests hand it handles directly, one of them with an event that cannot be signalled.
 * The last lets a client program run to its end and then looks for the journal event as a record
 * in the run folder.
 */
#include "app/platform/diagnostic_journal.h"
#include "sys/inherited_handles.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::test;

namespace {

class DorvishTest : public ::testing::Test {
protected:
    // Declared before the temporary folder, which is created under its root; members are built in
    // this order and destroyed in reverse.
    IsolatedEnvironment env;
    // Everything under the isolated folder, whose publishers end with it.
    QTemporaryDir tmp {env.root() + "/tmp-XXXXXX"};

    // Runs the real publisher with this process's own handles; returns its
    // exit code and whether it signalled the event.
    int run_with_handles(const QStringList& args, bool* signalled)
    {
        // The arguments "3" and "4" in the tests are the numbers under which the child finds these
        // two handles, in the order they are passed to spawn_with_handles.
        const int process = orvane::sys::open_own_process_handle();
        const int ready = orvane::sys::create_unnamed_event();
        std::vector<std::string> argv;
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        const pid_t pid = orvane::sys::spawn_with_handles(bin_path("dorvish").toStdString(), argv, {process, ready},
                                                          false);
        // Stays -1 when the spawn fails. Its low seven bits are then 0x7f, which WIFEXITED does
        // not take for an exit, so the helper returns -1 and matches no expected code.
        int status = -1;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
        *signalled = orvane::sys::wait_handle(ready, 0) == orvane::sys::HandleWait::Signaled;
        ::close(ready);
        ::close(process);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(DorvishTest, RefusesABadStart)
{
    const QString folder = tmp.filePath("run");
    // Starts as true, so the first check below proves that the helper wrote the result.
    bool signalled = true;
    EXPECT_EQ(run_with_handles({"3", "4"}, &signalled), 2);
    EXPECT_FALSE(signalled);
    EXPECT_EQ(run_with_handles({"3", "4", folder, "extra"}, &signalled), 2);
    EXPECT_EQ(run_with_handles({"4", "3", folder}, &signalled), 3);  // kinds swapped
    EXPECT_EQ(run_with_handles({"3", "40", folder}, &signalled), 3);
    EXPECT_EQ(run_with_handles({"3", "-4", folder}, &signalled), 3);
    EXPECT_FALSE(signalled);

    // A plain file stands where the parent folder would be, so the run folder cannot be created
    // although the handles are good.
    QFile blocker(tmp.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(run_with_handles({"3", "4", tmp.filePath("file/run")}, &signalled), 4);
    EXPECT_FALSE(signalled);
}

TEST_F(DorvishTest, ExitsFiveWhenTheReadyEventCannotBeSet)
{
    const int process = orvane::sys::open_own_process_handle();
    // The test makes its own event because the helper always creates a fresh one that can be set.
    const int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The largest value an eventfd counter can hold. Adding 1 more would have to wait, and as the
    // descriptor is non-blocking that write fails at once.
    const std::uint64_t almost_full = 0xfffffffffffffffeULL;
    ASSERT_EQ(::write(ready, &almost_full, sizeof almost_full), ssize_t(sizeof almost_full));
    const pid_t pid = orvane::sys::spawn_with_handles(bin_path("dorvish").toStdString(),
                                                      {"3", "4", tmp.filePath("run").toStdString()}, {process, ready},
                                                      false);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
    ::close(ready);
    ::close(process);
}

TEST_F(DorvishTest, ReportsReadyThenDrainsTheJournalWhenTheClientEnds)
{
    // The client and the real publisher side by side in one program folder.
    QTemporaryDir programs;
    ASSERT_TRUE(QFile::copy(test_bin_path("crash_probe"), programs.filePath("crash_probe")));
    ASSERT_TRUE(QFile::link(bin_path("dorvish"), programs.filePath("dorvish")));
    const QString logs = tmp.filePath("logs");
    ChildProcess client(programs.filePath("crash_probe"), {logs, "event", "decoder stalled 0x2A"});
    const QString installed = client.read_line(30000);
    ASSERT_TRUE(installed.startsWith("installed 0 ")) << installed.toStdString();
    EXPECT_EQ(client.wait_exit(30000), 0);
    // Takes everything from the third field on, so a folder with spaces survives: "installed 0 /a
    // b/run" gives "/a b/run".
    const QString folder = installed.section(' ', 2);

    // The client has already exited, so the record appears at a time of the publisher's choosing.
    // One 20 s budget covers both waiting for the file and reading it.
    QElapsedTimer timer;
    timer.start();
    QStringList records;
    while (records.isEmpty() && timer.elapsed() < 20000) {
        QThread::msleep(50);
        records = QDir(folder).entryList({"event-*.record"}, QDir::Files);
    }
    // Fatal on a mismatch, because the first entry is used below.
    ASSERT_EQ(records.size(), 1);
    QByteArray content;
    // An empty result is taken as not yet readable and tried again until the time is up.
    while (content.isEmpty() && timer.elapsed() < 20000)
        content = orvane::platform::read_event_record(QDir(folder).filePath(records[0]));
    const QJsonObject aggregate = QJsonDocument::fromJson(content).object();
    EXPECT_EQ(aggregate.value("count").toInt(), 1);
    // The number in the message is replaced by a mark: "decoder stalled 0x2A" is recorded as
    // "decoder stalled #".
    EXPECT_EQ(aggregate.value("last").toObject().value("error_type").toString(), "decoder stalled #");
    // The run id is the name of the run folder, without its path.
    EXPECT_EQ(aggregate.value("last").toObject().value("run_id").toString(), QDir(folder).dirName());
}

}  // namespace
