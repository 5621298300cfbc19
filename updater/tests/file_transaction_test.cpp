/*
 * Runs the file transaction against real files in a temporary folder and checks apply, rollback,
 * commit and the settling of leftovers. A fixture supplies the install, unpack and update folders
 * with a manifest; a test changes something, calls the transaction code and compares a snapshot of
 * the install folder with the old or the new tree. Hooks from the test seams record the file
 * steps, make a chosen one fail, or fix the clock that names the backups. Those hooks are global
 * to the process, so they are reset after each test.
 */
#include "tests/support/file_tree.h"
#include "tests/support/qstring_print.h"
#include "updater/file_transaction.h"
#include "updater/test_seams.h"
#include "updater/tests/transaction_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using test::FileTree;
using test::TransactionFixture;

// One recorded file step. The number can be handed to set_failing_file_step later to make the same
// step fail in an identical run.
struct Step {
    int number;
    FileStep kind;
    QString path;
};

// A file that cannot be opened reads as empty, so callers that need the difference also check that
// the file exists.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing or damaged file gives an empty object, in which a flag such as "finalizing" reads as
// false.
QJsonObject read_json(const QString& path)
{
    return QJsonDocument::fromJson(read_all(path)).object();
}

// Holds the current fixture and the recorded steps. A test may swap in a new fixture half way,
// which ends the life of the old one: take references to *fixture_ only after the swap.
class FileTransactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        fixture_ = std::make_unique<TransactionFixture>(fresh_root());
        ASSERT_TRUE(fixture_->ready);
    }

    // The recording hook captures this test object, so it must be gone before the object is. A
    // failing number or a fixed clock left set would change the next test.
    void TearDown() override
    {
        set_file_step_hook({});
        set_failing_file_step(0);
        set_transaction_clock(0);
    }

    // Gives numbered subfolders "1", "2" and so on, so that a second fixture in the same test
    // starts without files of the first.
    QString fresh_root()
    {
        const QString root = dir_.filePath(QString::number(++roots_));
        EXPECT_TRUE(QDir().mkpath(root));
        return root;
    }

    bool apply(QString* error = nullptr)
    {
        const TransactionFixture& f = *fixture_;
        return apply_file_transaction(f.manifest, f.unpack, f.install, f.journal, error);
    }

    FileTree installed() const { return test::snapshot_tree(fixture_->install); }

    // Records every file step from now on.
    void record_steps()
    {
        steps_.clear();
        // Setting the hook also restarts the step count, so the first recorded step has number 1.
        set_file_step_hook([this](int number, FileStep kind, const QString& path) {
            steps_.append({number, kind, path});
        });
    }

    QString relative(const QString& path) const { return QDir(fixture_->install).relativeFilePath(path); }

    QTemporaryDir dir_;
    int roots_ = 0;
    std::unique_ptr<TransactionFixture> fixture_;
    QList<Step> steps_;
};

// The expected hash is taken over the lower-case path without a trailing slash. Both variants
// below, one with a slash at the end and one with "./x/..", must reduce to that text before
// hashing.
TEST_F(FileTransactionTest, JournalNameHashesTheCaseFoldedAbsoluteFolder)
{
    const QString expected = QStringLiteral("/srv/updates/applied-%1.json")
                                 .arg(QString::fromLatin1(QCryptographicHash::hash(
                                     QStringLiteral("/opt/orvane/客户端").toUtf8(), QCryptographicHash::Sha256)
                                                              .toHex()));
    EXPECT_EQ(transaction_journal_path(QStringLiteral("/srv/updates"), QStringLiteral("/opt/orvane/客户端")), expected);
    for (const QString& same : {QStringLiteral("/opt/Orvane/客户端/"), QStringLiteral("/OPT/orvane/./x/../客户端")})
        EXPECT_EQ(transaction_journal_path(QStringLiteral("/srv/updates"), same), expected) << same.toStdString();
    EXPECT_NE(transaction_journal_path(QStringLiteral("/srv/updates"), QStringLiteral("/opt/orvane/other")), expected);
}

