/*
 * Routes Qt messages into the log. install_logging() opens the file, starts the writer and swaps
 * in log_message_handler(), which on the emitting thread digests audio timing, reports a runtime
 * event for warnings and worse, and turns the message into a LogJob for the writer thread.
 * shutdown_logging(), run as a post routine, restores the previous handler and lets the queue run
 * out. LogState is built before the writer and so outlives it; two atomics serve messages that
 * come once the writer's destruction has begun.
 */
#include "app/logging/logging.h"

#include "app/diagnostics/crash_handler.h"
#include "app/logging/audio_timing.h"
#include "app/logging/log_line.h"
#include "app/logging/log_writer.h"
#include "app/logging/runtime_event_suppression.h"
#include "app/platform/private_files.h"
#include "app/platform/runtime_event.h"
#include "app/platform/text_sanitizer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

namespace orvane::platform {

thread_local int runtime_event_suppression = 0;

namespace {

struct LogState {
    std::mutex mutex;  // guards installed, path and previous
    bool installed = false;
    QString path;
    QtMessageHandler previous = nullptr;
    QFile file;  // the writer thread's once the writer runs
};

LogState& state()
{
    static LogState instance;
    return instance;
}

// Constant-initialised, so both stay usable while static objects are
// destroyed at exit, when the writer may already be gone.
std::atomic<bool> g_writer_gone{false};
std::atomic<QtMessageHandler> g_previous{nullptr};

struct WriterHolder {
    explicit WriterHolder(QFile* file) : writer(file) {}
    // Runs before the member writer is destroyed, so messages emitted while its queue runs out
    // already take the short path to the previous handler.
    ~WriterHolder() { g_writer_gone = true; }
    LogWriter writer;
};

QString source_file_name(const char* file)
{
    if (!file)
        return {};
    const QString path = QString::fromUtf8(file);
    // With neither separator both searches give -1, and mid(0) keeps the whole name.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

void report_message_event(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression device_pattern(QStringLiteral(R"(\bdevice=\s*([^\s]+))"));

    transport::RuntimeDiagnosticEvent event;
    event.category = transport::RuntimeDiagnosticEvent::UiRuntime;
    event.event_code = transport::RuntimeDiagnosticEvent::QtWarningOrError;
    const QRegularExpressionMatch device = device_pattern.match(message);
    // From "open failed device= hw:0 busy" the pattern captures "hw:0"; what goes into device_key
    // is its hash.
    if (device.hasMatch())
        event.device_key = transport::message_hash(device.captured(1));
    event.message_hash =
        QString::fromLatin1(QCryptographicHash::hash(message.toUtf8(), QCryptographicHash::Sha256).toHex());
    event.source_file = source_file_name(context.file);
    event.source_line = context.line;
    event.qt_severity = static_cast<int>(type);
    // Taken here because this still runs on the emitting thread; on the writer thread the stack
    // would be the writer's.
    event.runtime_stack = capture_stack_text();
    event.error_text = redact_text(message);
    event.error_type = message_shape(message);
    transport::report_runtime_event(event);
}

}  // namespace

void install_logging()
{
    LogState& s = state();
    // Held across the handler swap: a message from another thread that enters the new handler
    // early waits until previous is set. Nothing after the swap may log while this lock is held,
    // since the new handler takes the same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed)
        return;

    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        base = QCoreApplication::applicationDirPath();
    const QString folder = base + QStringLiteral("/logs");
    make_private_folder(folder);
    s.path = QDir(folder).filePath(QStringLiteral("quillmoor-%1.log").arg(QCoreApplication::applicationPid()));
    s.file.setFileName(s.path);
    // Installation goes on without a file; write_log_line() finds the QFile closed and uses
    // stderr.
    if (!open_private_log(s.file))
        s.path.clear();

    log_writer();
    s.previous = qInstallMessageHandler(log_message_handler);
    if (s.previous == log_message_handler)
        s.previous = nullptr;
    g_previous = s.previous;
    s.installed = true;
}

QString log_file_path()
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.path;
}

LogWriter& log_writer()
{
    // The state outlives the writer: it is constructed first.
    LogState& s = state();
    static WriterHolder holder(&s.file);
    static const bool registered = [] {
        qAddPostRoutine(shutdown_logging);
        return true;
    }();
    (void)registered;
    return holder.writer;
}

void shutdown_logging()
{
    QtMessageHandler previous = nullptr;
    {
        LogState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The lock ends before stop(), which waits for the writer thread; a job there that is
        // inside log_message_handler() may still need the mutex.
        previous = s.previous;
    }
    qInstallMessageHandler(previous);
    log_writer().stop();
}

void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_writer_gone) {
        // Exit without the application object's shut-down: only the previous
        // handler is left.
        if (const QtMessageHandler previous = g_previous.load())
            previous(type, context, redact_secrets(message));
        return;
    }
    const bool consumed = digest_audio_timing(message);
    // The types are listed one by one because QtInfoMsg has a higher number than QtFatalMsg, so a
    // >= test would let info lines through.
    if (!consumed && runtime_event_suppression == 0
        && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg))
        report_message_event(type, context, message);

    LogJob job;
    // Time and thread id are taken now, as the job may run later and on another thread.
    job.line = format_log_line(QDateTime::currentDateTime(), type, QCoreApplication::applicationPid(),
                               current_thread_os_id(), context.category, message);
    {
        LogState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        job.previous_handler = s.previous;
    }
    job.type = type;
    job.has_file = context.file != nullptr;
    job.has_function = context.function != nullptr;
    job.has_category = context.category != nullptr;
    job.file = context.file;
    job.function = context.function;
    job.category = job.has_category ? QByteArray(context.category) : QByteArrayLiteral("default");
    job.line_number = context.line;
    job.message = redact_secrets(message);

    std::future<void> written;
    // Qt aborts the process once the handler of a fatal message returns, so this thread waits
    // below for the line to be written. If the writer has ended, post() runs the job itself and
    // the wait is over at once.
    if (type == QtFatalMsg) {
        job.completion = std::make_shared<std::promise<void>>();
        written = job.completion->get_future();
    }

    LogWriter& writer = log_writer();
    if (writer.on_writer_thread()) {
        // A message from a job itself (the previous handler): waiting for the
        // queue here would wait for ourselves.
        write_log_line(job, &state().file);
        return;
    }
    writer.post([job = std::move(job)](QFile* file) { write_log_line(job, file); });
    if (written.valid())
        written.wait();
}

}  // namespace orvane::platform
