#include "tests/support/wine_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>

namespace orvane::test {

QProcessEnvironment wine_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", qEnvironmentVariable("ORVANE_WINEPREFIX"));
    env.insert("WINEARCH", "win32");
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return env;
}

QString windows_path(const QString& unix_path)
{
    return "Z:" + QDir::cleanPath(QDir(unix_path).absolutePath()).replace('/', '\\');
}

void stop_wine()
{
    QProcess server;
    server.setProcessEnvironment(wine_environment());
    server.start("wineserver", {"-k"});
    server.waitForFinished(10000);
    server.start("wineserver", {"-w"});
    server.waitForFinished(20000);
}

QString wine_unavailable_reason()
{
    static const QString reason = [] {
        QProcess wine;
        wine.setProcessEnvironment(wine_environment());
        wine.start("wine", {"--version"});
        if (!wine.waitForFinished(30000))
            return QString();
        const QString said = QString::fromLocal8Bit(wine.readAllStandardError() + wine.readAllStandardOutput());
        if (wine.exitCode() == 126 && said.contains("Exec format error"))
            return QString("this machine's kernel runs no 32-bit programs (%1), and the plug-in is 32-bit")
                .arg(said.trimmed());
        return QString();
    }();
    return reason;
}

QString save_artifact(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANE_INSTALLER_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    image.save(path);
    return path;
}

WineHarness::WineHarness()
{
    if (!wine_unavailable_reason().isEmpty())
        return;
    process_ = std::make_unique<ChildProcess>(
        "wine", QStringList{windows_path(test_bin_path("velliant_harness.exe")), windows_path(bin_path("velliant.dll"))},
        wine_environment());
    ready_ = !event("ready", 60000).isEmpty();
}

WineHarness::~WineHarness()
{
    if (process_ && process_->process().state() != QProcess::NotRunning) {
        process_->write_line(QString::number(next_seq_++) + "\texit");
        process_->wait_exit(5000);
    }
    if (!process_)
        return;
    process_.reset();
    stop_wine();
}

void WineHarness::pump(int timeout_ms)
{
    const QString line = process_->read_line(timeout_ms);
    if (line.isEmpty())
        return;
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (object.isEmpty())
        return;
    if (object.contains("event"))
        seen_events_.append(object);
    lines_.push_back(object);
}

int WineHarness::send(const QStringList& fields)
{
    const int seq = next_seq_++;
    process_->write_line(QString::number(seq) + "\t" + fields.join('\t'));
    return seq;
}

QJsonObject WineHarness::take(const std::function<bool(const QJsonObject&)>& wanted, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            if (wanted(*it)) {
                const QJsonObject found = *it;
                lines_.erase(it);
                return found;
            }
        }
        if (deadline.hasExpired() || process_->process().state() == QProcess::NotRunning)
            return {};
        pump(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200))));
    }
}

QJsonObject WineHarness::answer(int seq, int timeout_ms)
{
    return take([seq](const QJsonObject& line) { return line.value("seq").toInt(-1) == seq; }, timeout_ms);
}

QJsonObject WineHarness::command(const QStringList& fields, int timeout_ms)
{
    return answer(send(fields), timeout_ms);
}

QStringList WineHarness::call(const QString& name, const QStringList& args)
{
    const QJsonObject reply = command(QStringList{"call", name, "installer", "1024", "stack"} + args);
    QStringList results;
    for (const QJsonValue& v : reply.value("results").toArray())
        results << v.toString();
    return results;
}

QJsonObject WineHarness::event(const QString& name, int timeout_ms)
{
    return take([&name](const QJsonObject& line) { return line.value("event").toString() == name; }, timeout_ms);
}

QList<QJsonObject> WineHarness::events() const
{
    return seen_events_;
}

QString WineHarness::stderr_text()
{
    return process_ ? process_->all_stderr() : QString();
}

}  // namespace orvane::test
