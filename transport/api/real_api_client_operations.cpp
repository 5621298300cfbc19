// Device operations: restart and factory reset driven to a confirmed end on
// the device's media node, and other commands through the shell endpoint.
#include "transport/api/account_readers.h"
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/realtime_plan_parser.h"
#include "transport/api/rtc_warm_pool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

namespace orvane::transport {
namespace {

// Limits only the wait for the authorization reply; the media node request that follows has its
// own, longer limit.
constexpr int kAuthorizationTimeoutMs = 8000;
constexpr int kMediaNodeTimeoutMs = 30000;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes the first non-empty of phone_identify, phone_id and rent_id. The result is empty only when
// all three are, and run_device_command refuses that case.
std::string device_identifier(const core::DeviceSummary& device)
{
    if (!device.phone_identify.empty())
        return device.phone_identify;
    if (!device.phone_id.empty())
        return device.phone_id;
    return device.rent_id;
}

}  // namespace

// Two exact command strings start an operation that is tracked in pending_operations_ until its
// end is confirmed. Every other command is posted once to the shell endpoint and leaves no record,
// so device_operation_status does not show it.
void RealApiClient::run_device_command(const core::UserSession& session, const core::DeviceSummary& device,
                                       const std::string& command, ResultCallback callback)
{
    // The match is exact: "reboot" is tracked, while "reboot now" goes to the shell endpoint as an
    // ordinary command.
    const bool reboot = command == "reboot";
    const bool restore = command == "setprop wipedata 1";
    if (!reboot && !restore) {
        const std::string identifier = device_identifier(device);
        if (identifier.empty()) {
            deliver(callback, false, std::string("设备标识无效"));
            return;
        }
        QJsonObject body;
        body.insert(QStringLiteral("deviceList"), QJsonArray{QString::fromStdString(identifier)});
        body.insert(QStringLiteral("cmd"), QString::fromStdString(command));
        QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/cmd/shell")), session);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = send("POST", request, compact(body));
        on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
            const ReplyData data = read_reply(reply);
            // Success needs both a clean transfer and code 200 in the JSON body; the HTTP status
            // alone does not count.
            const bool ok = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
            const std::string message = msg_or(data.top, ok ? std::string("操作已提交") : data.error_string);
            reply->deleteLater();
            // A session error ends here without calling the callback.
            if (check_session_error(data.http_status, data.top))
                return;
            deliver(callback, ok, message);
        });
        return;
    }
    // One operation per rent_id: a second restart or reset is refused until the first record is
    // erased.
    if (pending_operations_.count(device.rent_id)) {
        deliver(callback, false, std::string("设备操作尚未确认完成"));
        return;
    }
    PendingDeviceOperation record;
    record.session = session;
    record.device = device;
    // Id128 gives 32 hex digits without braces or dashes. The id goes to the media node, and it
    // also lets late replies be told apart from those of a newer operation on the same device.
    record.operation_id = QUuid::createUuid().toString(QUuid::Id128);
    record.kind = reboot ? QStringLiteral("reboot") : QStringLiteral("restore");
    // The record must be in the map before the next call, which looks it up by rent_id. Its status
    // is still empty, so polling skips it and new stream requests are not yet refused.
    pending_operations_[device.rent_id] = std::move(record);
    drive_device_operation(device.rent_id, true, std::move(callback));
}

// Passes no on_claimed handler, so after a session error or a screen take-over the plan callback
// is not called.
void RealApiClient::authorize_device_operation(const core::UserSession& session, const core::DeviceSummary& device,
                                               const std::string& route_address, PlanCallback callback)
{
    send_operation_authorization(session, device, route_address, std::move(callback), {});
}

