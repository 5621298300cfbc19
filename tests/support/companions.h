#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane::test {

// The companion programs (report publisher, hang sampler) outlive the
// client that started them and are not the test's children. These find
// them by program name and by an argument that lies under a path.

// Pids of live processes of this user whose program file is named `program`
// and one of whose arguments begins with `path_prefix`.
QList<qint64> companion_pids(const QString& program, const QString& path_prefix);

// Whether the process has not ended (a zombie has).
bool process_running(qint64 pid);

// The process's parent, or 0 when it is gone.
qint64 process_parent(qint64 pid);

// "program pid" of each live process of this user whose environment holds
// `entry` ("NAME=value"), which it inherited from whatever started it: all
// that a run started, whatever became of their parents.
QStringList processes_with_environment(const QByteArray& entry);

// Asks every "dorvish" and "tamsel" working under `path_prefix` to stop
// (SIGTERM), and kills what is still there after two seconds.
void stop_companions(const QString& path_prefix);

}  // namespace orvane::test
