/*
 * Makes a child process die after file step N of an apply, commit or rollback, then has this
 * process settle what is left and compares the install tree with the expected one. Each test first
 * runs its operation uninterrupted to learn the step count, then repeats it for every N in a
 * fixture of its own. Commit and rollback start from an apply completed in this process, so only
 * the operation under test is cut short.
 */
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/qstring_print.h"
#include "updater/file_transaction.h"
#include "updater/test_seams.h"
#include "updater/tests/transaction_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using test::FileTree;
using test::TransactionFixture;

// Must equal the child's own constant. The child otherwise returns 0, 1 or 2, so this code shows
// that step N was really reached.
constexpr int kCrashed = 3;

struct ChildRun {
    int exit_code = -1;
    QStringList steps;  // "<number> <kind> <path>"
    QString error;
};

// Steps count from 1, so a crash_after of 0 matches none and the child runs to the end.
ChildRun run_child(const QString& operation, int crash_after, const TransactionFixture& f)
{
    test::ChildProcess child(test::test_bin_path(QStringLiteral("transaction_crash_child")),
                             {operation, QString::number(crash_after), f.package, f.unpack, f.install, f.journal});
    ChildRun run;
    run.exit_code = child.wait_exit(30000);
    // Output ends in a newline, so the split yields an empty last piece, which the prefix test
    // drops. "step 3 1 /a" is stored as "3 1 /a".
    for (const QByteArray& line : child.process().readAllStandardOutput().split('\n')) {
        if (line.startsWith("step "))
            run.steps << QString::fromUtf8(line.mid(5));
    }
    run.error = child.all_stderr();
    return run;
}

// The crash matrix: a child process runs one operation and really exits
// right after file step N, for every N; the next settling must then leave
// either the old or the new program files, exactly.
class TransactionCrashTest : public ::testing::Test {
protected:
    // Every call takes a new numbered root, so nothing left by an earlier crash can affect the
    // next one. With applied set, the journal stays behind for the child to commit or roll back.
    // Failures use EXPECT because ASSERT cannot return from a non-void function.
    std::unique_ptr<TransactionFixture> fresh(bool applied)
    {
        auto f = std::make_unique<TransactionFixture>(dir_.filePath(QString::number(++roots_)));
        EXPECT_TRUE(f->ready);
        QString error;
        if (applied) {
            EXPECT_TRUE(apply_file_transaction(f->manifest, f->unpack, f->install, f->journal, &error))
                << error.toStdString();
        }
        return f;
    }

    // Runs the operation to the end once and returns its step count.
    int count_steps(const QString& operation, bool applied)
    {
        const auto f = fresh(applied);
        const ChildRun run = run_child(operation, 0, *f);
        EXPECT_EQ(run.exit_code, 0) << run.error.toStdString();
        // Kept for CrashDuringApply, which looks up the journal step in it.
        steps_ = run.steps;
        return run.steps.size();
    }

    // Recovers as a later start would, in a process that shares no memory with the crashed one.
    // Here n only labels failures.
    void settle(const TransactionFixture& f, int n)
    {
        QString error;
        EXPECT_TRUE(finish_leftover_transactions(f.update, f.install, &error)) << n << " " << error.toStdString();
        EXPECT_FALSE(QFile::exists(f.journal)) << n;
    }

    QTemporaryDir dir_;
    int roots_ = 0;
    QStringList steps_;
};

TEST_F(TransactionCrashTest, CrashDuringApply)
{
    const int total = count_steps(QStringLiteral("apply"), false);
    ASSERT_GT(total, 20);
    // Turns the list index into a step number: index 4 is step 5. A missing journal step gives -1
    // + 1 = 0, which the next check rejects, as it does a journal written before any backup.
    const int journal_step = steps_.indexOf(QRegularExpression(
                                 QStringLiteral("^\\d+ %1 .*").arg(static_cast<int>(FileStep::JournalWrite))))
        + 1;
    ASSERT_GT(journal_step, 1);
    const QRegularExpression backup_name(QStringLiteral("^(.*)\\.old-\\d+$"));

    for (int n = 1; n <= total; ++n) {
        const auto f = fresh(false);
        ASSERT_EQ(run_child(QStringLiteral("apply"), n, *f).exit_code, kCrashed) << n;
        settle(*f, n);
        FileTree after = test::snapshot_tree(f->install);
        const FileTree old = TransactionFixture::old_tree();
        // A crash at journal_step itself comes after the write, so from there on settling has a
        // journal to work from and may leave no strays.
        if (n < journal_step) {
            // No journal yet: the copies made so far stay as stray files, each
            // an exact copy of the file it backs up.
            int strays = 0;
            // Only a name with the backup suffix whose entry equals the old one is taken out. A
            // damaged copy stays in the tree and fails the comparison below.
            for (auto it = after.begin(); it != after.end();) {
                const auto match = backup_name.match(it.key());
                if (match.hasMatch() && old.contains(match.captured(1)) && old.value(match.captured(1)) == *it) {
                    ++strays;
                    it = after.erase(it);
                } else {
                    ++it;
                }
            }
            // Each step before the journal makes one backup, so a crash after step 3 leaves three.
            EXPECT_EQ(strays, n) << n;
        }
        // Holds even for n == total: an apply that finished but was not committed is still rolled
        // back.
        EXPECT_EQ(test::tree_difference(old, after), QString()) << "crash after step " << n;
    }
}

// Once the first commit step is done, settling has to go forward to the new files, never back to
// the old ones.
TEST_F(TransactionCrashTest, CrashDuringCommit)
{
    const int total = count_steps(QStringLiteral("commit"), true);
    ASSERT_GE(total, 7);
    for (int n = 1; n <= total; ++n) {
        const auto f = fresh(true);
        ASSERT_EQ(run_child(QStringLiteral("commit"), n, *f).exit_code, kCrashed) << n;
        settle(*f, n);
        EXPECT_EQ(test::tree_difference(TransactionFixture::new_tree(), test::snapshot_tree(f->install)), QString())
            << "crash after step " << n;
    }
}

// Settling picks up from a half-restored tree, so restoring has to work whichever entries were
// already put back.
TEST_F(TransactionCrashTest, CrashDuringRollback)
{
    const int total = count_steps(QStringLiteral("rollback"), true);
    ASSERT_GT(total, 20);
    for (int n = 1; n <= total; ++n) {
        const auto f = fresh(true);
        ASSERT_EQ(run_child(QStringLiteral("rollback"), n, *f).exit_code, kCrashed) << n;
        settle(*f, n);
        EXPECT_EQ(test::tree_difference(TransactionFixture::old_tree(), test::snapshot_tree(f->install)), QString())
            << "crash after step " << n;
    }
}

}  // namespace
}  // namespace orvane::update
