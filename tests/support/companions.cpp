/*
 * Finds and stops processes that are not this program's children, by reading /proc. The searches
 * start from the numeric /proc entries of this user, then match the command line or the
 * environment and drop zombies. A process may end between two steps, so a /proc file that no
 * longer opens counts as a process that is gone, not as an error.
 */
#include "tests/support/companions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {
namespace {

// The fields of /proc/<pid>/stat after the program's name: state, parent, ...
QList<QByteArray> stat_fields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The name stands in parentheses and may itself hold spaces or a ')', so the last ')' is the
    // one that closes it. "42 (a) b) S 1 7" gives "S", "1", "7": the state comes first and the
    // parent second.
    const int close = line.lastIndexOf(')');
    return close > 0 ? line.mid(close + 2).split(' ') : QList<QByteArray>();
}

// This user's processes, but for this one.
QList<qint64> own_processes()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == ::getpid())
            continue;
        struct stat st {};
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) == 0 && st.st_uid == ::geteuid())
            pids.append(pid);
    }
    return pids;
}

}  // namespace

bool process_running(qint64 pid)
{
    const QList<QByteArray> fields = stat_fields(pid);
    // A zombie (Z) keeps its /proc entry until its parent collects it, so the state has to be read
    // and the entry's presence is not enough.
    return !fields.isEmpty() && !fields.first().isEmpty() && fields.first().at(0) != 'Z' && fields.first().at(0) != 'X';
}

qint64 process_parent(qint64 pid)
{
    const QList<QByteArray> fields = stat_fields(pid);
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

QList<qint64> companion_pids(const QString& program, const QString& path_prefix)
{
    QList<qint64> out;
    for (const qint64 pid : own_processes()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        // The arguments are separated by NUL bytes. An empty command line, as a zombie has, splits
        // into one empty name and fails this test.
        if (args.isEmpty() || QFileInfo(QString::fromLocal8Bit(args.first())).fileName() != program)
            continue;
        for (int i = 1; i < args.size(); ++i) {
            if (QString::fromLocal8Bit(args.at(i)).startsWith(path_prefix) && process_running(pid)) {
                out.append(pid);
                break;
            }
        }
    }
    return out;
}

QStringList processes_with_environment(const QByteArray& entry)
{
    QStringList found;
    for (const qint64 pid : own_processes()) {
        // A zombie's environment reads empty.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // The whole "NAME=value" must be equal, so "RUN=1" does not find a process with "RUN=12".
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(entry))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && process_running(pid))
            found << QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(comm.readAll().trimmed())).arg(pid);
    }
    return found;
}

void stop_companions(const QString& path_prefix)
{
    QList<qint64> pids = companion_pids(QStringLiteral("dorvish"), path_prefix)
                         + companion_pids(QStringLiteral("tamsel"), path_prefix);
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    // The two seconds are shared by all the processes, which were all asked first and so stop side
    // by side. Once the time is used up, each one left is checked and killed without a further
    // wait.
    QDeadlineTimer deadline(2000);
    for (qint64 pid : pids) {
        while (process_running(pid) && !deadline.hasExpired())
            QThread::msleep(10);
        if (process_running(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

}  // namespace orvane::test
