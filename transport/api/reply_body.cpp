/*
 * Parses a reply's body as JSON and keeps the result in a child object of the reply, so that later
 * callers share it and it is freed with the reply. A callback runs at once when the result is
 * there or the body is small; otherwise it is queued while a worker parses. The shared state has
 * no lock, so callers must stay on the reply's thread. Only bytes that have arrived are taken, so
 * the reply should have finished first.
 */
#include "transport/api/reply_body.h"

#include <QAtomicInteger>

#include <optional>

#include <vector>

namespace orvane::transport {
namespace {

QAtomicInteger<qint64> inline_limit {kDefaultInlineReplyBytes};

// Lives as the reply's child: the reading and who waits for it.
class BodyState : public QObject {
public:
    using QObject::QObject;
    std::optional<ReplyBody> body;
    bool reading = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiters;
};

BodyState* state_of(QNetworkReply* reply)
{
    // No meta-object of its own (qobject_cast would take any child): RTTI.
    for (QObject* child : reply->children()) {
        if (auto* state = dynamic_cast<BodyState*>(child))
            return state;
    }
    return new BodyState(reply);
}

QByteArray peek_all(QNetworkReply* reply)
{
    // An aborted transfer (its timeout) leaves the reply closed: reading it
    // would only warn.
    return reply->isReadable() ? reply->peek(reply->bytesAvailable()) : QByteArray();
}

}  // namespace

ReplyBody read_body(QByteArray bytes)
{
    ReplyBody body;
    QJsonParseError error {};
    body.document = QJsonDocument::fromJson(bytes, &error);
    body.json = error.error == QJsonParseError::NoError;
    body.bytes = std::move(bytes);
    return body;
}

qint64 inline_reply_limit()
{
    return inline_limit.loadRelaxed();
}

void set_inline_reply_limit(qint64 bytes)
{
    inline_limit.storeRelaxed(bytes < 0 ? kDefaultInlineReplyBytes : bytes);
}

void when_body_read(QNetworkReply* reply, QObject* context, std::function<void()> ready)
{
    BodyState* state = state_of(reply);
    if (state->body) {
        ready();
        return;
    }
    if (!state->reading) {
        QByteArray bytes = peek_all(reply);
        // With the default limit, 65536 bytes are parsed here and 65537 go to the worker.
        if (bytes.size() <= inline_reply_limit()) {
            state->body = read_body(std::move(bytes));
            ready();
            return;
        }
        state->reading = true;
        auto* watcher = new QFutureWatcher<ReplyBody>(state);
        // With the state as receiver, the handler is dropped if the reply is destroyed during the
        // parse.
        QObject::connect(watcher, &QFutureWatcher<ReplyBody>::finished, state, [state, watcher] {
            state->body = watcher->result();
            state->reading = false;
            watcher->deleteLater();
            // The list is moved to a local because a waiter may delete the reply, and the state
            // with it, while the loop runs.
            auto waiters = std::move(state->waiters);
            state->waiters.clear();
            const QPointer<BodyState> alive(state);
            for (auto& [guard, waiter] : waiters) {
                if (!alive)
                    return;  // a waiter deleted the reply
                if (guard)
                    waiter();
            }
        });
        // The future is set after connecting, so that a quick parse cannot finish unnoticed.
        watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes)]() mutable { return read_body(std::move(bytes)); }));
    }
    // Without a context the state guards the entry; a null guard would look like a destroyed
    // context and the callback would be skipped.
    state->waiters.emplace_back(context ? QPointer<QObject>(context) : QPointer<QObject>(state), std::move(ready));
}

const ReplyBody& reply_body(QNetworkReply* reply)
{
    BodyState* state = state_of(reply);
    if (!state->body)
        state->body = read_body(peek_all(reply));
    return *state->body;
}

}  // namespace orvane::transport
