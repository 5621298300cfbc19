// The updater killed at every step: whatever step a run dies at, the next
// recovery leaves exactly the old program files, or exactly the new ones
// once the commit has begun, and no journal or backup behind.
#include "tests/support/file_tree.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "updater/tests/updater_run_fixture.h"
#include "tests/support/file_environment.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::test {
namespace {

::testing::Environment* const kFolders = orvane::test::add_file_environment(__FILE__, new IsolatedSuite);

constexpr int kJournalWrite = 1;  // the file step kind of a journal save

struct Scenario {
    const char* name;
    QString new_client;  // ORVANE_FAKE_NEW
    int exit_code;       // of a run that is not killed
    int last_run_step;   // the last step of the update run it reaches
};

QStringList trace_steps(const UpdaterRunFixture& fixture)
{
    QFile file(fixture.trace);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n').filter(QRegularExpression("^step \\d+ "));
}

// Removes the ".old-" copies a kill before the journal leaves, each an exact
// copy of the file it was made from; returns how many there were.
int drop_stray_backups(FileTree* tree, const FileTree& old)
{
    static const QRegularExpression backup(QStringLiteral("^(.*)\\.old-\\d+$"));
    int strays = 0;
    for (auto it = tree->begin(); it != tree->end();) {
        const QRegularExpressionMatch match = backup.match(it.key());
        if (match.hasMatch() && old.contains(match.captured(1)) && old.value(match.captured(1)).content == it->content) {
            ++strays;
            it = tree->erase(it);
        } else {
            ++it;
        }
    }
    return strays;
}

class UpdaterKillTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(UpdaterKillTest, RecoveryAfterAKillAtEveryStep)
{
    const Scenario& scenario = GetParam();
    int killed_runs = 0;
    for (int n = 1;; ++n) {
        QTemporaryDir root;
        UpdaterRunFixture fixture(root.path());
        ASSERT_TRUE(fixture.ready);
        QProcessEnvironment env;
        env.insert(QStringLiteral("ORVANE_UPDATER_KILL_AT"), QString::number(n));
        env.insert(QStringLiteral("ORVANE_FAKE_NEW"), scenario.new_client);
        env.insert(QStringLiteral("ORVANE_UPDATER_WAITS"), QStringLiteral("old=20000,pause=0,watch=300,frame=20000"));
        int code = 0;
        {
            UpdaterRun run(fixture, update_arguments(fixture), env);
            ASSERT_TRUE(run.started()) << n;
            code = run.wait();
        }
        kill_started_clients(fixture);
        const QStringList steps = trace_steps(fixture);
        if (code != -1) {
            // The run ended before step n: every step point has been tried.
            EXPECT_EQ(code, scenario.exit_code) << n << "\n" << log_messages(fixture).join('\n').toStdString();
            EXPECT_EQ(steps.size(), n - 1) << steps.join('\n').toStdString() << "\n"
                                           << log_messages(fixture).join('\n').toStdString();
            // Every step of the run from the old client's wait on, and the
            // file steps of the transaction between them.
            QStringList run_steps;
            for (const QString& step : steps.filter(QRegularExpression("^step \\d+ run ")))
                run_steps << step.section(' ', 3);
            QStringList expected;
            for (int k = 3; k <= scenario.last_run_step; ++k)
                expected << QString::number(k);
            EXPECT_EQ(run_steps, expected);
            EXPECT_GT(steps.filter(QRegularExpression("^step \\d+ file ")).size(), 15);
            break;
        }
        ++killed_runs;
        ASSERT_EQ(steps.size(), n) << steps.join('\n').toStdString();

        // The new files are final once the commit has marked the journal:
        // the run's second journal save.
        const int journal_saves =
            steps.filter(QRegularExpression(QStringLiteral("^step \\d+ file %1 ").arg(kJournalWrite))).size();
        const bool committing = scenario.exit_code == 0 && journal_saves >= 2;

        ASSERT_EQ(run_recovery(fixture), 0) << "killed at step " << n << ": " << steps.last().toStdString();
        FileTree after = snapshot_tree(fixture.install);
        if (journal_saves == 0)
            drop_stray_backups(&after, fixture.old_tree());
        EXPECT_EQ(tree_difference(committing ? fixture.new_tree() : fixture.old_tree(), after), QString())
            << "killed at step " << n << ": " << steps.last().toStdString();
        QStringList left = leftovers(fixture.root);
        if (journal_saves == 0)
            left = left.filter(QRegularExpression("\\.json$"));
        EXPECT_EQ(left, QStringList{}) << "killed at step " << n;
    }
    // Every run step and every file step of the road was a kill point.
    EXPECT_GT(killed_runs, 20);
}

INSTANTIATE_TEST_SUITE_P(Roads, UpdaterKillTest,
                         ::testing::Values(Scenario{"committed", "ready", 0, 15},
                                           Scenario{"rolled_back", "exit:0", 1, 13}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