TEST_F(FileTransactionTest, ApplyReplacesAddsAndRemovesUnderTheJournal)
{
    const TransactionFixture& f = *fixture_;
    QByteArray journal_text;
    bool changed_before_journal = false;
    // The hook runs after each completed step, while apply is still at work, so it can see the
    // journal as it was first written and the order of the changes.
    set_file_step_hook([&](int, FileStep kind, const QString& path) {
        if (kind == FileStep::JournalWrite && journal_text.isEmpty())
            journal_text = read_all(f.journal);
        // Backup copies are the one kind of change allowed before the journal exists, since they
        // leave the installed files as they are. They are told from new files by the ".old-" in
        // their path.
        const bool backup_copy = kind == FileStep::Copy && path.contains(QStringLiteral(".old-"));
        if (kind != FileStep::JournalWrite && !backup_copy && !QFile::exists(f.journal))
            changed_before_journal = true;
    });
    QString error;
    ASSERT_TRUE(apply(&error)) << error.toStdString();
    EXPECT_FALSE(changed_before_journal);

    // Compact JSON with the entries in file order, then the removals.
    ASSERT_FALSE(journal_text.isEmpty());
    EXPECT_FALSE(journal_text.contains('\n'));
    EXPECT_FALSE(journal_text.contains(": "));
    const QJsonObject journal = QJsonDocument::fromJson(journal_text).object();
    EXPECT_EQ(journal.value(QLatin1String("install")).toString(), f.install);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(journal.value(QLatin1String("time")).toString())
                    .hasMatch());
    // Compared with a JSON false instead of using toBool(), which would also accept a missing key.
    EXPECT_EQ(journal.value(QLatin1String("finalizing")), QJsonValue(false));
    const QJsonArray entries = journal.value(QLatin1String("entries")).toArray();
    const auto expected = TransactionFixture::expected_entries();
    ASSERT_EQ(entries.size(), expected.size());
    QString suffix;
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        EXPECT_EQ(entry.value(QLatin1String("action")).toString(), expected[i].first) << i;
        EXPECT_EQ(entry.value(QLatin1String("path")).toString(), expected[i].second) << i;
        const QString backup = entry.value(QLatin1String("backup")).toString();
        // An added file replaces nothing, so there is no backup to name; undoing it means deleting
        // it.
        if (expected[i].first == QLatin1String("add")) {
            EXPECT_TRUE(backup.isEmpty()) << i;
            continue;
        }
        const QString target = f.install + QLatin1Char('/') + expected[i].second;
        ASSERT_TRUE(backup.startsWith(target + QStringLiteral(".old-"))) << backup.toStdString();
        // The first backup found sets the suffix, such as ".old-1700000000123", and the later ones
        // must end in exactly the same text.
        if (suffix.isEmpty())
            suffix = backup.mid(target.size());
        EXPECT_EQ(backup.mid(target.size()), suffix) << "all backups share one suffix";
    }

    // Files in place, modes as promised; the backups hold the old files until commit.
    FileTree after = installed();
    FileTree backups;
    // Splits the snapshot in two: "quillmoor.old-1700000000123" moves to the backups under the
    // name "quillmoor", and the rest stays. erase() already returns the next position, so only the
    // other branch advances.
    for (auto it = after.begin(); it != after.end();) {
        if (it.key().endsWith(suffix)) {
            backups.insert(it.key().chopped(suffix.size()), *it);
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(test::tree_difference(TransactionFixture::new_tree(), after), QString());
    FileTree replaced_or_removed = TransactionFixture::old_tree();
    // The update leaves keep.txt alone, so it has no backup; the other old files must be found
    // there with their old content.
    replaced_or_removed.remove(QStringLiteral("keep.txt"));
    EXPECT_EQ(test::tree_difference(replaced_or_removed, backups), QString());
    EXPECT_TRUE(QFile::exists(f.journal));
}

// The file's presence is enough to refuse: "{}" holds no usable journal. Starting anyway would
// overwrite the record needed to undo the earlier update. An empty journal path is refused too,
// with its own message.
TEST_F(FileTransactionTest, RefusesWhileAJournalExists)
{
    ASSERT_TRUE(test::write_tree_file(fixture_->journal, "{}", 0644));
    QString error;
    EXPECT_FALSE(apply(&error));
    EXPECT_EQ(error, QStringLiteral("仍有未完成的更新恢复记录：%1").arg(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());

    const TransactionFixture& f = *fixture_;
    EXPECT_FALSE(apply_file_transaction(f.manifest, f.unpack, f.install, QString(), &error));
    EXPECT_EQ(error, QStringLiteral("未提供更新恢复记录路径"));
}

TEST_F(FileTransactionTest, StrayBackupStopsBeforeTheJournalAndItsOwnBackupsGo)
{
    // With the clock fixed, the name of the coming backup is known, so a file can be put in its
    // way.
    set_transaction_clock(1700000000123);
    const QString stray = fixture_->install + QStringLiteral("/resources/主题 配置.json.old-1700000000123");
    ASSERT_TRUE(test::write_tree_file(stray, "someone else's", 0600));
    FileTree expected = TransactionFixture::old_tree();
    // The stray's content and mode are part of the expected tree, so overwriting it or cleaning it
    // up as an own backup would show as a difference.
    expected.insert(relative(stray), {"someone else's", 0600, false});

    QString error;
    EXPECT_FALSE(apply(&error));
    EXPECT_EQ(error, QStringLiteral("更新备份已存在：%1").arg(stray));
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    // The two backups made for the entries before it are gone, the stray stays.
    EXPECT_EQ(test::tree_difference(expected, installed()), QString());
}

// The missing file belongs to the second entry. The check must come before the journal, and the
// message gives the path as the manifest has it, not the full path in the unpack folder.
TEST_F(FileTransactionTest, MissingSourceStopsBeforeTheJournal)
{
    ASSERT_TRUE(QFile::remove(fixture_->unpack + QStringLiteral("/lib/libquenlow.so")));
    QString error;
    EXPECT_FALSE(apply(&error));
    EXPECT_EQ(error, QStringLiteral("待更新文件缺失：lib/libquenlow.so"));
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());
}

// The file "bin" stands where the folder for bin/fennrow must be made. Folders are made after the
// journal is written, so this failure goes through a real rollback: entries already replaced come
// back, and the blocking file itself stays untouched.
TEST_F(FileTransactionTest, AFileWhereATargetFolderMustGoIsUndone)
{
    const QString blocker = fixture_->install + QStringLiteral("/bin");
    ASSERT_TRUE(test::write_tree_file(blocker, "a file, not a folder", 0644));
    FileTree expected = TransactionFixture::old_tree();
    expected.insert(QStringLiteral("bin"), {"a file, not a folder", 0644, false});

    QString error;
    EXPECT_FALSE(apply(&error));
    EXPECT_EQ(error, QStringLiteral("无法创建目录：%1").arg(blocker));
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(expected, installed()), QString());
}

