/*
 * Sets up and tears down the API client and holds the sending path its calls share. A request gets
 * its URL from api_url or realtime_url and leaves through send on one network manager, whose
 * finished signal also feeds failure reporting. Parsed replies pass through check_session_error,
 * which can take the place of a call's own callback. A screen take-over or
 * set_realtime_active(false) stops realtime work through cancel_all_realtime.
 */
#include "transport/api/real_api_client.h"

#include "transport/api/api_envelope.h"
#include "transport/api/api_failure_report.h"
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/rtc_warm_pool.h"
#include "transport/api/reply_body.h"
#include "transport/api/service_origins.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace orvane::transport {

RealApiClient::RealApiClient(QObject* parent) : RealApiClient(default_file_origin(), parent) {}

RealApiClient::RealApiClient(const QUrl& file_origin, QObject* parent) : QObject(parent)
{
    install_service_trust();
    operation_timer_ = new QTimer(this);
    operation_timer_->setInterval(5000);
    connect(operation_timer_, &QTimer::timeout, this, &RealApiClient::poll_device_operations);
    batch_timer_ = new QTimer(this);
    batch_timer_->setSingleShot(true);
    // A zero interval fires once control returns to the event loop, so tickets queued in the same
    // pass can leave together.
    batch_timer_->setInterval(0);
    connect(batch_timer_, &QTimer::timeout, this, &RealApiClient::flush_stream_tickets);
    network_ = new DiagnosticNetwork(this);
    // The path starts with a slash, so it replaces any path the origin carries.
    install_tasks_url_ = file_origin.resolved(QUrl(QStringLiteral("/api/app/install/tasks")));
    connect(network_, &QNetworkAccessManager::finished, this, &RealApiClient::report_api_failure);
}

RealApiClient::~RealApiClient()
{
    // The pooled connections stop now: the client's end may be the
    // program's, after which no event loop completes a release.
    if (warm_pool_)
        warm_pool_->shut_down();
    cancel_all_realtime();
    // No reply handler may run once destruction has begun: cut the
    // manager's replies loose from the client before they are torn down.
    network_->disconnect(this);
    // abort() emits finished synchronously, so each reply is disconnected first; otherwise its
    // handler would run on a half-destroyed client.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
        reply->disconnect(this);
        reply->abort();
    }
}

void RealApiClient::set_session_error_handler(std::function<void(const core::ApiError&)> handler)
{
    session_error_handler_ = std::move(handler);
}

void RealApiClient::set_screen_takeover_handler(std::function<void()> handler)
{
    screen_takeover_handler_ = std::move(handler);
}

void RealApiClient::set_realtime_active(bool active)
{
    // Repeating the current state must not cancel again. Switching back on only sets the flag and
    // restarts nothing.
    if (active == realtime_active_)
        return;
    realtime_active_ = active;
    if (!active)
        cancel_all_realtime();
}

// True means the session has ended and its handler, if set, was told; the caller should then stop
// handling the reply, as post_json does.
bool RealApiClient::check_session_error(int http_status, const QJsonObject& top)
{
    const std::string message = msg_or(top, std::string());
    const core::ApiError error = make_api_error(http_status, json_int(top.value(QLatin1String("code"))), message);
    if (!error.ends_session())
        return false;
    deliver(session_error_handler_, error);
    return true;
}

bool RealApiClient::check_screen_takeover(const QJsonObject& top)
{
    return check_screen_takeover(is_screen_takeover(top));
}

bool RealApiClient::check_screen_takeover(bool takeover)
{
    if (!takeover)
        return false;
    // The flag drops before the cancellation, so code run by it already sees realtime as inactive.
    // It stays false until set_realtime_active(true). The handler below is called even when
    // realtime was already off.
    if (realtime_active_) {
        realtime_active_ = false;
        cancel_all_realtime();
    }
    deliver(screen_takeover_handler_);
    return true;
}

QNetworkReply* RealApiClient::send(const QByteArray& verb, QNetworkRequest request, const QByteArray& body,
                                   int transfer_timeout_ms)
{
    // The request is a by-value copy, so the caller's own is untouched; zero or less leaves its
    // timeout as it was.
    if (transfer_timeout_ms > 0)
        request.setTransferTimeout(transfer_timeout_ms);
    // Verbs match case-sensitively, and GET and DELETE drop the body. Another verb, such as
    // "PATCH", goes out as a custom request with its body.
    if (verb == "GET")
        return network_->get(request);
    if (verb == "POST")
        return network_->post(request, body);
    if (verb == "PUT")
        return network_->put(request, body);
    if (verb == "DELETE")
        return network_->deleteResource(request);
    return network_->sendCustomRequest(request, verb, body);
}

QUrl RealApiClient::api_url(const QString& path) const
{
    return api_origin().resolved(QUrl(path));
}

QUrl RealApiClient::realtime_url(const QString& path) const
{
    return realtime_origin().resolved(QUrl(path));
}

QNetworkAccessManager* RealApiClient::network() const
{
    return network_;
}

void RealApiClient::post_json(const core::UserSession& session, const QString& path, const QJsonObject& body,
                              ResultCallback callback)
{
    QNetworkRequest request = authorized_request(api_url(path), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        // Success needs both a clean transfer and code 200 in the JSON: an HTTP 200 reply whose
        // body says code 500 is a failure.
        const bool ok = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(data.top, ok ? std::string("操作成功") : data.error_string);
        // The results are already in data; deletion is deferred because the reply may still be
        // emitting its signal.
        reply->deleteLater();
        // When the session has ended, only the session-error handler hears of it and the callback
        // is dropped.
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, ok, message);
    });
}

bool RealApiClient::device_operation_polling() const
{
    return operation_timer_->isActive();
}

void RealApiClient::report_api_failure(QNetworkReply* reply)
{
    // A ticket request cancelled on purpose also ends in finished and would otherwise be judged as
    // a failure.
    if (is_cancelled_ticket_reply(reply))
        return;
    // Judging waits for the body, and a reply that yields no event is not reported.
    when_body_read(reply, this, [reply] {
        if (std::optional<RuntimeDiagnosticEvent> event = judge_api_reply(reply, api_origin()))
            report_runtime_event(std::move(*event));
    });
}

}  // namespace orvane::transport
