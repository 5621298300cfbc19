#pragma once

#include "core/realtime_plan.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QWebSocket;

namespace orvane::transport {

class RealtimeSocket;
class SignallingExecutor;

// Close code of a session's websocket, written on the signalling thread.
struct SignallingCloseState {
    std::atomic<int> close_code{0};
};

// The websocket of one opening of a realtime session. Lives on the
// signalling thread; every event goes back to the session through post(),
// which drops it once the session has moved on to another opening.
class SignallingSocket : public QObject {
public:
    SignallingSocket(RealtimeSocket* owner, quint64 generation, SignallingExecutor* executor,
                     std::shared_ptr<SignallingCloseState> close_state);
    ~SignallingSocket() override;

    // Signalling thread.
    void open_websocket(const core::RealtimePlan& plan);
    // seen_connected: the session had seen the websocket connect when it asked to close.
    void close_websocket(bool warm_path, bool release, bool seen_connected);
    void send_text(const QString& text, std::function<void(bool)> done);
    void abort_websocket();

    // Queues call on the session's thread; runs only while that session still
    // exists and is still at this socket's generation.
    void post(std::function<void(RealtimeSocket&)> call);

private:
    void store_close_code();
    int state_number() const;

    QPointer<RealtimeSocket> owner_;
    quint64 generation_ = 0;
    QPointer<SignallingExecutor> executor_;
    std::shared_ptr<SignallingCloseState> close_state_;
    QWebSocket* websocket_ = nullptr;
    QString target_;
};

}  // namespace orvane::transport