// Every file step of apply is made to fail in turn: before the journal the
// backups are cleaned up, after it the transaction is rolled back; either way
// the tree is as before and the message names the step.
TEST_F(FileTransactionTest, AFailureAtAnyStepLeavesTheTreeAsItWas)
{
    // A successful run first lists the steps with their numbers. An equal fixture goes through the
    // same steps in the same order, so number N names the same step in each later round.
    record_steps();
    ASSERT_TRUE(apply());
    const QList<Step> dry_run = steps_;
    // Kept because the fixture is replaced in the loop, while the recorded paths still lie below
    // this first install folder.
    const QString dry_install = fixture_->install;
    bool after_journal = false;
    int checked_after_journal = 0;
    for (const Step& step : dry_run) {
        fixture_ = std::make_unique<TransactionFixture>(fresh_root());
        ASSERT_TRUE(fixture_->ready);
        const TransactionFixture& f = *fixture_;
        // The package path a step worked on: its path below the install folder, less a backup suffix.
        QString path = QDir(dry_install).relativeFilePath(step.path);
        // "quillmoor.old-1700000000123" becomes "quillmoor", the name the messages use. The cut
        // also makes the result independent of the clock, which differs between the rounds.
        if (path.contains(QStringLiteral(".old-")))
            path.truncate(path.indexOf(QStringLiteral(".old-")));
        QString expected;
        switch (step.kind) {
        // The same kind of step means two things: a copy before the journal makes a backup, one
        // after it puts a new file in place. The message tells which of them failed.
        case FileStep::Copy:
            expected = after_journal ? QStringLiteral("无法写入文件：%1").arg(path)
                                     : QStringLiteral("无法备份文件：%1").arg(path);
            break;
        case FileStep::JournalWrite:
            expected = QStringLiteral("无法写入回滚记录：%1：Input/output error").arg(f.journal);
            break;
        case FileStep::Move:
            expected = QStringLiteral("无法将旧文件移入备份：%1（系统错误 29）").arg(path);
            break;
        case FileStep::CreateFolder:
            // For a target directly in the install folder the relative path is ".", and cleanPath
            // turns the joined path back into the folder itself.
            expected = QStringLiteral("无法创建目录：%1").arg(QDir::cleanPath(f.install + QLatin1Char('/') + path));
            break;
        // A successful apply deletes nothing and renames no backup back, so those kinds in the dry
        // run mean that the order of work has changed.
        default:
            ADD_FAILURE() << "unexpected step " << static_cast<int>(step.kind) << " " << path.toStdString();
        }
        // Setting even an empty hook restarts the count, so the number means the same as in the
        // dry run. Only that one step fails; the rollback's own steps get higher numbers and go
        // through.
        set_file_step_hook({});
        set_failing_file_step(step.number);
        QString error;
        EXPECT_FALSE(apply(&error)) << step.number;
        set_failing_file_step(0);
        EXPECT_EQ(error, expected) << step.number;
        // Holds in both phases: before the journal write there was none yet, and after it a
        // completed rollback must also delete the journal.
        EXPECT_FALSE(QFile::exists(f.journal)) << step.number;
        EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString()) << step.number;
        if (after_journal)
            ++checked_after_journal;
        // Switched on at the end of the journal's own round, so the journal write is not counted
        // as a step after the journal.
        if (step.kind == FileStep::JournalWrite)
            after_journal = true;
    }
    // Per entry: folder, move and copy for a replacement, folder and copy for an
    // addition, the move for a removal.
    EXPECT_EQ(checked_after_journal, 4 * 3 + 3 * 2 + 3);
}

