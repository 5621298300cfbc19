/*
 * Starts the client under test as a child process and talks to it in lines: a command goes to its
 * stdin, and replies are picked out of its output by their prefix. The waits block the calling
 * test.
 */
#include "tests/support/seamed_client.h"

#include "tests/support/standin.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcessEnvironment>

namespace orvane::test {

std::unique_ptr<ChildProcess> start_seamed_client(const StandIn& standin, const QString& seams,
                                                  const QStringList& arguments, const QProcessEnvironment& extra,
                                                  const QString& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QJsonObject origins = standin.ready_line().value("environment").toObject();
    for (auto it = origins.begin(); it != origins.end(); ++it)
        env.insert(it.key(), it.value().toString());
    env.insert("ORVANE_TEST_SEAMS", seams);
    env.insert(extra);
    // The word "sh" fills $0, so "$@" is the program and its arguments, passed on unsplit. With
    // exec the client replaces the shell, so the child process is the client itself.
    return std::make_unique<ChildProcess>(
        "/bin/sh", QStringList{"-c", "exec \"$@\" 2>&1", "sh", program.isEmpty() ? bin_path("quillmoor-test") : program}
            + arguments,
        env);
}

QString ask(ChildProcess& client, const QString& command, const QString& reply)
{
    client.write_line(command);
    return client.wait_for_line(reply, 30000);
}

QString ask_until(ChildProcess& client, const QString& command, const QString& reply,
                  const std::function<bool(const QString&)>& done, int timeout_ms)
{
    QString line;
    // The deadline is checked only after a reply, so the command is sent at least once, and a last
    // ask() can run past timeout_ms by its own wait.
    for (QDeadlineTimer deadline(timeout_ms);;) {
        line = ask(client, command, reply);
        if (done(line) || line.isEmpty() || deadline.hasExpired())
            return line;
    }
}

QStringList lines_until(ChildProcess& client, const QString& last)
{
    QStringList lines;
    for (;;) {
        const QString line = client.read_line(60000);
        // An empty line ends the reading only once the process has stopped; from a running client
        // it is kept like any other.
        if (line.isEmpty() && client.process().state() == QProcess::NotRunning)
            return lines;
        lines << line;
        if (line.startsWith(last))
            return lines;
    }
}

}  // namespace orvane::test
