#pragma once

#include "core/realtime_plan.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane::transport {

// The pool of pre-opened high-definition realtime sessions, as the API
// client uses it. The realtime transport provides the implementation and
// installs a factory with RealApiClient::set_warm_pool_factory; the client
// creates one pool as its Qt child, so the pool dies with the client. An
// implementation's destructor shuts the pool down first, then drops its
// callbacks.
class RtcWarmPoolInterface : public QObject {
    Q_OBJECT
public:
    using PlanCallback = std::function<void(std::optional<core::RealtimePlan>, std::string)>;
    using TicketRequester = std::function<void(PlanCallback, std::shared_ptr<bool>)>;
    using TicketCanceller = std::function<void(std::shared_ptr<bool>)>;

    explicit RtcWarmPoolInterface(QObject* parent) : QObject(parent) {}

    // Called when a pooled session's websocket closes with 4001 (the
    // account's screens were taken over), unless the pool was cleared since
    // that session opened.
    void set_takeover_callback(std::function<void()> callback) { takeover_callback_ = std::move(callback); }

    // Fails every slot whose rent id is not in the set.
    virtual void retain_only(const std::set<std::string>& rent_ids) = 0;
    virtual std::optional<core::RealtimePlan> find_plan(const std::string& rent_id, int channel,
                                                        const std::string& route_address) const = 0;
    virtual bool contains(const std::string& rent_id, int channel, const std::string& route_address) const
    {
        return find_plan(rent_id, channel, route_address).has_value();
    }
    virtual void prepare(const core::RealtimePlan& plan, const std::string& rent_id, const std::string& route_address,
                         TicketRequester requester, TicketCanceller canceller) = 0;
    virtual void mark_preview_active(const std::string& rent_id, const std::string& route_address) = 0;
    virtual void release_for_stopped_preview(const std::string& rent_id) = 0;
    virtual void release_rent(const std::string& rent_id) = 0;
    virtual void clear() = 0;
    // Clearing for the client's end: every pooled connection stops now
    // instead of waiting, on an event loop, for its release to complete.
    virtual void shut_down() = 0;

protected:
    std::function<void()> takeover_callback_;
};

}  // namespace orvane::transport
