/*
 * Stands in for the warm pool in client tests by writing each call into a public list or counter.
 * Prepared plans stay in a list that lookups search, so a plan handed in by one call can be found
 * by the next. Tests read the lists directly and can start a takeover themselves.
 */
#pragma once

#include "transport/api/rtc_warm_pool.h"

#include <map>
#include <string>
#include <vector>

namespace orvane::test {

// A pool that only records what the client asks of it and holds the plans
// it was given, so tests can see the hand-offs. It opens no session.
class RecordingWarmPool : public transport::RtcWarmPoolInterface {
public:
    struct Prepared {
        core::RealtimePlan plan;
        std::string rent_id;
        std::string route_address;
        TicketRequester requester;
        TicketCanceller canceller;
    };

    using RtcWarmPoolInterface::RtcWarmPoolInterface;
    ~RecordingWarmPool() override { clear(); }

    void retain_only(const std::set<std::string>& rent_ids) override { retained.push_back(rent_ids); }
    // All three values must match. The list is searched in order of arrival, so when the same
    // rent, channel and route were prepared twice the older plan is returned.
    std::optional<core::RealtimePlan> find_plan(const std::string& rent_id, int channel,
                                                const std::string& route_address) const override
    {
        for (const Prepared& p : prepared)
            if (p.rent_id == rent_id && p.plan.channel == channel && p.route_address == route_address)
                return p.plan;
        return std::nullopt;
    }
    void prepare(const core::RealtimePlan& plan, const std::string& rent_id, const std::string& route_address,
                 TicketRequester requester, TicketCanceller canceller) override
    {
        prepared.push_back({plan, rent_id, route_address, std::move(requester), std::move(canceller)});
    }
    void mark_preview_active(const std::string& rent_id, const std::string& route_address) override
    {
        marked.emplace_back(rent_id, route_address);
    }
    void release_for_stopped_preview(const std::string& rent_id) override { stopped_previews.push_back(rent_id); }
    void release_rent(const std::string& rent_id) override { released_rents.push_back(rent_id); }
    void clear() override
    {
        ++clears;
        // The stored requesters and cancellers go with the plans and are not called.
        prepared.clear();
    }
    void shut_down() override
    {
        ++shut_downs;
        prepared.clear();
    }
    // Plays the pool's part in a takeover. The callback is called without a check, so the client
    // must have set it before.
    void take_over() { takeover_callback_(); }

    std::vector<std::set<std::string>> retained;
    std::vector<Prepared> prepared;
    std::vector<std::pair<std::string, std::string>> marked;
    std::vector<std::string> stopped_previews;
    std::vector<std::string> released_rents;
    int clears = 0;
    int shut_downs = 0;
};

}  // namespace orvane::test
