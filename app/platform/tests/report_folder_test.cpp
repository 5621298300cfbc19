/*
 * Exercises the size cap and the clean-up of a report folder on real files in a temporary
 * directory. A record counts as delivered when the .ack file beside it holds the hex SHA-256 of
 * the record's present content, which deliver() writes. Tests build records through the journal's
 * own merge or drain, mark some as delivered, run the cap or the clean-up, and compare what is
 * left on disk.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/report_folder.h"
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace orvane::platform;
using namespace orvane::test;

namespace {

std::int64_t allocated(const QString& path)
{
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is the
    // space held on disk, not the file length. A failed stat gives -1.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? std::int64_t(st.st_blocks) * 512 : -1;
}

void set_written(const QString& path, std::int64_t seconds)
{
    // Sets access and modification time alike, giving records a definite age order without any
    // waiting.
    const timespec times[2] {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class ReportFolderTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    // Initialized from tmp, so it must stay declared after it.
    QString folder = tmp.filePath("9a8b7c6d-0000-4000-8000-000000000001");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    // A record of its own (an event with context), about `bytes` long.
    QString make_record(int position, int bytes)
    {
        QJsonObject e {{"category", "ui_runtime"}, {"event_code", 12}};
        e.insert("context", QJsonArray {QString(bytes, QLatin1Char('c'))});
        EXPECT_TRUE(merge_event_record(e, folder, position));
        // The file name comes from the position alone: the SHA-256 of its decimal digits. The same
        // position therefore leads to the same path whatever the event holds.
        return QDir(folder).filePath("event-" + sha256_hex(QByteArray::number(position)) + ".record");
    }

    void deliver(const QString& record)
    {
        ASSERT_TRUE(write_file(record + ".ack", sha256_hex(read_event_record(record)).toLatin1()));
    }
};

TEST_F(ReportFolderTest, OverItsCapTheFolderLosesDeliveredRecordsFirstThenTheOldest)
{
    QStringList records;
    std::int64_t total = 0;
    for (int i = 1; i <= 5; ++i) {
        records << make_record(i, 40000);
        // One minute apart, so records[0] is the oldest and records[4] the newest.
        set_written(records.last(), 1700000000 + i * 60);
        total += allocated(records.last());
    }
    ASSERT_GT(allocated(records[0]), 40000);
    ASSERT_LT(total, 5 * 128 * 1024) << "records take the pages they hold, not their length";
    deliver(records[3]);

    // A folder exactly at its cap is left alone.
    EXPECT_EQ(cap_report_folder(folder, total).removed, 0);
    EXPECT_EQ(record_files(folder).size(), 5);

    // Leaves room for exactly three records. Dropping the delivered records[3] is not enough, so
    // the oldest undelivered one must go as well: two removed, one of them undelivered.
    const std::int64_t cap = total - allocated(records[3]) - allocated(records[0]);
    const CapResult result = cap_report_folder(folder, cap);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(result.undelivered, 1);
    // The total was summed before the .ack file was written, so equality here means that the
    // acknowledgement is not counted.
    EXPECT_EQ(result.bytes_before, total);
    EXPECT_FALSE(QFile::exists(records[3])) << "delivered, though written recently";
    EXPECT_FALSE(QFile::exists(records[3] + ".ack"));
    EXPECT_FALSE(QFile::exists(records[0])) << "the oldest undelivered";
    for (int i : {1, 2, 4})
        EXPECT_EQ(read_aggregate(records[i]).value("count").toInt(), 1) << i;

    // A record dropped from the folder is made afresh by its next event.
    const QString again = make_record(1, 100);
    EXPECT_EQ(again, records[0]);
    EXPECT_EQ(read_aggregate(again).value("count").toInt(), 1);
}

TEST_F(ReportFolderTest, ClearingAfterDeliveryLeavesWhatWasNotDelivered)
{
    ASSERT_TRUE(open_diagnostic_journal(folder, QDir(folder).dirName()));
    ASSERT_TRUE(submit_diagnostic_event({{"category", "ui_runtime"}, {"event_code", 12}}));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    // Must be read before make_record adds more files, while the drained record is the only one.
    const QString delivered = record_files(folder).value(0);
    deliver(delivered);
    const QString undelivered = make_record(1000, 10);
    // Acknowledged with other content: what it holds now was not delivered.
    const QString changed = make_record(1001, 10);
    ASSERT_TRUE(write_file(changed + ".ack", QByteArray(64, 'a')));
    // An acknowledgement with no record beside it is expected to go.
    ASSERT_TRUE(write_file(folder + "/event-stray.record.ack", QByteArray(64, 'b')));
    ASSERT_TRUE(write_file(folder + "/crash-upload-a.json.sent", "{}"));
    ASSERT_TRUE(write_file(folder + "/crash-upload-b.json", "{}"));
    ASSERT_TRUE(write_file(folder + "/event-old.record.damaged", "x"));
    // A record made but never written (its first write failed).
    const QString empty = folder + "/event-empty.record";
    ASSERT_TRUE(write_file(empty, {}));

    // The flag says that the journal was drained to its end, so its data and cursor files are
    // removed too and are absent from the kept list.
    clear_delivered_reports(folder, true);
    QStringList left = QDir(folder).entryList(QDir::Files);
    QStringList kept = {"crash-upload-b.json", QFileInfo(changed).fileName(), QFileInfo(changed).fileName() + ".ack",
                        "event-old.record.damaged", QFileInfo(undelivered).fileName()};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);

    // With only delivered material left the folder itself goes.
    for (const QString& name : {QString("crash-upload-b.json"), QString("event-old.record.damaged"),
                                QFileInfo(undelivered).fileName(), QFileInfo(changed).fileName()})
        ASSERT_TRUE(QFile::remove(folder + "/" + name));
    // The .ack of the changed record was not removed by hand. With its record gone it is a
    // leftover like the stray one, so it does not hold the folder back.
    clear_delivered_reports(folder, true);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A journal that could not be drained to its end (damaged in the middle)
// is kept for inspection under other names, where no reader drains it again.
TEST_F(ReportFolderTest, AJournalNotDrainedToItsEndIsSetAside)
{
    ASSERT_TRUE(open_diagnostic_journal(folder, QDir(folder).dirName()));
    ASSERT_TRUE(submit_diagnostic_event({{"category", "ui_runtime"}, {"event_code", 12}}));
    const QByteArray data = read_file(folder + "/runtime-events-v1.data");
    // The event was submitted but not drained, and false says so. The journal must be renamed with
    // its bytes intact, not deleted.
    clear_delivered_reports(folder, false);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList {"runtime-events-v1.cursor.damaged", "runtime-events-v1.data.damaged"}));
    EXPECT_EQ(read_file(folder + "/runtime-events-v1.data.damaged"), data);
    // With the journal under other names there is nothing to drain, which counts as success.
    EXPECT_TRUE(drain_diagnostic_journal(folder));
}

}  // namespace
