#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace orvane::platform {

// "DEBUG", "WARN", "ERROR", "FATAL", "INFO"; "UNKNOWN" for any other type.
QString log_level_name(int type);

// The operating system's id of the calling thread.
std::int64_t current_thread_os_id();

// One log line without its line end, in UTF-8:
// "<local time> [<level>] [pid=<pid> tid=0x<tid>] [<category>] <message>",
// the message with its white space simplified and its secrets masked.
QByteArray format_log_line(const QDateTime& time, int type, std::int64_t pid, std::int64_t tid,
                           const char* category, const QString& message);

}  // namespace orvane::platform
