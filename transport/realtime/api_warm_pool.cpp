/*
 * Adapts the realtime warm pool to the interface the API client uses. Calls are passed on to the
 * inner pool, and takeovers come back through a handler set in the constructor.
 */
#include "transport/realtime/api_warm_pool.h"

#include "transport/api/real_api_client.h"

namespace orvane::transport {

ApiWarmPool::ApiWarmPool(QObject* parent) : RtcWarmPoolInterface(parent)
{
    // Reads the callback when a takeover happens, so one set after construction is used too.
    pool_.takeover_handler = [this] {
        if (takeover_callback_)
            takeover_callback_();
    };
}

ApiWarmPool::~ApiWarmPool()
{
    // The pool shuts down first; then the handler, which holds this object's pointer, is cleared
    // before the pool member is destroyed.
    pool_.shut_down();
    pool_.takeover_handler = nullptr;
}

void ApiWarmPool::install()
{
    // The client becomes the parent of the pool it gets.
    RealApiClient::set_warm_pool_factory([](RealApiClient* owner) { return new ApiWarmPool(owner); });
}

void ApiWarmPool::retain_only(const std::set<std::string>& rent_ids)
{
    pool_.retain_only(rent_ids);
}

std::optional<core::RealtimePlan> ApiWarmPool::find_plan(const std::string& rent_id, int channel,
                                                         const std::string& route_address) const
{
    return pool_.find_plan(rent_id, channel, route_address);
}

void ApiWarmPool::prepare(const core::RealtimePlan& plan, const std::string& rent_id, const std::string& route_address,
                          TicketRequester requester, TicketCanceller canceller)
{
    RtcWarmPool::RequestPlan request;
    // An empty requester must stay empty: wrapped, it would look callable to the pool and fail
    // when called. The canceller below is treated the same way.
    if (requester)
        request = [requester = std::move(requester)](RtcWarmPool::PlanCompletion done, const std::shared_ptr<bool>& flag) {
            requester(std::move(done), flag);
        };
    RtcWarmPool::CancelRequest cancel;
    if (canceller)
        cancel = [canceller = std::move(canceller)](const std::shared_ptr<bool>& flag) { canceller(flag); };
    pool_.prepare(plan, rent_id, route_address, std::move(request), std::move(cancel));
}

void ApiWarmPool::mark_preview_active(const std::string& rent_id, const std::string& route_address)
{
    pool_.mark_preview_active(rent_id, route_address);
}

void ApiWarmPool::release_for_stopped_preview(const std::string& rent_id)
{
    pool_.release_for_stopped_preview(rent_id);
}

void ApiWarmPool::release_rent(const std::string& rent_id)
{
    pool_.release_rent(rent_id);
}

void ApiWarmPool::clear()
{
    pool_.clear();
}

void ApiWarmPool::shut_down()
{
    pool_.shut_down();
}

}  // namespace orvane::transport
