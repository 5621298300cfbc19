#pragma once

#include "core/realtime_plan.h"
#include "tests/support/child_process.h"
#include "transport/realtime/rtc_backend.h"
#include "transport/realtime/session_events.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

namespace orvane::test {

// Every log line of the process while alive, with the thread that wrote it.
class LogCapture {
public:
    struct Line {
        QString text;
        QThread* thread;
    };
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    std::vector<Line> entries() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    // Forgets the lines so far.
    void clear();
    // Waits (running the event loop) until a line containing fragment appears.
    bool wait_for(const QString& fragment, int timeout_ms = 15000) const;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString&);
    mutable QMutex mutex_;
    std::vector<Line> lines_;
    QtMessageHandler previous_ = nullptr;
};

// Runtime events reported by sessions while alive.
class EventCapture {
public:
    EventCapture();
    ~EventCapture();
    std::vector<transport::RuntimeDiagnosticEvent> events() const;

private:
    mutable QMutex mutex_;
    std::vector<transport::RuntimeDiagnosticEvent> events_;
};

// The media node stand-in (standin/rtc_node.py) as a child process.
class RtcNode {
public:
    explicit RtcNode(const QStringList& extra_args = {});
    int port() const { return port_; }
    qint64 pid() const { return process_ ? process_->pid() : 0; }
    bool ok() const { return port_ > 0; }
    QString endpoint(const QString& device, const QString& query = QStringLiteral("ticket=secret-ticket"),
                     bool warm = false, const QString& scheme = QStringLiteral("ws")) const;
    void set_knobs(const QString& device, const QJsonObject& knobs);
    QJsonArray records();
    // Records of one device's connections, waiting until at least count exist.
    QJsonArray connections(const QString& device, int count = 1, int timeout_ms = 15000);
    // Text frames the client sent on one connection.
    QStringList texts(const QJsonObject& connection);
    // Runs device-side actions on the device's latest connection
    // ({"text": s}, {"binary": hex}, {"sleep": s}, ...); false when it has no peer.
    bool peer_actions(const QString& device, const QJsonArray& actions);

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

core::RealtimePlan make_plan(const QString& endpoint, int channel = 1, bool audio = true);

// A node action that sends the object as one compact JSON text.
QJsonObject send_json_action(const QJsonObject& object);
// Knobs of a device peer that answers and acknowledges the warm path and
// streams only between "start" and "stop", with the peer's own knobs.
QJsonObject warm_peer_knobs(const QJsonObject& peer = {});

// Runs the event loop until predicate holds or the timeout passes.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 15000);

}  // namespace orvane::test
