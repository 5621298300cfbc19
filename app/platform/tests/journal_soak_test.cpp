// The journal under writers that die mid-append: three writer processes
// append 10,000 events each while a fourth drains; one of them is killed
// with SIGKILL again and again and restarted. Nothing a writer was told was
// appended may be lost or merged twice, and no record may be torn.
#include <algorithm>
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace orvane::test;

namespace {

constexpr char kRunId[] = "7a1e0c2b-4d3f-4e5a-9b8c-1d2e3f4a5b6c";
constexpr int kEventsPerWriter = 10000;
constexpr int kKills = 50;

using EventId = QPair<int, int>;  // generation, index

// One writer's acknowledged appends ("ok <n>" lines) of one generation.
void collect_acks(ChildProcess& writer, int generation, QSet<EventId>& acked, int timeout_ms)
{
    for (QString line = writer.read_line(timeout_ms); !line.isEmpty(); line = writer.read_line(timeout_ms)) {
        if (line.startsWith("ok "))
            acked.insert({generation, line.mid(3).toInt()});
        else if (line == "done")
            break;
    }
}

}  // namespace

TEST(JournalSoak, KilledWritersLoseNothingTheyWereToldWasAppended)
{
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(kRunId);
    const QString probe = test_bin_path("journal_probe");
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
    QRandomGenerator random(seed);

    // The journal exists before anyone races to create it.
    ChildProcess init(probe, {"soak", folder, "init", "0", "0"});
    ASSERT_EQ(init.wait_exit(30000), 0);

    auto drainer = std::make_unique<ChildProcess>(probe, QStringList {"drain-loop", folder});
    QHash<QString, QSet<EventId>> acked;
    auto steady_a = std::make_unique<ChildProcess>(
        probe, QStringList {"soak", folder, "steady a", "0", QString::number(kEventsPerWriter)});
    auto steady_b = std::make_unique<ChildProcess>(
        probe, QStringList {"soak", folder, "steady b", "0", QString::number(kEventsPerWriter)});

    // The third writer dies at a random moment of its run, kKills times;
    // each restart is a new generation with the appends still missing.
    int kills = 0;
    int generation = 0;
    QSet<EventId>& victim = acked["victim"];
    // A loaded machine can let a victim run far before its kill lands, so the
    // kills, not the count of appends, decide how long the killing goes on.
    while (kills < kKills || victim.size() < kEventsPerWriter) {
        const int missing = kills < kKills ? std::max(kEventsPerWriter - victim.size(), 1000)
                                           : kEventsPerWriter - victim.size();
        ChildProcess writer(probe, {"soak", folder, "victim", QString::number(generation), QString::number(missing)});
        if (kills < kKills) {
            // Let it get into its appends, then kill it wherever it is.
            const QString first = writer.read_line(30000);
            ASSERT_TRUE(first.startsWith("ok ")) << first.toStdString();
            victim.insert({generation, first.mid(3).toInt()});
            QThread::usleep(random.bounded(50, 3000));
            ASSERT_EQ(::kill(static_cast<pid_t>(writer.pid()), SIGKILL), 0);
            writer.wait_exit(30000);
            ++kills;
        }
        collect_acks(writer, generation, victim, 30000);
        writer.wait_exit(60000);
        ++generation;
    }
    collect_acks(*steady_a, 0, acked["steady a"], 120000);
    collect_acks(*steady_b, 0, acked["steady b"], 120000);
    ASSERT_EQ(steady_a->wait_exit(60000), 0);
    ASSERT_EQ(steady_b->wait_exit(60000), 0);
    EXPECT_EQ(acked["steady a"].size(), kEventsPerWriter);
    EXPECT_EQ(acked["steady b"].size(), kEventsPerWriter);
    EXPECT_GE(kills, kKills);

    drainer->close_stdin();
    EXPECT_EQ(drainer->read_line(300000), "final true failures 0");

    // Every committed record reads back whole (each one's digest checks),
    // and every acknowledged append is there exactly once.
    QHash<QString, QHash<EventId, int>> seen;
    QHash<QString, int> committed;
    for (const QJsonObject& e : journal_events(folder)) {
        const QString tag = e.value("error_type").toString();
        ++committed[tag];
        ++seen[tag][{e.value("soak_generation").toInt(), e.value("soak_index").toInt()}];
    }
    for (const QString& tag : {QStringLiteral("steady a"), QStringLiteral("steady b"), QStringLiteral("victim")}) {
        SCOPED_TRACE(tag.toStdString());
        int missing = 0;
        for (const EventId& id : acked[tag])
            missing += seen[tag].value(id) == 1 ? 0 : 1;
        EXPECT_EQ(missing, 0);
        int twice = 0;
        for (auto it = seen[tag].cbegin(); it != seen[tag].cend(); ++it)
            twice += it.value() > 1 ? 1 : 0;
        EXPECT_EQ(twice, 0);
    }

    // The drain merged each committed event once: one record per writer,
    // whose count is that writer's committed events.
    QHash<QString, int> merged;
    for (const QString& path : record_files(folder)) {
        const QJsonObject aggregate = read_aggregate(path);
        ASSERT_FALSE(aggregate.isEmpty()) << "torn record " << path.toStdString();
        merged[aggregate.value("first").toObject().value("error_type").toString()] +=
            aggregate.value("count").toInt();
    }
    for (const QString& tag : {QStringLiteral("steady a"), QStringLiteral("steady b"), QStringLiteral("victim")})
        EXPECT_EQ(merged.value(tag), committed.value(tag)) << tag.toStdString();
}
