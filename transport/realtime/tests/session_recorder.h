/*
 * Records what one RealtimeSocket reports. open() hands the socket a callback for each kind of
 * event; each one checks its thread, stores its value or raises a counter, then adds its name to
 * order, which shows the sequence across kinds. The callbacks capture this, so the Recorder must
 * outlive their last call.
 */
#pragma once

#include "core/realtime_plan.h"
#include "transport/realtime/realtime_socket.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

namespace orvane::test {

// Callbacks of one session, with the thread each ran on.
struct Recorder {
    QStringList failures;
    int ready = 0;
    int closed = 0;
    int takeover = 0;
    QStringList texts;
    QList<QByteArray> binaries;
    QList<QByteArray> audio;
    QList<qint64> latencies;
    QStringList order;
    bool off_gui_thread = false;

    void check_thread()
    {
        // Once set, the flag stays set, so one stray callback is enough. A QCoreApplication must
        // exist, since instance() is dereferenced.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            off_gui_thread = true;
    }

    void open(transport::RealtimeSocket& socket, const core::RealtimePlan& plan)
    {
        socket.open(
            plan, [this](const QByteArray& b) { check_thread(); binaries << b; order << "binary"; },
            [this](const QString& t) { check_thread(); texts << t; order << "text"; },
            [this] { check_thread(); ++ready; order << "ready"; },
            [this](const QString& f) { check_thread(); failures << f; order << "failure"; },
            [this](qint64 l) { check_thread(); latencies << l; order << "latency"; },
            [this] { check_thread(); ++closed; order << "closed"; },
            [this](const QByteArray& a) { check_thread(); audio << a; order << "audio"; });
    }
};

}  // namespace orvane::test
