#pragma once

#include <QString>
#include <QtGlobal>

namespace orvane::platform {

class LogWriter;

// Installs the one message handler and starts the log writer; later calls do
// nothing. Call after the organisation and application names are set and the
// application object exists. The log goes to
// "<app-local data>/logs/quillmoor-<pid>.log", or to stderr when that file
// cannot be opened.
void install_logging();

// The open log file's path; empty before installation and when the file could
// not be opened.
QString log_file_path();

// The installed Qt message handler: one log line per message (written by the
// writer thread), forwarded to the previous handler, and a runtime event for
// every warning or worse.
void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The process-wide writer, created (with its thread) on first use.
LogWriter& log_writer();

// Puts the previous handler back and stops the writer once every queued line
// is written. Runs as a Qt post routine while the application object is
// destroyed.
void shutdown_logging();

}  // namespace orvane::platform
