#pragma once

#include "transport/api/rtc_warm_pool.h"
#include "transport/realtime/rtc_warm_pool.h"

namespace orvane::transport {

// The realtime warm pool as the API client sees it: the client hands it the
// preview and control plans it receives, and fronts claim from pool().
// Created by the client through the factory that install() sets.
class ApiWarmPool : public RtcWarmPoolInterface {
public:
    explicit ApiWarmPool(QObject* parent = nullptr);
    ~ApiWarmPool() override;

    // Makes every RealApiClient that enables its warm pool use this one.
    static void install();

    RtcWarmPool* pool() { return &pool_; }

    void retain_only(const std::set<std::string>& rent_ids) override;
    std::optional<core::RealtimePlan> find_plan(const std::string& rent_id, int channel,
                                                const std::string& route_address) const override;
    void prepare(const core::RealtimePlan& plan, const std::string& rent_id, const std::string& route_address,
                 TicketRequester requester, TicketCanceller canceller) override;
    void mark_preview_active(const std::string& rent_id, const std::string& route_address) override;
    void release_for_stopped_preview(const std::string& rent_id) override;
    void release_rent(const std::string& rent_id) override;
    void clear() override;
    void shut_down() override;

private:
    RtcWarmPool pool_;
};

}  // namespace orvane::transport
