#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace orvane::test {

// Runs the event loop until pred() holds or the timeout passes.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 15000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while (to show that nothing happens).
inline void spin_for(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

}  // namespace orvane::test
