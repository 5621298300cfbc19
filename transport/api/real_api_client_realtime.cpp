// Realtime tickets: the guarded request, single and batched tickets, the
// queue and its hold, cancellation and the warm pool.
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/realtime_plan_parser.h"
#include "transport/api/rtc_warm_pool.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace orvane::transport {
namespace {

constexpr int kBatchTimeoutMs = 15000;
// Most tickets in one request: 600 queued tickets of one session go out as 256, 256 and 88.
constexpr std::size_t kBatchLimit = 256;

// A function-local static is built on first use, so setting the factory does not depend on
// initialization order between source files. It is shared by all clients and empty until set.
RealApiClient::WarmPoolFactory& warm_pool_factory()
{
    static RealApiClient::WarmPoolFactory factory;
    return factory;
}

// Builds the JSON entry of one ticket, used alike for the single request and for each element of a
// batch.
QJsonObject ticket_object(const RealApiClient::StreamTicketRequest& request)
{
    bool ok = false;
    const qlonglong rent_id = QString::fromStdString(request.device.rent_id).toLongLong(&ok, 10);
    static const char* const channel_names[] = {"preview", "control", "sync"};
    QJsonObject ticket;
    ticket.insert(QStringLiteral("rent_id"), static_cast<qint64>(ok ? rent_id : 0));
    // Keeps the index inside the three names: -1 becomes "preview" and 7 becomes "sync".
    const int channel = std::clamp(request.channel, 0, 2);
    ticket.insert(QStringLiteral("channel"), QLatin1String(channel_names[channel]));
    if (request.channel == 2)
        ticket.insert(QStringLiteral("video_profile"), QStringLiteral("high"));
    // The key is left out, not sent empty, when the caller has no route.
    if (!request.route_address.empty())
        ticket.insert(QStringLiteral("route_address"), QString::fromStdString(request.route_address));
    return ticket;
}

// Removes user info, query and fragment, so that credentials carried there do not reach the log.
QString endpoint_for_log(const std::string& endpoint)
{
    return QUrl(QString::fromStdString(endpoint))
        .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

}  // namespace

// Takes effect for clients that call enable_warm_pool afterwards; a pool that already exists is
// kept.
void RealApiClient::set_warm_pool_factory(WarmPoolFactory factory)
{
    warm_pool_factory() = std::move(factory);
}

// Does nothing if a pool exists or no factory is set. Without a pool the client still works, but
// request_stream_ticket sends each ticket by itself at once instead of queueing it.
void RealApiClient::enable_warm_pool()
{
    if (warm_pool_ || !warm_pool_factory())
        return;
    warm_pool_ = warm_pool_factory()(this);
    if (!warm_pool_)
        return;
    // The client becomes the QObject parent and so destroys the pool with itself.
    warm_pool_->setParent(this);
    // Turns null when the client is destroyed, which the callback checks before it touches any
    // member.
    QPointer<RealApiClient> self(this);
    warm_pool_->set_takeover_callback([self] {
        if (!self)
            return;
        if (self->realtime_active_) {
            // Lowered before cancelling, so that a request made while the cancelling runs is
            // refused at once.
            self->realtime_active_ = false;
            self->cancel_all_realtime();
        }
        deliver(self->screen_takeover_handler_);
    });
}

// While the hold is on, preview tickets collect in the queue and other channels still go out.
// Releasing it sends what has collected. It has an effect only with a warm pool, since the queue
// is not used otherwise.
void RealApiClient::set_stream_batch_hold(bool hold)
{
    if (hold == batch_hold_)
        return;
    batch_hold_ = hold;
    // A zero delay fires on the next pass of the event loop, so requests made in the same turn
    // share a batch.
    if (!hold && !ticket_queue_.empty() && !batch_timer_->isActive())
        batch_timer_->start(0);
}

void RealApiClient::request_stream_plan(const core::UserSession& session, const core::DeviceSummary& device,
                                        int channel, const std::string& route_address, PlanCallback callback)
{
    // The caller gets no handle on this flag; such a request is cancelled through the functions
    // that search the queue and batch_replies_.
    guarded_request(session, device, channel, route_address, std::make_shared<bool>(false), std::move(callback));
}

// Goes straight to the ticket request on channel 1, without the pool lookup, the device-operation
// check and the generation checks of guarded_request.
void RealApiClient::request_control_plan(const core::UserSession& session, const core::DeviceSummary& device,
                                         const std::string& route_address, PlanCallback callback)
{
    request_stream_ticket(session, device, 1, route_address, std::move(callback), std::make_shared<bool>(false));
}

// Wraps a ticket request with checks before and after it: refusals and a pool lookup first, then a
// test that the answer is still wanted. Good plans are also handed to the warm pool on the way to
// the callback.
void RealApiClient::guarded_request(const core::UserSession& session, const core::DeviceSummary& device, int channel,
                                    const std::string& route_address, std::shared_ptr<bool> cancelled,
                                    PlanCallback callback)
{
    if (!realtime_active_) {
        deliver(callback, std::nullopt, std::string("账号画面尚未切回本端"));
        return;
    }
    if (!device_operation_status(device.rent_id).isEmpty()) {
        deliver(callback, std::nullopt, std::string("设备操作尚未确认完成"));
        return;
    }
    // Only channel 1 can be answered from the pool; a hit saves the ticket request.
    if (warm_pool_ && channel == 1) {
        if (std::optional<core::RealtimePlan> pooled = warm_pool_->find_plan(device.rent_id, 1, route_address)) {
            deliver(callback, std::move(pooled), std::string());
            return;
        }
    }
    // Both generations are noted now and compared when the plan arrives. The first changes for all
    // devices in cancel_all_realtime, the second for one device when an operation on it is
    // confirmed.
    const std::uint64_t realtime_generation = realtime_generation_;
    const std::uint64_t device_generation = device_generations_[device.rent_id];
    request_stream_ticket(
        session, device, channel, route_address,
        [this, session, device, channel, route_address, cancelled, realtime_generation, device_generation,
         callback = std::move(callback)](std::optional<core::RealtimePlan> plan, std::string error) {
            // Ends silently, as the request was withdrawn. It must come before the device test:
            // cancel_all_realtime empties device_generations_, so an old request that noted 0
            // would match a fresh entry of 0.
            if (*cancelled || realtime_generation_ != realtime_generation)
                return;
            // Unlike a cancelled request, this one is answered with an error, so the caller does
            // not wait for a plan.
            if (device_generations_[device.rent_id] != device_generation) {
                deliver(callback, std::nullopt, std::string("设备已移除"));
                return;
            }
            if (plan) {
                plan->channel = channel;
                // Sync plans stay out of the pool. The two closures let the pool request and
                // cancel further tickets for the same device, channel and route.
                if (warm_pool_ && channel != 2)
                    warm_pool_->prepare(*plan, device.rent_id, route_address,
                                        ticket_requester(session, device, channel, route_address), ticket_canceller());
                // A working preview triggers the HD ticket in advance. That request uses channel
                // 1, so it does not come back to this branch.
                if (channel == 0)
                    prepare_hd_ticket(session, device, route_address);
            }
            deliver(callback, std::move(plan), error);
        },
        cancelled);
}

// The closure calls request_stream_ticket and not guarded_request, so a ticket the pool asks for
// is neither looked up in the pool nor handed to it a second time. The QPointer covers a pool that
// calls after the client is gone.
RtcWarmPoolInterface::TicketRequester RealApiClient::ticket_requester(const core::UserSession& session,
                                                             const core::DeviceSummary& device, int channel,
                                                             const std::string& route_address)
{
    QPointer<RealApiClient> self(this);
    return [self, session, device, channel, route_address](RtcWarmPoolInterface::PlanCallback callback,
                                                           std::shared_ptr<bool> cancelled) {
        if (self)
            self->request_stream_ticket(session, device, channel, route_address, std::move(callback),
                                        std::move(cancelled));
    };
}

// Setting the flag works even when the client is gone. With the client alive, its queue and
// running replies are also searched for the request that holds this same flag; the comparison is
// by pointer, not by value.
RtcWarmPoolInterface::TicketCanceller RealApiClient::ticket_canceller()
{
    QPointer<RealApiClient> self(this);
    return [self](std::shared_ptr<bool> flag) {
        if (!flag)
            return;
        *flag = true;
        if (self)
            self->cancel_stream_requests_where([&](const StreamTicketRequest& r) { return r.cancelled == flag; });
    };
}

// Fetches a channel 1 plan for a device whose preview is running. At most one preparation runs per
// pair of rent_id and route, and none if the pool already holds such a plan.
void RealApiClient::prepare_hd_ticket(const core::UserSession& session, const core::DeviceSummary& device,
                                      const std::string& route_address)
{
    if (!warm_pool_)
        return;
    warm_pool_->mark_preview_active(device.rent_id, route_address);
    const auto key = std::make_pair(device.rent_id, route_address);
    if (warm_pool_->contains(device.rent_id, 1, route_address) || preparations_.count(key))
        return;
    auto flag = std::make_shared<bool>(false);
    // Registered before the request, so that the callback finds its entry however early the answer
    // comes.
    preparations_[key] = flag;
    guarded_request(session, device, 1, route_address, flag,
                    [this, key, flag](std::optional<core::RealtimePlan> plan, std::string error) {
                        // The entry may have been removed, or replaced by a newer preparation with
                        // the same key. Comparing the flag keeps an old answer from erasing the
                        // new entry.
                        const auto it = preparations_.find(key);
                        if (it == preparations_.end() || it->second != flag)
                            return;
                        preparations_.erase(it);
                        if (plan) {
                            // guarded_request has already passed a fresh plan to the pool before
                            // this runs; here the preview is only marked active again.
                            if (warm_pool_)
                                warm_pool_->mark_preview_active(key.first, key.second);
                        } else {
                            qWarning() << "[rtc-warm] HD preparation ticket failed error=" << QString::fromStdString(error);
                        }
                    });
}

// With a warm pool the request is queued for flush_stream_tickets; without one it is sent alone at
// once. Either way its callback lives in the request record, not in the reply handler, so that
// cancelling can reach it.
void RealApiClient::request_stream_ticket(const core::UserSession& session, const core::DeviceSummary& device,
                                          int channel, const std::string& route_address, PlanCallback callback,
                                          std::shared_ptr<bool> cancelled)
{
    if (!realtime_active_) {
        deliver(callback, std::nullopt, std::string("账号画面尚未切回本端"));
        return;
    }
    // Later code dereferences the flag without a null test, so each request must have one.
    if (!cancelled)
        cancelled = std::make_shared<bool>(false);
    StreamTicketRequest request{session, device, channel, route_address, std::move(callback), std::move(cancelled)};
    if (warm_pool_) {
        ticket_queue_.push_back(std::move(request));
        // During a hold a preview does not start the timer, but a control or sync ticket does;
        // flush_stream_tickets then keeps the previews back.
        if ((!batch_hold_ || channel != 0) && !batch_timer_->isActive())
            batch_timer_->start(0);
        return;
    }
    QNetworkRequest http = authorized_request(realtime_url(QStringLiteral("/api/app/rent/stream")), session);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    const QByteArray body = QJsonDocument(ticket_object(request)).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = send("POST", http, body);
    // Stored as a list of one, so that cancelling treats single and batched replies alike. The
    // body is built first because request is moved from here.
    batch_replies_[reply] = std::make_shared<std::vector<StreamTicketRequest>>(1, std::move(request));
    on_finished(reply, read_screen_takeover, [this](QNetworkReply* reply, bool takeover) {
        handle_single_ticket(reply, takeover);
    });
}

void RealApiClient::handle_single_ticket(QNetworkReply* reply, bool takeover)
{
    const auto found = batch_replies_.find(reply);
    if (found == batch_replies_.end()) {
        reply->deleteLater();
        return;
    }
    // The copied shared pointer keeps the request and its callback alive after the map entry is
    // erased below.
    const RequestList requests = found->second;
    StreamTicketRequest& request = requests->front();
    // A cancelled request gets no callback, and its reply is not checked for a session error or
    // take-over.
    if (*request.cancelled) {
        reply->deleteLater();
        batch_replies_.erase(reply);
        return;
    }
    const ReplyBody& body = reply_body(reply);
    const QJsonObject top = body.top();
    const QJsonValue msg = top.value(QLatin1String("msg"));
    const std::string message = msg.isString() ? msg.toString().toStdString() : reply_error_text(reply);
    const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool network_error = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    batch_replies_.erase(reply);
    // The account as a whole is affected here, so the request's own callback is not called.
    if (check_session_error(http_status, top) || check_screen_takeover(takeover))
        return;
    qInfo().noquote() << "[api] stream session device=" << QString::fromStdString(request.device.phone_identify)
                      << "shared=" << (request.device.is_shared ? "true" : "false") << "http=" << http_status
                      << "msg=" << QString::fromStdString(message);
    if (network_error) {
        deliver(request.callback, std::nullopt, message);
        return;
    }
    auto [plan, error] = parse_realtime_plan(body.document);
    if (plan) {
        plan->channel = request.channel;
        qInfo().noquote() << "[api] stream plan endpoint=" << endpoint_for_log(plan->stream_endpoint);
        deliver(request.callback, std::move(plan), std::string());
    } else {
        qWarning().noquote() << "[api] stream plan parse failed error=" << QString::fromStdString(error);
        deliver(request.callback, std::nullopt, error);
    }
}

// Sends the queued tickets in as few batches as session and size limit allow, and keeps previews
// back during a hold.
void RealApiClient::flush_stream_tickets()
{
    // The queue is emptied before sending, so requests that arrive meanwhile wait for the next
    // flush. The explicit clear is needed because a moved-from vector has unspecified contents.
    std::vector<StreamTicketRequest> taken = std::move(ticket_queue_);
    ticket_queue_.clear();
    if (batch_hold_) {
        // Keeps the order within both groups: channels 0, 1, 0, 2 become 1, 2, 0, 0, of which 1
        // and 2 are sent and both previews return to the queue.
        auto previews = std::stable_partition(taken.begin(), taken.end(),
                                              [](const StreamTicketRequest& r) { return r.channel != 0; });
        std::move(previews, taken.end(), std::back_inserter(ticket_queue_));
        taken.erase(previews, taken.end());
    }
    const std::uint64_t generation = realtime_generation_;
    std::size_t start = 0;
    while (start < taken.size()) {
        std::size_t end = start + 1;
        // A batch is authorized with one session, so it ends where the token changes. Only
        // neighbours are joined: tokens A, A, B, A give three batches of 2, 1 and 1.
        while (end < taken.size() && end - start < kBatchLimit && taken[end].session.token == taken[start].session.token)
            ++end;
        auto batch = std::make_shared<std::vector<StreamTicketRequest>>(std::make_move_iterator(taken.begin() + start),
                                                                        std::make_move_iterator(taken.begin() + end));
        QJsonArray sessions;
        for (const StreamTicketRequest& request : *batch)
            sessions.append(ticket_object(request));
        QNetworkRequest http =
            authorized_request(realtime_url(QStringLiteral("/api/app/rent/streamBatch")), batch->front().session);
        http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QElapsedTimer elapsed;
        elapsed.start();
        QNetworkReply* reply = send("POST", http,
                                    QJsonDocument(QJsonObject{{QStringLiteral("sessions"), sessions}}).toJson(QJsonDocument::Compact),
                                    kBatchTimeoutMs);
        // The list keeps the order of the sent entries, since the reply is matched to it by
        // position.
        batch_replies_[reply] = batch;
        on_finished(reply, read_screen_takeover, [this, generation, elapsed](QNetworkReply* reply, bool takeover) {
            handle_ticket_batch(reply, takeover, generation, elapsed);
        });
        start = end;
    }
}

// Hands each entry of the reply to the request at the same position. Session errors, take-overs
// and a reply made stale by cancel_all_realtime end without callbacks.
void RealApiClient::handle_ticket_batch(QNetworkReply* reply, bool takeover, std::uint64_t generation,
                                        const QElapsedTimer& elapsed)
{
    const auto found = batch_replies_.find(reply);
    if (found == batch_replies_.end()) {
        reply->deleteLater();
        return;
    }
    const RequestList requests = found->second;
    const bool all_cancelled = std::all_of(requests->begin(), requests->end(),
                                           [](const StreamTicketRequest& r) { return *r.cancelled; });
    if (realtime_generation_ != generation || all_cancelled) {
        reply->deleteLater();
        batch_replies_.erase(reply);
        return;
    }
    const QJsonObject top = reply_body(reply).top();
    const QJsonValue data_value = top.value(QLatin1String("data"));
    const QJsonArray data = data_value.toArray();
    const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool network_error = reply->error() != QNetworkReply::NoError;
    qInfo().noquote() << "[api] stream batch count=" << requests->size() << "elapsed_ms=" << elapsed.elapsed()
                      << "http=" << http_status << "network_error=" << int(reply->error());
    const bool code_ok = json_int(top.value(QLatin1String("code"))) == 200;
    // With differing counts no entry can be assigned for sure, so 2 entries for 3 requests fail
    // all three.
    const bool matched = !network_error && code_ok && data_value.isArray() && std::size_t(data.size()) == requests->size();
    std::string message;
    if (!network_error && code_ok && !matched)
        message = "RTC 批量取票响应条目数量或格式不匹配";
    else
        message = msg_or(top, reply_error_text(reply));
    reply->deleteLater();
    batch_replies_.erase(reply);
    if (check_session_error(http_status, top) || check_screen_takeover(takeover))
        return;
    // A callback may itself call cancel_all_realtime; the loop compares with this value after each
    // delivery and stops.
    const std::uint64_t delivering = realtime_generation_;
    for (std::size_t i = 0; i < requests->size(); ++i) {
        StreamTicketRequest& request = (*requests)[i];
        // Tested on every round, because an earlier callback may have cancelled a later request.
        if (*request.cancelled)
            continue;
        if (!matched) {
            deliver(request.callback, std::nullopt, message);
        } else {
            // Entries are parsed one by one, so a bad one fails only its own request.
            auto [plan, error] = parse_realtime_plan(QJsonDocument(data.at(int(i)).toObject()));
            if (plan)
                plan->channel = request.channel;
            deliver(request.callback, std::move(plan), error);
        }
        if (realtime_generation_ != delivering)
            break;
    }
}

// Queued requests that match are removed and those in flight are flagged; neither kind gets its
// callback.
void RealApiClient::cancel_stream_requests_where(const std::function<bool(const StreamTicketRequest&)>& predicate)
{
    ticket_queue_.erase(std::remove_if(ticket_queue_.begin(), ticket_queue_.end(),
                                       [&](const StreamTicketRequest& r) { return predicate(r); }),
                        ticket_queue_.end());
    // Iterates over a copy, because abort makes the reply emit finished, and the handlers erase
    // entries from batch_replies_.
    const auto in_flight = batch_replies_;
    for (const auto& [reply, requests] : in_flight) {
        bool matched = false;
        for (StreamTicketRequest& request : *requests) {
            if (predicate(request)) {
                *request.cancelled = true;
                matched = true;
            }
        }
        const bool all_cancelled = std::all_of(requests->begin(), requests->end(),
                                               [](const StreamTicketRequest& r) { return *r.cancelled; });
        // A batch is aborted only when nobody needs it any more: with 2 of 3 requests cancelled it
        // runs on for the third.
        if (matched && all_cancelled && !reply->isFinished())
            reply->abort();
    }
}

// Stops a device's preview along with what was prepared for it: HD preparations on any route, the
// pool's share and preview tickets. Control or sync tickets requested on their own are left alone.
void RealApiClient::cancel_stream_requests(const std::string& rent_id)
{
    for (auto it = preparations_.begin(); it != preparations_.end();) {
        if (it->first.first != rent_id) {
            ++it;
            continue;
        }
        // Copied because the entry is erased before the flag is used to find its request.
        const std::shared_ptr<bool> flag = it->second;
        *flag = true;
        it = preparations_.erase(it);
        cancel_stream_requests_where([&](const StreamTicketRequest& r) { return r.cancelled == flag; });
    }
    if (warm_pool_)
        warm_pool_->release_for_stopped_preview(rent_id);
    cancel_stream_requests_where(
        [&](const StreamTicketRequest& r) { return r.channel == 0 && r.device.rent_id == rent_id; });
}

// Drops all realtime work without callbacks. It leaves realtime_active_ as it is, so a caller that
// also wants new requests refused must lower that flag first.
void RealApiClient::cancel_all_realtime()
{
    for (auto& [key, flag] : preparations_)
        *flag = true;
    preparations_.clear();
    // Replies and plans that noted the old number are now ignored, even if they arrive after the
    // abort.
    ++realtime_generation_;
    batch_timer_->stop();
    ticket_queue_.clear();
    tracked_devices_.clear();
    device_generations_.clear();
    if (warm_pool_)
        warm_pool_->clear();
    // Copied for the same reason as in cancel_stream_requests_where: aborting can change the map.
    const auto in_flight = batch_replies_;
    for (const auto& [reply, requests] : in_flight) {
        for (StreamTicketRequest& request : *requests)
            *request.cancelled = true;
        if (!reply->isFinished())
            reply->abort();
    }
}

// True only while the reply is still registered and all its requests are cancelled. Once a handler
// has erased the entry the answer is false, so it must be asked before that.
bool RealApiClient::is_cancelled_ticket_reply(QNetworkReply* reply) const
{
    const auto found = batch_replies_.find(reply);
    if (found == batch_replies_.end())
        return false;
    return std::all_of(found->second->begin(), found->second->end(),
                       [](const StreamTicketRequest& r) { return *r.cancelled; });
}

}  // namespace orvane::transport