// Takes away the backup of the second of ten entries. Rollback starts at the tenth, undoes eight
// entries and stops at the second, which it cannot restore.
TEST_F(FileTransactionTest, RollbackUndoesFromTheLastEntryAndStopsAtAMissingBackup)
{
    ASSERT_TRUE(apply());
    TransactionJournal journal;
    ASSERT_TRUE(read_transaction_journal(fixture_->journal, &journal));
    ASSERT_EQ(journal.entries.size(), 10);
    const QString lost = journal.entries[1].backup;  // lib/libquenlow.so
    ASSERT_TRUE(QFile::remove(lost));

    record_steps();
    QString error;
    // A copy, because the rollback shortens the list it is given.
    QList<TransactionEntry> entries = journal.entries;
    EXPECT_FALSE(roll_back_file_transaction(fixture_->install, &entries, fixture_->journal, &error));
    EXPECT_EQ(error, QStringLiteral("回滚备份缺失：%1").arg(lost));
    EXPECT_EQ(entries.size(), 2);

    // The journal on disk must match the shortened list: a later settling then goes on with these
    // two entries and does not repeat the eight that are done. It is still not finalizing, so that
    // settling would roll back and not commit.
    TransactionJournal left;
    ASSERT_TRUE(read_transaction_journal(fixture_->journal, &left));
    ASSERT_EQ(left.entries.size(), 2);
    EXPECT_EQ(left.entries[0].path, QStringLiteral("quillmoor"));
    EXPECT_EQ(left.entries[1].path, QStringLiteral("lib/libquenlow.so"));
    EXPECT_FALSE(left.finalizing);

    // Backups came back last entry first; entries 2 and later are as before.
    QStringList restored;
    for (const Step& step : qAsConst(steps_)) {
        // Only backups that are renamed back show up here. Of the eight undone entries five had a
        // backup; the three additions were deleted and are checked further down.
        if (step.kind == FileStep::Rename)
            restored << relative(step.path);
    }
    EXPECT_EQ(restored, (QStringList{QStringLiteral("lib/current"), QStringLiteral("docs/readme.txt"),
                                     QStringLiteral("old plugin.dat"), QStringLiteral("lib/libquenlow.so.2"),
                                     QStringLiteral("resources/主题 配置.json")}));
    // The first two entries are left out of the comparison, as they still hold the new files.
    const FileTree now = installed();
    const FileTree old = TransactionFixture::old_tree();
    for (const QString& path : {QStringLiteral("resources/主题 配置.json"), QStringLiteral("lib/libquenlow.so.2"),
                                QStringLiteral("old plugin.dat"),
                                QStringLiteral("docs/readme.txt"), QStringLiteral("lib/current")})
        EXPECT_TRUE(now.value(path) == old.value(path)) << path.toStdString();
    for (const QString& added : {QStringLiteral("bin/fennrow"), QStringLiteral("新 文件.txt"), QStringLiteral("tools/run.sh")})
        EXPECT_FALSE(now.contains(added)) << added.toStdString();
}

