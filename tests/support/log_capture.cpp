/*
 * Collects Qt log messages in one process-wide list, with every access under one mutex because Qt
 * calls the handler on whichever thread logs.
 */
#include "tests/support/log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace orvane::test {

namespace {
QMutex log_mutex;
QStringList log_lines;
}  // namespace

void capture_log_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&log_mutex);
    log_lines << message;
}

QStringList logged(const QString& prefix)
{
    // The lock covers the whole scan, and the caller gets its own copy.
    QMutexLocker lock(&log_mutex);
    QStringList out;
    for (const QString& line : log_lines) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

void clear_log()
{
    QMutexLocker lock(&log_mutex);
    log_lines.clear();
}

}  // namespace orvane::test
