// Realtime tickets: the queue, the batches, cancellation and the warm pool.
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/rtc_warm_pool.h"

#include <QNetworkReply>

#include <algorithm>

namespace orvane::transport {
namespace {

RealApiClient::WarmPoolFactory& warm_pool_factory()
{
    static RealApiClient::WarmPoolFactory factory;
    return factory;
}

}  // namespace

void RealApiClient::set_warm_pool_factory(WarmPoolFactory factory)
{
    warm_pool_factory() = std::move(factory);
}

void RealApiClient::enable_warm_pool()
{
    if (warm_pool_ || !warm_pool_factory())
        return;
    warm_pool_ = warm_pool_factory()(this);
    if (!warm_pool_)
        return;
    warm_pool_->setParent(this);
    QPointer<RealApiClient> self(this);
    warm_pool_->set_takeover_callback([self] {
        if (!self)
            return;
        if (self->realtime_active_) {
            self->realtime_active_ = false;
            self->cancel_all_realtime();
        }
        deliver(self->screen_takeover_handler_);
    });
}

void RealApiClient::cancel_stream_requests_where(const std::function<bool(const StreamTicketRequest&)>& predicate)
{
    ticket_queue_.erase(std::remove_if(ticket_queue_.begin(), ticket_queue_.end(),
                                       [&](const StreamTicketRequest& r) { return predicate(r); }),
                        ticket_queue_.end());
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
        if (matched && all_cancelled && !reply->isFinished())
            reply->abort();
    }
}

void RealApiClient::cancel_stream_requests(const std::string& rent_id)
{
    for (auto it = preparations_.begin(); it != preparations_.end();) {
        if (it->first.first != rent_id) {
            ++it;
            continue;
        }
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

void RealApiClient::cancel_all_realtime()
{
    for (auto& [key, flag] : preparations_)
        *flag = true;
    preparations_.clear();
    ++realtime_generation_;
    ticket_queue_.clear();
    tracked_devices_.clear();
    device_generations_.clear();
    if (warm_pool_)
        warm_pool_->clear();
    const auto in_flight = batch_replies_;
    for (const auto& [reply, requests] : in_flight) {
        for (StreamTicketRequest& request : *requests)
            *request.cancelled = true;
        if (!reply->isFinished())
            reply->abort();
    }
}

}  // namespace orvane::transport
