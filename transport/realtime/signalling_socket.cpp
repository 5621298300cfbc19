/*
 * Drives one websocket on the signalling thread and turns its signals into calls queued for the
 * owning session. Everything the session learns, including send results and the end of a close,
 * travels through post(), which ties it to one generation. The close code also goes into a shared
 * atomic, which can outlive this object. A close either shuts the websocket here or, after a
 * "release" message, leaves it open for the other side to end.
 */
#include "transport/realtime/signalling_socket.h"

#include "transport/realtime/endpoint.h"
#include "transport/realtime/queued_call.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/signalling_executor.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebSocket>

namespace orvane::transport {

SignallingSocket::SignallingSocket(RealtimeSocket* owner, quint64 generation, SignallingExecutor* executor,
                                   std::shared_ptr<SignallingCloseState> close_state)
    : owner_(owner), generation_(generation), executor_(executor), close_state_(std::move(close_state))
{
}

// The logged flag says that open_websocket() ran, not that a connection was ever made.
SignallingSocket::~SignallingSocket()
{
    qInfo() << "[transport] signalling socket destroyed opened=" << (websocket_ != nullptr);
}

void SignallingSocket::post(std::function<void(RealtimeSocket&)> call)
{
    if (!executor_)
        return;
    // Copied into locals so that the queued call doesn't touch this object, which may be gone when
    // it runs.
    QPointer<RealtimeSocket> owner = owner_;
    const quint64 generation = generation_;
    queue_call(
        executor_.data(),
        [owner, generation, call = std::move(call)] {
            // Checked when the call runs, not when it is queued: a call from generation 4 that
            // runs after the session has moved to 5 is dropped.
            if (owner && owner->generation() == generation)
                call(*owner);
        });
}

// Called at each closing signal, so the latest code replaces earlier ones; before a websocket
// exists the stored value stays as it was.
void SignallingSocket::store_close_code()
{
    if (websocket_)
        close_state_->close_code.exchange(static_cast<int>(websocket_->closeCode()));
}

int SignallingSocket::state_number() const
{
    // Zero is also the number of UnconnectedState, so a missing websocket logs like an unconnected
    // one.
    return websocket_ ? static_cast<int>(websocket_->state()) : 0;
}

void SignallingSocket::open_websocket(const core::RealtimePlan& plan)
{
    const QString endpoint = QString::fromStdString(plan.stream_endpoint);
    // Only channel 1 gets the altered address; the log label and path below still come from the
    // unaltered endpoint.
    const QUrl url(plan.channel == 1 ? with_local_input_method(endpoint) : endpoint, QUrl::TolerantMode);
    // A stock QWebSocket verifies wss against the system's trust store; nothing
    // here relaxes that.
    websocket_ = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    target_ = endpoint_label(endpoint);

    // All signals are connected before open(), so an early failure is still reported. The session
    // hears that a binary message came, but not its bytes.
    connect(websocket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
        post([](RealtimeSocket& session) { session.handle_signalling_binary(); });
    });
    connect(websocket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        post([text](RealtimeSocket& session) { session.handle_signalling_message(text); });
    });
    connect(websocket_, &QWebSocket::connected, this, [this] {
        post([](RealtimeSocket& session) { session.handle_signalling_connected(); });
    });
    connect(websocket_, &QWebSocket::aboutToClose, this, [this] {
        store_close_code();
        qInfo() << "[rtc-close] event=raw-about-to-close generation=" << generation_
                << "close_code=" << close_state_->close_code.load() << "state=" << state_number();
    });
    connect(websocket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                store_close_code();
                const int close_code = close_state_->close_code.load();
                qInfo() << "[rtc-close] event=raw-signal-error generation=" << generation_
                        << "code=" << static_cast<int>(error) << "close_code=" << close_code
                        << "state=" << state_number();
                // Text and codes are read now, since the websocket may have changed by the time
                // the session handles the call.
                const QString text = websocket_->errorString();
                post([text, error, close_code](RealtimeSocket& session) {
                    session.handle_signalling_error(text, static_cast<int>(error), close_code);
                });
            });
    connect(websocket_, &QWebSocket::disconnected, this, [this] {
        store_close_code();
        const int close_code = close_state_->close_code.load();
        qInfo() << "[rtc-close] event=raw-signal-disconnected generation=" << generation_
                << "close_code=" << close_code << "state=" << state_number();
        post([close_code](RealtimeSocket& session) { session.handle_signalling_disconnected(close_code); });
    });

    // open() returns before the connection is made, so this measures the call alone, not the
    // connecting time.
    QElapsedTimer elapsed;
    elapsed.start();
    websocket_->open(url);
    qInfo().noquote() << "[transport] websocket opening target=" << target_
                      << "path=" << endpoint_path(endpoint) << "elapsed-ms=" << elapsed.elapsed();
}

// A true result means the websocket accepted the text, not that the peer received it. Since done
// goes through post(), it never runs if the session has gone or reopened, so nothing essential may
// wait on it.
void SignallingSocket::send_text(const QString& text, std::function<void(bool)> done)
{
    const bool written = websocket_ && websocket_->state() == QAbstractSocket::ConnectedState &&
                         websocket_->sendTextMessage(text) >= 1;
    if (done)
        post([done = std::move(done), written](RealtimeSocket&) { done(written); });
}

// Three outcomes for a connected websocket: an ordinary session that saw the connection sends
// "bye" and closes; a warm one with release sends "release" and stays open; a warm one without
// release closes with no message. The session is told through finish_close(), with true only when
// the websocket is left open.
void SignallingSocket::close_websocket(bool warm_path, bool release, bool seen_connected)
{
    if (websocket_ && websocket_->state() != QAbstractSocket::UnconnectedState) {
        qInfo().noquote() << "[transport] websocket closing target=" << target_;
        bool goodbye_only = false;
        if (websocket_->state() == QAbstractSocket::ConnectedState) {
            QString goodbye;
            // A close asked for while still connecting (the connection may have
            // completed here meanwhile) ends without a goodbye; "release" is
            // the warm path's alone.
            if (!warm_path) {
                if (seen_connected)
                    goodbye = QStringLiteral("{\"type\":\"bye\"}");
            } else if (release) {
                goodbye = QStringLiteral("{\"type\":\"release\"}");
            }
            if (!goodbye.isEmpty()) {
                websocket_->sendTextMessage(goodbye);
                // Pushes the message towards the network before the close below.
                websocket_->flush();
            }
            // The state is read again because sending may have found the connection lost; then no
            // remote close is left to wait for, and the ordinary ending applies.
            goodbye_only = warm_path && release && websocket_->state() != QAbstractSocket::UnconnectedState;
        }
        if (goodbye_only) {
            // The node closes the websocket once it has released the device.
            post([](RealtimeSocket& session) { session.finish_close(true); });
            return;
        }
        const auto state = websocket_->state();
        // Before a connection exists there is no closing handshake to perform, so the attempt is
        // simply dropped.
        if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
            websocket_->abort();
        else if (state != QAbstractSocket::UnconnectedState)
            websocket_->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    // Also reached with no websocket or one already unconnected, so a close request is answered in
    // those cases too.
    post([](RealtimeSocket& session) { session.finish_close(false); });
}

// Drops the connection without a goodbye or closing handshake, and doesn't itself post
// finish_close().
void SignallingSocket::abort_websocket()
{
    if (websocket_)
        websocket_->abort();
}

}  // namespace orvane::transport