TEST_F(FileTransactionTest, CommitFinalizesThenDeletesBackupsAndJournal)
{
    ASSERT_TRUE(apply());
    TransactionJournal journal;
    ASSERT_TRUE(read_transaction_journal(fixture_->journal, &journal));
    ASSERT_TRUE(QFile::remove(journal.entries[0].backup));  // already gone: skipped

    bool finalizing_before_deleting = true;
    int deleted = 0;
    set_file_step_hook([&](int, FileStep kind, const QString& path) {
        // The journal's own deletion comes last and is left out; the flag is read from the file at
        // the moment a backup disappears.
        if (kind == FileStep::Delete && path != fixture_->journal) {
            ++deleted;
            // Joined with the earlier result, so one backup deleted too early keeps it false to
            // the end. That order matters: with backups gone and no finalizing mark, a settling
            // would try a rollback it cannot finish.
            finalizing_before_deleting = finalizing_before_deleting
                && read_json(fixture_->journal).value(QLatin1String("finalizing")).toBool();
        }
    });
    QString error;
    ASSERT_TRUE(commit_file_transaction(fixture_->journal, &error)) << error.toStdString();
    // Seven entries have a backup, four replacements and three removals. One was removed by hand
    // above and reports no step, which leaves six.
    EXPECT_EQ(deleted, 6);
    EXPECT_TRUE(finalizing_before_deleting);
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::new_tree(), installed()), QString());

    // The journal is gone now, so a second commit has nothing to read and fails instead of passing
    // as done.
    EXPECT_FALSE(commit_file_transaction(fixture_->journal, &error));
    EXPECT_EQ(error, QStringLiteral("无法读取回滚记录：%1").arg(fixture_->journal));
}

