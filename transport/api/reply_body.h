#pragma once

// A reply's body and its JSON reading, read once per reply. A large body is
// read on a worker thread, so that a big (or hostile) reply never holds the
// GUI thread while Qt parses it; the handlers then find the reading ready.

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>

namespace orvane::transport {

struct ReplyBody {
    QByteArray bytes;
    QJsonDocument document;  // null when the body is not JSON
    bool json = false;       // the body parsed as JSON

    // The document's object; empty when the body is no JSON object.
    QJsonObject top() const { return document.isObject() ? document.object() : QJsonObject(); }
};

ReplyBody read_body(QByteArray bytes);

// Bodies up to this many bytes are read where they arrive: below it a
// thread hop costs more than the parse.
inline constexpr qint64 kDefaultInlineReplyBytes = 64 * 1024;
qint64 inline_reply_limit();
// For measurements: the limit for the whole process; a negative value
// restores the default.
void set_inline_reply_limit(qint64 bytes);

// Runs `ready` once the reply's body has been read: at once when it is small
// or read already, else on the GUI thread after a worker read it. It runs at
// most once, and never when the reply or `context` (if given) is destroyed
// first.
void when_body_read(QNetworkReply* reply, QObject* context, std::function<void()> ready);

// The reply's body, read now unless it was read already. The reply is not
// consumed: reply->readAll() still returns the bytes.
const ReplyBody& reply_body(QNetworkReply* reply);

// Like when_body_read, and runs read(body) too, on the worker when the body
// is large, then ready(result) on the GUI thread. `read` must touch nothing
// but the body.
template <typename Read, typename Ready>
void read_body_then(QNetworkReply* reply, QObject* context, Read read, Ready ready)
{
    when_body_read(reply, context, [reply, context, read = std::move(read), ready = std::move(ready)]() mutable {
        const ReplyBody& body = reply_body(reply);
        if (body.bytes.size() <= inline_reply_limit()) {
            ready(read(body));
            return;
        }
        using Result = std::decay_t<decltype(read(body))>;
        auto* watcher = new QFutureWatcher<Result>(reply);
        // when_body_read checked that the context is still there.
        QObject::connect(watcher, &QFutureWatcher<Result>::finished, context ? context : watcher,
                         [watcher, ready = std::move(ready)]() mutable {
                             Result result = watcher->result();
                             watcher->deleteLater();
                             ready(std::move(result));
                         });
        watcher->setFuture(QtConcurrent::run([body, read = std::move(read)] { return read(body); }));
    });
}

}  // namespace orvane::transport
