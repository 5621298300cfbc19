/*
 * Collects Qt log texts in a file-global list by installing its own message handler, which stores
 * each text under a mutex and then forwards the message to the handler installed before.
 * Constructing a capture empties the list. The wait helper polls a predicate while keeping the
 * event queue moving.
 */
#include "media/tests/log_capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace orvane::media_test {
namespace {

std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(g_mutex);
        g_lines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

}  // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

QStringList LogCapture::lines_starting(const QString& prefix) const
{
    QStringList out;
    // lines() hands back a copy, so the filtering runs without holding the mutex.
    for (const QString& line : lines())
        if (line.startsWith(prefix))
            out << line;
    return out;
}

void LogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // The predicate is tested before the clock, so one that already holds succeeds even with a
        // zero timeout.
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace orvane::media_test
