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
    for (QDeadlineTimer deadline(timeout_ms);;) {
        line = ask(client, command, reply);
        if (done(line) || line.isEmpty() || deadline.hasExpired())
            return line;
    }
}

QString text_of(ChildProcess& client, const QString& widget)
{
    const QString line = ask(client, "read " + widget, "[test-trace] read ");
    const int at = line.indexOf(QLatin1String(" text= "));
    return at < 0 ? QStringLiteral("<%1>").arg(line) : line.mid(at + 7);
}

QString text_until(ChildProcess& client, const QString& widget, const QString& expected)
{
    QString seen;
    for (QDeadlineTimer deadline(30000); seen != expected && !deadline.hasExpired();)
        seen = text_of(client, widget);
    return seen;
}

int rail_entry(ChildProcess& client, const QString& text)
{
    for (int i = 0; i < 10; ++i) {
        if (text_of(client, QStringLiteral("navigationButton %1").arg(i)) == text)
            return i;
    }
    return -1;
}

bool open_rail_entry(ChildProcess& client, const QString& text)
{
    const int entry = rail_entry(client, text);
    const QString button = QStringLiteral("navigationButton %1").arg(entry);
    return entry >= 0 && ask(client, "click " + button, "[test-trace] clicked ") == "[test-trace] clicked " + button;
}

QStringList lines_until(ChildProcess& client, const QString& last)
{
    QStringList lines;
    for (;;) {
        const QString line = client.read_line(60000);
        if (line.isEmpty() && client.process().state() == QProcess::NotRunning)
            return lines;
        lines << line;
        if (line.startsWith(last))
            return lines;
    }
}

}  // namespace orvane::test