TEST_F(FileTransactionTest, SettlingCommitsOrRollsBackThisFoldersJournal)
{
    // Rolled back: the journal was not finalizing.
    ASSERT_TRUE(apply());
    QString error;
    ASSERT_TRUE(finish_leftover_transactions(fixture_->update, fixture_->install, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());

    // Committed: a commit had begun.
    fixture_ = std::make_unique<TransactionFixture>(fresh_root());
    ASSERT_TRUE(fixture_->ready);
    ASSERT_TRUE(apply());
    TransactionJournal journal;
    ASSERT_TRUE(read_transaction_journal(fixture_->journal, &journal));
    // Stands in for a commit that ended right after marking the journal: the entries stay the same
    // and only finalizing changes. The backups are still there, so a rollback would be possible,
    // and the new tree below shows that it was not chosen.
    ASSERT_TRUE(write_transaction_journal(fixture_->journal, journal.install, journal.entries, nullptr, true));
    ASSERT_TRUE(finish_leftover_transactions(fixture_->update, fixture_->install, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::new_tree(), installed()), QString());

    // Nothing to settle.
    EXPECT_TRUE(finish_leftover_transactions(fixture_->update, fixture_->install));
}

// "applied.json" is a name that does not tell which folder it is for, so the install path inside
// decides. A journal of another folder is no error and must stay byte for byte the same, while
// this folder's hashed journal beside it is still rolled back.
TEST_F(FileTransactionTest, SettlingLeavesAnOlderJournalOfAnotherFolderAlone)
{
    const QString legacy = fixture_->update + QStringLiteral("/applied.json");
    ASSERT_TRUE(write_transaction_journal(legacy, fresh_root(), {}, nullptr, false));
    const QByteArray legacy_text = read_all(legacy);
    ASSERT_TRUE(apply());
    QString error;
    ASSERT_TRUE(finish_leftover_transactions(fixture_->update, fixture_->install, &error)) << error.toStdString();
    EXPECT_EQ(read_all(legacy), legacy_text);
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());
}

