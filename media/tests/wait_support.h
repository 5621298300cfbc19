#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace orvane::test {

// Runs the GUI thread's events until done() holds or the time is up.
template <typename Done>
bool wait_until(Done done, int timeout_ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

inline void run_events_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

}  // namespace orvane::test
