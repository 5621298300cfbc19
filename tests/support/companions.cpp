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

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

}  // namespace

QList<qint64> companion_pids(const QString& program, const QString& path_prefix)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == ::getpid())
            continue;
        struct stat st {};
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.isEmpty() || QFileInfo(QString::fromLocal8Bit(args.first())).fileName() != program)
            continue;
        for (int i = 1; i < args.size(); ++i) {
            if (QString::fromLocal8Bit(args.at(i)).startsWith(path_prefix) && alive(pid)) {
                out.append(pid);
                break;
            }
        }
    }
    return out;
}

void stop_companions(const QString& path_prefix)
{
    QList<qint64> pids = companion_pids(QStringLiteral("dorvish"), path_prefix)
                         + companion_pids(QStringLiteral("tamsel"), path_prefix);
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    QDeadlineTimer deadline(2000);
    for (qint64 pid : pids) {
        while (alive(pid) && !deadline.hasExpired())
            QThread::msleep(10);
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

}  // namespace orvane::test
