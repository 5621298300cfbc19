// The test helpers' own guarantees.
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>

using orvane::test::ChildProcess;

namespace {

// The defaults never match 'Z', so an entry whose state could not be read counts as live.
struct ProcStat {
    char state = '?';
    qint64 parent = 0;
};

// Every live process's state and parent, from /proc.
std::map<qint64, ProcStat> processes()
{
    std::map<qint64, ProcStat> out;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile f("/proc/" + name + "/stat");
        // A process can end between the listing and this open; it is then left out.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The command name may itself hold spaces or parentheses, so the split starts after the
        // last ')': "7 (a) b) S 1" gives "S", then "1".
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2)
            out[pid] = ProcStat {fields[0].isEmpty() ? '?' : fields[0][0], fields[1].toLongLong()};
    }
    return out;
}

// Walks one snapshot breadth-first: found grows while it is indexed, so with 11 under 10 and 12
// under 11, root 10 yields 11 and 12.
QList<qint64> live_descendants(qint64 root)
{
    const auto all = processes();
    QList<qint64> found {root};
    for (int i = 0; i < found.size(); ++i)
        for (const auto& [pid, stat] : all)
            if (stat.parent == found[i] && stat.state != 'Z' && !found.contains(pid))
                found << pid;
    found.removeFirst();
    return found;
}

// A zombie has ended and only awaits reaping, so it does not count as alive.
bool alive(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

TEST(ChildProcess, EndingAnXvfbRunChildEndsEverythingItStarted)
{
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "no xvfb-run";
    QList<qint64> started;
    {
        // The exec makes xvfb-run take over the shell's pid.
        ChildProcess child("/bin/sh", {"-c", "exec \"$@\"", "sh", "xvfb-run", "-a", "sleep", "300"});
        ASSERT_TRUE(orvane::test::wait_until(
            [&] {
                started = live_descendants(child.pid());
                return started.size() >= 2;  // Xvfb and the program
            },
            30000));
    }
    // Orphans get a new parent, so the pids noted earlier are checked, not the tree.
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            for (qint64 pid : started)
                if (alive(pid))
                    return false;
            return true;
        },
        10000));
}
