/*
 * Chooses a wine build once per process, derives paths and environment from that choice, and
 * drives the plug-in's harness program through its standard streams. Commands go out as numbered,
 * tab-separated lines; replies and events come back as JSON lines in one stream. Lines read while
 * waiting for something else stay queued, so answers and events can be collected in a different
 * order from their arrival. With no usable wine the harness object stays without a process, and
 * callers must check that it is ready before sending or waiting.
 */
#include "tests/support/wine_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>

namespace orvane::test {

namespace {

// Whether a wine loader runs here, and what it said.
struct Probe {
    bool runs = false;
    QString said;
};

// Starts the loader named by the environment variable with --version. It counts as running only
// after a normal exit with code 0; otherwise the text says which step failed, and wine_build()
// builds its reason from it.
Probe probe(const char* variable)
{
    const QString loader = qEnvironmentVariable(variable);
    if (loader.isEmpty())
        return {false, QString("%1 is not set (the tests set it)").arg(variable)};
    if (!QFileInfo(loader).isExecutable())
        return {false, loader + " is not installed"};
    QProcess wine;
    wine.start(loader, {"--version"});
    if (!wine.waitForStarted(30000))
        return {false, loader + ": " + wine.errorString()};
    if (!wine.waitForFinished(30000)) {
        wine.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        wine.waitForFinished(5000);
        return {false, loader + " --version did not end"};
    }
    const QString said =
        QString::fromLocal8Bit(wine.readAllStandardOutput() + wine.readAllStandardError()).trimmed();
    if (wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0)
        return {false, QString("%1: exit code %2: %3").arg(loader).arg(wine.exitCode()).arg(said)};
    return {true, said};
}

}  // namespace

const WineBuild& wine_build()
{
    // The static initialiser probes once and fixes the answer for the life of the process. The
    // 64-bit loader is tried only after the 32-bit one has failed, so its text can then explain
    // both choices.
    static const WineBuild build = [] {
        const Probe wine32 = probe("ORVANE_WINE32_LOADER");
        if (wine32.runs)
            return WineBuild{32, qEnvironmentVariable("ORVANE_WINE32_LOADER"),
                             "the kernel runs 32-bit programs (" + wine32.said + ")"};
        const Probe wine64 = probe("ORVANE_WINE64_LOADER");
        if (wine64.runs)
            return WineBuild{64, qEnvironmentVariable("ORVANE_WINE64_LOADER"),
                             "32-bit wine does not run here (" + wine32.said + ")"};
        return WineBuild{0, QString(),
                         "neither wine runs here: 32-bit (" + wine32.said + "), 64-bit (" + wine64.said + ")"};
    }();
    return build;
}

void announce_wine_build()
{
    // The static exists for its initialiser, which prints on the first call and is skipped on
    // later ones.
    static const bool said = [] {
        const WineBuild& build = wine_build();
        const QString line = build.bits == 0
                                 ? "installer plug-in: no wine to run it: " + build.why
                                 : QString("installer plug-in: the %1-bit build (%2) under %1-bit wine (%3): %4")
                                       .arg(build.bits)
                                       .arg(plugin_dll_path(), build.loader, build.why);
        std::printf("[ WINE     ] %s\n", line.toLocal8Bit().constData());
        // Flushed at once so that the line keeps its place before later output when stdout is
        // buffered.
        std::fflush(stdout);
        return true;
    }();
    (void)said;
}

QProcessEnvironment wine_environment()
{
    const WineBuild& build = wine_build();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each build has a prefix of its own: a 64-bit prefix beside the 32-bit one.
    env.insert("WINEPREFIX", qEnvironmentVariable("ORVANE_WINEPREFIX") + (build.bits == 64 ? "64" : ""));
    // With no wine chosen (bits 0) this falls to the 32-bit values.
    env.insert("WINEARCH", build.bits == 64 ? "win64" : "win32");
    if (!build.loader.isEmpty())
        env.insert("WINELOADER", build.loader);
    env.insert("WINEDEBUG", "-all");
    // An empty load order disables both DLLs, which keeps wine from offering to install Mono and
    // Gecko when it sets up a prefix.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return env;
}

QString wine_program()
{
    const WineBuild& build = wine_build();
    return build.loader.isEmpty() ? QString("wine") : build.loader;
}

QString windows_test_path(const QString& name)
{
    return test_bin_path(wine_build().bits == 64 ? "win64/" + name : name);
}

QString plugin_dll_path()
{
    return wine_build().bits == 64 ? test_bin_path("win64/velliant.dll") : bin_path("velliant.dll");
}

QString windows_path(const QString& unix_path)
{
    // Relative paths are resolved against the current directory first. "/tmp/a/../b.dll" becomes
    // "Z:\tmp\b.dll".
    return "Z:" + QDir::cleanPath(QDir(unix_path).absolutePath()).replace('/', '\\');
}

void stop_wine()
{
    QProcess server;
    // wineserver finds its prefix through WINEPREFIX, so it needs the same environment as the
    // programs it is to end.
    server.setProcessEnvironment(wine_environment());
    server.start("wineserver", {"-k"});
    server.waitForFinished(10000);
    // -k only asks the server to end; -w returns once it has gone. The first run must have
    // finished before this QProcess can start again.
    server.start("wineserver", {"-w"});
    server.waitForFinished(20000);
}

QString wine_unavailable_reason()
{
    const WineBuild& build = wine_build();
    return build.bits == 0 ? build.why : QString();
}

QString wine32_unavailable_reason()
{
    const WineBuild& build = wine_build();
    if (build.bits == 32)
        return QString();
    return "this program is 32-bit only, and " + build.why;
}

QString save_artifact(const QImage& image, const QString& name)
{
    // The temporary folder is used only when the variable is unset.
    const QString dir = qEnvironmentVariable("ORVANE_INSTALLER_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    image.save(path);
    return path;
}

// Returns early without wine, leaving process_ null and ready_ false. Otherwise it starts the
// harness with the plug-in's path as argument and waits up to 60 s for its "ready" event.
WineHarness::WineHarness()
{
    announce_wine_build();
    if (!wine_unavailable_reason().isEmpty())
        return;
    process_ = std::make_unique<ChildProcess>(
        wine_program(),
        QStringList{windows_path(windows_test_path("velliant_harness.exe")), windows_path(plugin_dll_path())},
        wine_environment());
    ready_ = !event("ready", 60000).isEmpty();
}

WineHarness::~WineHarness()
{
    // A harness still running is asked to exit and given 5 s.
    if (process_ && process_->process().state() != QProcess::NotRunning) {
        process_->write_line(QString::number(next_seq_++) + "\texit");
        process_->wait_exit(5000);
    }
    if (!process_)
        return;
    // The child object goes before the wine server is stopped, and the server is stopped even if
    // the harness had already ended by itself.
    process_.reset();
    stop_wine();
}

// Reads at most one line. Blank lines and those that do not parse to a non-empty JSON object are
// dropped. Events are stored twice: in the queue, where take() removes them, and in the lasting
// record that events() returns.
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

// Does not wait. Numbers start at 1 and rise by one, so a third command "call" goes out as "3", a
// tab and "call".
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
        // The queue is searched before the deadline is checked, so a line already read is found
        // even with a timeout of 0. The oldest match is removed; the others stay for later calls.
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            if (wanted(*it)) {
                const QJsonObject found = *it;
                lines_.erase(it);
                return found;
            }
        }
        if (deadline.hasExpired() || process_->process().state() == QProcess::NotRunning)
            return {};
        // Waits in slices of 1 to 200 ms, so that the end of the process is noticed well before a
        // long deadline.
        pump(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200))));
    }
}

QJsonObject WineHarness::answer(int seq, int timeout_ms)
{
    // Lines without a number, such as plain events, read as -1 and cannot match, since numbers
    // start at 1.
    return take([seq](const QJsonObject& line) { return line.value("seq").toInt(-1) == seq; }, timeout_ms);
}

QJsonObject WineHarness::command(const QStringList& fields, int timeout_ms)
{
    return answer(send(fields), timeout_ms);
}

QStringList WineHarness::call(const QString& name, const QStringList& args)
{
    // The arguments follow the fixed fields: window, string size and the word "stack". A missing
    // reply or one without results gives an empty list, just like an empty stack.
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
    // Includes events already taken by event(), but only lines that pump() has read; calling this
    // reads nothing new.
    return seen_events_;
}

QString WineHarness::stderr_text()
{
    return process_ ? process_->all_stderr() : QString();
}

}  // namespace orvane::test