TEST_F(FileTransactionTest, SettlingAnOlderJournalOfThisFolder)
{
    ASSERT_TRUE(apply());
    const QString legacy = fixture_->update + QStringLiteral("/applied.json");
    // Only the name changes; the content still names this install folder, which is what makes the
    // settling accept it.
    ASSERT_TRUE(QFile::rename(fixture_->journal, legacy));
    QString error;
    ASSERT_TRUE(finish_leftover_transactions(fixture_->update, fixture_->install, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());
}

// A hashed name already stands for one folder, so a different folder inside is a contradiction.
// Unlike with "applied.json", the settling fails and keeps the journal.
TEST_F(FileTransactionTest, SettlingRefusesAHashedJournalOfAnotherFolder)
{
    ASSERT_TRUE(write_transaction_journal(fixture_->journal, fresh_root(), {}, nullptr, false));
    QString error;
    EXPECT_FALSE(finish_leftover_transactions(fixture_->update, fixture_->install, &error));
    EXPECT_EQ(error, QStringLiteral("更新恢复记录的安装目录不符：%1").arg(fixture_->journal));
    EXPECT_TRUE(QFile::exists(fixture_->journal));
}

TEST_F(FileTransactionTest, FoldersDifferingInCaseShareTheJournalAndSettleWithItsOwnFolder)
{
    const QString other_case = fixture_->install.toUpper() + QLatin1Char('/');
    // The test proves nothing if the temporary path has no letter that changes in upper case, so
    // that is ruled out first.
    ASSERT_NE(QDir::cleanPath(other_case), fixture_->install);
    EXPECT_EQ(transaction_journal_path(fixture_->update, other_case), fixture_->journal);
    ASSERT_TRUE(apply());
    QString error;
    // The call names the upper-case folder, yet the files that come back are in the fixture's
    // folder: the rollback must work on the path stored in the journal, which on a case-sensitive
    // file system is a different folder.
    ASSERT_TRUE(finish_leftover_transactions(fixture_->update, other_case, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(fixture_->journal));
    EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString());
}

// A damaged journal must not steer a rollback outside the install folder.
TEST_F(FileTransactionTest, ReadingRefusesEntriesThatReachElsewhere)
{
    const TransactionFixture& f = *fixture_;
    const QString outside = fresh_root() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(test::write_tree_file(outside, "outside", 0644));
    // Carries a well-formed ".old-1" suffix, so only its place outside the folder can be the
    // reason to refuse it.
    ASSERT_TRUE(test::write_tree_file(outside + QStringLiteral(".old-1"), "foreign backup", 0644));
    const QString target = f.install + QStringLiteral("/quillmoor");
    // The entries differ from a valid one in a single respect each where possible. In "backup of
    // another entry" the path starts with the target's text, but "quillmoor2.old-1" is not
    // "quillmoor" followed by ".old-" and digits, so a plain prefix check on the target would let
    // it through.
    const struct {
        const char* name;
        QJsonObject entry;
    } cases[] = {
        {"path leaves the folder", {{"action", "remove"}, {"path", "../x"}, {"backup", f.install + "/../x.old-1"}}},
        {"foreign backup", {{"action", "replace"}, {"path", "quillmoor"}, {"backup", outside + ".old-1"}}},
        {"absolute path", {{"action", "add"}, {"path", outside}, {"backup", ""}}},
        {"add with a backup", {{"action", "add"}, {"path", "quillmoor"}, {"backup", target + ".old-1"}}},
        {"backup without digits", {{"action", "replace"}, {"path", "quillmoor"}, {"backup", target + ".old-x"}}},
        {"backup of another entry", {{"action", "replace"}, {"path", "quillmoor"}, {"backup", target + "2.old-1"}}},
        {"unknown action", {{"action", "move"}, {"path", "quillmoor"}, {"backup", target + ".old-1"}}},
    };
    for (const auto& c : cases) {
        const QJsonObject object{{"install", f.install},
                                 {"time", "2026-01-01T00:00:00"},
                                 {"finalizing", false},
                                 {"entries", QJsonArray{c.entry}}};
        ASSERT_TRUE(test::write_tree_file(f.journal, QJsonDocument(object).toJson(QJsonDocument::Compact), 0644));
        QString error;
        // Reading with no place for the result still has to check the entries.
        EXPECT_FALSE(read_transaction_journal(f.journal, nullptr, &error)) << c.name;
        EXPECT_EQ(error, QStringLiteral("无法读取回滚记录：%1").arg(f.journal)) << c.name;
        // Settling and commit both depend on that reading, so a refused journal must stop them
        // before they rename or delete anything; the file contents and the tree below confirm it.
        EXPECT_FALSE(finish_leftover_transactions(f.update, f.install, &error)) << c.name;
        EXPECT_FALSE(commit_file_transaction(f.journal)) << c.name;
        EXPECT_EQ(read_all(outside), QByteArray("outside")) << c.name;
        EXPECT_EQ(read_all(outside + QStringLiteral(".old-1")), QByteArray("foreign backup")) << c.name;
        EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), installed()), QString()) << c.name;
    }

    // An empty list of entries has nothing wrong in it, so the missing install folder is what gets
    // reported, with a message of its own.
    ASSERT_TRUE(test::write_tree_file(f.journal, "{\"entries\":[]}", 0644));
    QString error;
    EXPECT_FALSE(read_transaction_journal(f.journal, nullptr, &error));
    EXPECT_EQ(error, QStringLiteral("回滚记录缺少安装目录"));
}

TEST_F(FileTransactionTest, JournalWriterNeedsTheUpdateFolder)
{
    const QString journal = fixture_->update + QStringLiteral("/missing/applied-x.json");
    QString error;
    EXPECT_FALSE(write_transaction_journal(journal, fixture_->install, {}, &error));
    // Only the start is compared, because the system's own reason follows the last colon.
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入回滚记录：%1：").arg(journal))) << error.toStdString();
    // The writer must not create the folder as a side effect of failing.
    EXPECT_FALSE(QFileInfo::exists(fixture_->update + QStringLiteral("/missing")));
    // Removing a journal that does not exist counts as a failure, not as already done.
    EXPECT_FALSE(remove_transaction_journal(journal, &error));
    EXPECT_EQ(error, QStringLiteral("无法删除回滚记录：%1").arg(journal));
}

}  // namespace
}  // namespace orvane::update
