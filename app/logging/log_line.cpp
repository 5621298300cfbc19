/*
 * Builds the text of a log line and supplies two of its parts, the level name and the kernel's
 * thread id.
 */
#include "app/logging/log_line.h"

#include "app/platform/text_sanitizer.h"

#include <unistd.h>

namespace orvane::platform {

QString log_level_name(int type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARN");
    case QtCriticalMsg:
        return QStringLiteral("ERROR");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

std::int64_t current_thread_os_id()
{
    return static_cast<std::int64_t>(::gettid());
}

QByteArray format_log_line(const QDateTime& time, int type, std::int64_t pid, std::int64_t tid,
                           const char* category, const QString& message)
{
    // The many-argument arg() fills all places in one pass, so a "%1" inside the message stays as
    // it is; chained calls would replace it. simplified() turns line breaks into spaces, which
    // keeps one message on one line. A tid of 4660 prints as 0x1234.
    const QString line = QStringLiteral("%1 [%2] [pid=%3 tid=0x%4] [%5] %6")
                             .arg(time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), log_level_name(type),
                                  QString::number(pid), QString::number(tid, 16),
                                  QString::fromUtf8(category ? category : "default"),
                                  redact_secrets(message.simplified()));
    return line.toUtf8();
}

}  // namespace orvane::platform
