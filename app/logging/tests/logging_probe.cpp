// Child process for the logging tests that need a process of their own:
// an unopenable log, a failed reopen after rotation, a fatal message and the
// shut-down.
#include "app/logging/log_line.h"
#include "app/logging/log_writer.h"
#include "app/logging/logging.h"
#include "app/platform/diagnostic_journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace orvane::platform;

namespace {

std::atomic<bool> g_previous_ran{false};
std::atomic<std::int64_t> g_previous_thread{0};
std::int64_t g_main_thread = 0;
QString g_log_path;

void say(const QByteArray& text)
{
    const QByteArray line = text + '\n';
    (void)!::write(1, line.constData(), static_cast<size_t>(line.size()));
}

// Forwarded messages: printed on stdout; a fatal one takes its time, so that
// a handler that did not wait for it would be caught.
void previous_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g_previous_thread = current_thread_os_id();
    g_previous_ran = true;
    say("prev: " + message.toUtf8());
}

void on_abort(int)
{
    QFile file(g_log_path);
    const bool in_file = file.open(QIODevice::ReadOnly) && file.readAll().contains("probe fatal line\r\n");
    const bool other_thread = g_previous_thread.load() != 0 && g_previous_thread.load() != g_main_thread;
    say(QByteArray("abort in_file=") + (in_file ? "1" : "0") + " previous=" + (g_previous_ran ? "1" : "0") +
        " writer_thread=" + (other_thread ? "1" : "0"));
    ::_exit(42);
}

void start(QCoreApplication&, const char* journal)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    if (journal && *journal)
        open_diagnostic_journal(QString::fromLocal8Bit(journal), QStringLiteral("probe-run"));
    qInstallMessageHandler(previous_handler);
    install_logging();
    g_log_path = log_file_path();
    say("path=" + g_log_path.toUtf8());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const char* journal = argc > 2 ? argv[2] : "";
    g_main_thread = current_thread_os_id();

    if (!std::strcmp(mode, "plain")) {
        QCoreApplication app(argc, argv);
        start(app, journal);
        qWarning("probe warning line");
        qInfo("probe info line");
        return 0;
    }
    if (!std::strcmp(mode, "secret")) {
        // Qt's own handler stays the previous one: it writes to stderr.
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
        install_logging();
        say("path=" + log_file_path().toUtf8());
        qWarning("probe login failed Authorization: Bearer s3cr3tTok password=hunter2");
        qInfo("probe sign-in with password=hunter2");
        log_writer().drain();
        return 0;
    }
    if (!std::strcmp(mode, "reopen-fails")) {
        QCoreApplication app(argc, argv);
        start(app, journal);
        qInfo("probe before rotation");
        log_writer().drain();
        {
            QFile file(g_log_path);
            file.open(QIODevice::WriteOnly | QIODevice::Append);
            file.write(QByteArray(static_cast<int>(kLogRotateBytes - file.size()), 'x'));
        }
        // The logs folder becomes a regular file: nothing can be renamed or
        // reopened inside it any more.
        const QString folder = QFileInfo(g_log_path).absolutePath();
        QDir(folder).removeRecursively();
        QFile marker(folder);
        marker.open(QIODevice::WriteOnly);
        marker.close();
        qInfo("probe rotation trigger");
        qInfo("probe after rotation");
        log_writer().drain();
        say("done");
        return 0;
    }
    if (!std::strcmp(mode, "fatal")) {
        QCoreApplication app(argc, argv);
        start(app, journal);
        std::signal(SIGABRT, on_abort);
        qFatal("probe fatal line");
    }
    if (!std::strcmp(mode, "exit")) {
        // Destroyed after the log writer, which is created later: its message
        // comes when only the previous handler is left.
        static struct LateMessage {
            ~LateMessage() { qWarning("probe message at exit"); }
        } late;
        // Never destroyed, so the shut-down post routine does not run.
        auto* app = new QCoreApplication(argc, argv);
        start(*app, journal);
        qInfo("probe before exit");
        return 0;
    }
    if (!std::strcmp(mode, "shutdown")) {
        {
            QCoreApplication app(argc, argv);
            start(app, journal);
            qInfo("probe before shutdown");
        }
        qWarning("probe after shutdown");
        // A message that still reaches the handler once the writer has ended
        // must not wait for it, fatal or not.
        log_message_handler(QtFatalMsg, QMessageLogContext(), QStringLiteral("probe late fatal"));
        say("returned");
        return 0;
    }
    std::fprintf(stderr, "usage: logging_probe plain|reopen-fails|fatal|shutdown|exit [journal folder]\n");
    return 2;
}