// Asks the service for a plan that gives access to the device's media node. A session error or
// take-over goes to on_claimed; every other outcome goes to callback, so a caller that keeps state
// must handle both.
void RealApiClient::send_operation_authorization(const core::UserSession& session, const core::DeviceSummary& device,
                                                 const std::string& route_address, PlanCallback callback,
                                                 std::function<void()> on_claimed)
{
    bool numeric = false;
    // An id that is not a whole decimal number, such as "12ab", is sent as 0.
    const qlonglong rent_id = QString::fromStdString(device.rent_id).toLongLong(&numeric, 10);
    QJsonObject body;
    body.insert(QStringLiteral("rent_id"), static_cast<qint64>(numeric ? rent_id : 0));
    body.insert(QStringLiteral("route_address"), QString::fromStdString(route_address));
    QNetworkRequest request =
        authorized_request(realtime_url(QStringLiteral("/api/app/rent/operation-authorization")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, compact(body), kAuthorizationTimeoutMs);
    on_finished(reply, read_screen_takeover, [this, callback = std::move(callback), on_claimed = std::move(on_claimed)](
                                                 QNetworkReply* reply, bool takeover) {
        const ReplyBody& body = reply_body(reply);
        const QJsonObject top = body.top();
        const std::string message = envelope_message(top, reply, "设备操作授权失败");
        const bool ok = envelope_ok(top, reply);
        const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        // The take-over check runs only if no session error was found. Both come before the
        // envelope result, so that a lost session is not reported as a plain authorization
        // failure.
        if (check_session_error(http_status, top) || check_screen_takeover(takeover)) {
            deliver(on_claimed);
            return;
        }
        if (!ok) {
            deliver(callback, std::nullopt, message);
            return;
        }
        auto [plan, error] = parse_realtime_plan(body.document);
        // Device operations use channel 1 whatever the parser set.
        if (plan)
            plan->channel = 1;
        deliver(callback, std::move(plan), error);
    });
}

// Runs one step of an operation: authorization, then start_device_operation, then
// handle_device_operation_reply. With first_step the step submits the operation; without it the
// step only asks for the state.
void RealApiClient::drive_device_operation(const std::string& rent_id, bool first_step, ResultCallback callback)
{
    const auto found = pending_operations_.find(rent_id);
    if (found == pending_operations_.end())
        return;
    PendingDeviceOperation& record = found->second;
    // Keeps poll_device_operations from starting a second step for this record while one is in
    // flight. Each path that keeps the record must clear it, or the operation is no longer polled.
    record.busy = true;
    // Copied for the lambdas, because the record may be erased or replaced before the reply comes.
    const QString operation_id = record.operation_id;
    send_operation_authorization(
        record.session, record.device, record.route_address,
        [this, rent_id, operation_id, first_step, callback](std::optional<core::RealtimePlan> plan, std::string error) {
            start_device_operation(std::move(plan), error, rent_id, operation_id, first_step, callback);
        },
        [this, rent_id, operation_id, first_step] {
            // The account's sign-in or screens went elsewhere: a first step
            // is abandoned, a later one is retried at the next tick.
            const auto it = pending_operations_.find(rent_id);
            if (it == pending_operations_.end() || it->second.operation_id != operation_id)
                return;
            // No status has been published at this point, so dropping the record needs no
            // device_operation_changed signal.
            if (first_step)
                pending_operations_.erase(it);
            else
                it->second.busy = false;
        });
}

// Second half of a step: uses the authorized plan to call the media node. Without a plan a first
// step fails and is forgotten, while a later one stays pending for the next poll.
void RealApiClient::start_device_operation(std::optional<core::RealtimePlan> plan, const std::string& error,
                                           const std::string& rent_id, const QString& operation_id, bool first_step,
                                           ResultCallback callback)
{
    const auto found = pending_operations_.find(rent_id);
    if (found == pending_operations_.end() || found->second.operation_id != operation_id)
        return;
    PendingDeviceOperation& record = found->second;
    if (!plan) {
        record.busy = false;
        if (first_step) {
            // Erased before the callback runs, so that the callback can start a new operation on
            // the same device. The record reference is invalid from here on.
            pending_operations_.erase(found);
            deliver(callback, false, error);
        }
        return;
    }
    // Kept so that the next status step asks for authorization with the route of the node that was
    // used now.
    record.route_address = endpoint_authority(*plan);
    QJsonObject body;
    body.insert(QStringLiteral("endpoint"), media_node_endpoint(*plan));
    body.insert(QStringLiteral("operation_id"), operation_id);
    // Only the submission names the kind; a status query finds the operation by its operation_id.
    if (first_step)
        body.insert(QStringLiteral("kind"), record.kind);
    QNetworkRequest request(media_node_url(
        *plan, first_step ? QStringLiteral("/api/device-operation") : QStringLiteral("/api/device-operation/status")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, compact(body), kMediaNodeTimeoutMs);
    on_finished(reply, [this, rent_id, operation_id, first_step, callback](QNetworkReply* reply) {
        handle_device_operation_reply(reply, rent_id, operation_id, first_step, callback);
    });
}

void RealApiClient::handle_device_operation_reply(QNetworkReply* reply, const std::string& rent_id,
                                                  const QString& operation_id, bool first_step,
                                                  const ResultCallback& callback)
{
    const QJsonObject top = reply_body(reply).top();
    const bool network_error = reply->error() != QNetworkReply::NoError;
    const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();

    // A reply whose record is gone or carries another operation_id belongs to an abandoned
    // operation and must not touch the current one.
    const auto found = pending_operations_.find(rent_id);
    if (found == pending_operations_.end() || found->second.operation_id != operation_id)
        return;
    PendingDeviceOperation& record = found->second;
    // Cleared before the outcome is judged, so that an unconfirmed status reply leaves the record
    // ready for the next poll.
    record.busy = false;
    const DeviceOperationReply read = read_device_operation_reply(top, operation_id, record.kind);
    const QString& state = read.state;
    const bool succeeded = read.succeeded;
    const bool confirmed = !network_error && read.confirmed;
    const QString rent = QString::fromStdString(rent_id);
    // An unconfirmed submission is dropped and reported as failed. An unconfirmed status reply
    // changes nothing: the device keeps its status and is asked again.
    if (!confirmed) {
        qWarning() << "[device-operation] result unconfirmed rent=" << rent << "http=" << http_status
                   << "code=" << json_int(top.value(QLatin1String("code")));
        if (first_step) {
            pending_operations_.erase(found);
            deliver(callback, false, msg_or(top, "设备操作响应无效，尚未确认提交"));
        }
        return;
    }
    qInfo() << "[device-operation] state rent=" << rent << "kind=" << record.kind << "state=" << state;
    if (first_step) {
        // A non-empty status marks the submission as confirmed. From now on guarded_request
        // refuses new streams for this device and poll_device_operations includes it.
        record.status = record.kind == QLatin1String("reboot") ? QStringLiteral("重启中") : QStringLiteral("恢复出厂中");
        record.started_at = QDateTime::currentDateTime();
        // Copied because slots of the signal below may change the map and so invalidate record.
        const QString status = record.status;
        // Makes plans requested earlier stale: a request that noted generation 0 finds 1 when its
        // ticket arrives and is refused.
        ++device_generations_[rent_id];
        cancel_stream_requests(rent_id);
        // The call above covers only previews and HD preparations; this one also cancels the
        // device's control and sync requests.
        cancel_stream_requests_where([&](const StreamTicketRequest& r) { return r.device.rent_id == rent_id; });
        emit device_operation_changed(rent, status);
        if (warm_pool_)
            warm_pool_->release_rent(rent_id);
        operation_timer_->start();
        // True means that the submission was confirmed, not that the device has finished. The end
        // is announced by device_operation_changed with an empty status.
        deliver(callback, true, std::string());
    }
    // Also reached by a first step whose reply already reports success; both signals are then sent
    // in one pass. Erasing by key avoids the iterator, which the slots or the callback may have
    // invalidated.
    if (succeeded) {
        pending_operations_.erase(rent_id);
        emit device_operation_changed(rent, QString());
    }
}

// Starts a status step for each confirmed operation that has none in flight. Records without a
// status are still in their first step and are left alone.
void RealApiClient::poll_device_operations()
{
    // The ids are copied first, so that no iterator into the map is held while steps are started.
    std::vector<std::string> due;
    for (const auto& [rent_id, record] : pending_operations_)
        if (!record.busy && !record.status.isEmpty())
            due.push_back(rent_id);
    for (const std::string& rent_id : due)
        drive_device_operation(rent_id, false, {});
    // A record still in its first step also keeps the timer running.
    if (pending_operations_.empty())
        operation_timer_->stop();
}

// Empty when nothing is pending and also while the first step is unconfirmed; guarded_request uses
// this to decide whether streams are allowed.
QString RealApiClient::device_operation_status(const std::string& rent_id) const
{
    const auto found = pending_operations_.find(rent_id);
    return found == pending_operations_.end() ? QString() : found->second.status;
}

// Invalid when no operation is pending; the time is set when the media node confirms the
// submission, not when the user asks.
QDateTime RealApiClient::device_operation_started_at(const std::string& rent_id) const
{
    const auto found = pending_operations_.find(rent_id);
    return found == pending_operations_.end() ? QDateTime() : found->second.started_at;
}

}  // namespace orvane::transport
