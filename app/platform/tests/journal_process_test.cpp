/*
 * Drives one journal folder from several processes and checks that no event is lost, counted twice
 * or half written. Each test starts the probe binary with a command, reads the result lines it
 * prints, then inspects the folder from this process. Two views are compared: the events still
 * readable in the journal, and the record files a drain merges them into, whose counts should add
 * up to the same number. A printed line also serves as the signal that a child has reached a given
 * state, so reads come before the steps that depend on it.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane::platform;
using namespace orvane::test;

namespace {

constexpr char kRunId[] = "5d0c6a3e-8f1b-4c2d-9e3f-a4b5c6d7e8f9";

class JournalProcessTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    // Built from tmp, so it must stay declared after it. The last path component is the run id,
    // because the probe derives its id from the folder alone.
    QString folder = tmp.filePath(kRunId);

    std::unique_ptr<ChildProcess> probe(const QStringList& args)
    {
        return std::make_unique<ChildProcess>(test_bin_path("journal_probe"), args);
    }

    // Adds up the count of every record, so a lost event makes the sum too small and one merged
    // twice makes it too large.
    int total_count() const
    {
        int total = 0;
        for (const QString& path : record_files(folder))
            total += read_aggregate(path).value("count").toInt();
        return total;
    }
};

TEST_F(JournalProcessTest, TwoWritersAndADrainerLoseNothing)
{
    auto drainer = probe({"drain-loop", folder});
    auto a = probe({"append", folder, "2000", "writer a"});
    auto b = probe({"append", folder, "2000", "writer b"});
    EXPECT_EQ(a->read_line(120000), "appended 2000");
    EXPECT_EQ(b->read_line(120000), "appended 2000");
    // Only after both writers have reported: the drainer's last pass then sees all 4000 events.
    drainer->close_stdin();
    EXPECT_EQ(drainer->read_line(120000), "final true failures 0");

    EXPECT_EQ(journal_events(folder).size(), 4000);
    // One record per tag: events differing only in elapsed_ms share a record.
    EXPECT_EQ(record_files(folder).size(), 2);
    EXPECT_EQ(total_count(), 4000);
}

TEST_F(JournalProcessTest, ANewProcessDrainsFromZeroAndMergesNothingTwice)
{
    auto writer = probe({"append", folder, "5", "once"});
    ASSERT_EQ(writer->read_line(), "appended 5");
    auto first = probe({"drain", folder});
    EXPECT_EQ(first->read_line(), "drain true");
    auto second = probe({"drain", folder});
    EXPECT_EQ(second->read_line(), "drain true");
    EXPECT_EQ(total_count(), 5);
}

TEST_F(JournalProcessTest, AppendWaitsForTheIngressLockThenRecoversFromADeadHolder)
{
    ASSERT_TRUE(open_diagnostic_journal(folder, kRunId));
    auto holder = probe({"hold", folder});
    // Without this wait the append could run before the lock is taken.
    ASSERT_EQ(holder->read_line(), "held true");

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(submit_diagnostic_event(QJsonObject {{"category", "ui_runtime"}}));
    EXPECT_GE(timer.elapsed(), 1800);

    // A killed holder cannot release the lock itself. The 1500 ms limit below is shorter than the
    // 1800 ms wait above, so sitting out the timeout again would fail.
    holder->kill();
    holder->wait_exit();
    timer.restart();
    EXPECT_TRUE(submit_diagnostic_event(QJsonObject {{"category", "ui_runtime"}}));
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(journal_events(folder).size(), 1);
}

TEST_F(JournalProcessTest, AWriterFollowsAFileAnotherProcessGrew)
{
    ASSERT_TRUE(open_diagnostic_journal(folder, kRunId));  // maps the first 4 MiB
    // 25 contexts of 200,000 characters make 5,000,000, more than 4,194,304, so the child has to
    // grow the file to a second 4 MiB.
    auto big = probe({"append-big", folder, "25", "big"});
    ASSERT_EQ(big->read_line(60000), "appended 25");
    ASSERT_EQ(QFileInfo(QDir(folder).filePath("runtime-events-v1.data")).size(), 2 * 4194304);
    EXPECT_TRUE(submit_diagnostic_event(QJsonObject {{"category", "ui_runtime"}, {"event_code", 14}}));
    EXPECT_EQ(QFileInfo(QDir(folder).filePath("runtime-events-v1.data")).size(), 2 * 4194304);
    const QList<QJsonObject> events = journal_events(folder);
    ASSERT_EQ(events.size(), 26);
    EXPECT_EQ(events.last().value("event_code").toInt(), 14);
    auto drain = probe({"drain", folder});
    EXPECT_EQ(drain->read_line(60000), "drain true");
    EXPECT_EQ(total_count(), 26);
}

// The journal on a 6 MiB file system of its own (a tmpfs in a private mount
// namespace): appends fill it, fail with ERROR_DISK_FULL instead of SIGBUS,
// and every event appended before stays readable; the merge then fails the
// same way once record files no longer fit.
TEST_F(JournalProcessTest, AFullDiskFailsAppendsAndMergesWithoutKillingTheProcess)
{
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        GTEST_SKIP() << "no unshare";
    const QString mount = tmp.filePath("small");
    ASSERT_TRUE(QDir().mkpath(mount));
    // In the script $1 is the probe and $2 the mount point, while arg() puts the run id in for
    // each %1. Exit code 77 is kept for a failed mount, which skips the test.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=6m tmpfs \"$2\" || exit 77\n"
        "\"$1\" fill \"$2/%1\" || exit $?\n"
        "\"$1\" drain-error \"$2/%1\" || exit $?\n"
        "exec \"$1\" count \"$2/%1\"\n").arg(kRunId);
    ChildProcess child("unshare", {"-rm", "sh", "-c", script, "sh", test_bin_path("journal_probe"), mount});
    QStringList lines;
    for (QString line = child.read_line(120000); !line.isEmpty(); line = child.read_line(120000))
        lines << line;
    const int code = child.wait_exit(120000);
    if (code == 77)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_EQ(code, 0) << "crashed=" << child.crashed() << " " << lines.join('|').toStdString()
                       << child.all_stderr().toStdString();
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    // "filled N error C later M" splits into six words, with the numbers at 1, 3 and 5.
    const QStringList filled = lines[0].split(' ');
    ASSERT_EQ(filled.size(), 6) << lines[0].toStdString();
    const int appended = filled[1].toInt();
    EXPECT_GT(appended, 300);
    EXPECT_EQ(filled[3], "112") << "ERROR_DISK_FULL";
    EXPECT_EQ(filled[5], "0") << "nothing fits any more";
    EXPECT_EQ(lines[1], "drain false error 112");
    // Equal to the successful appends, so neither the failed ones nor the failed drain changed
    // what is readable.
    EXPECT_EQ(lines[2], QStringLiteral("count %1").arg(appended));
}

TEST_F(JournalProcessTest, AppendWithoutAJournalCreatesNothing)
{
    // The folder exists beforehand, so the empty listing is not just that of a missing directory.
    QDir().mkpath(folder);
    auto p = std::make_unique<ChildProcess>(test_bin_path("journal_probe"), QStringList {"append-unopened", folder});
    p->process().setWorkingDirectory(folder);
    EXPECT_EQ(p->read_line(), "append false");
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace
