#pragma once

#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/user_session.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

using RacePlansReply = std::function<void(std::vector<core::RealtimePlan>, std::string error)>;
using PlanAnswer = std::function<void(std::optional<core::RealtimePlan>, std::string error)>;
// Asks one control plan for a route address.
using RoutePlanAsk = std::function<void(const std::string& route_address, PlanAnswer answer)>;

// The candidates of an automatic route race: one control plan per route
// address the device's control window offers, all asked at once. `reply`
// runs once, with the plans in the order their answers came and the last
// error text of a request that failed (empty when none did). A device
// without a route address gets an empty list and "自动线路均不可用。" at once.
void request_race_plans(const core::DeviceSummary& device, const RoutePlanAsk& ask, RacePlansReply reply);

// Control plans (channel 1) of the device through the client; nothing is
// asked, and nothing answered, once the client is gone.
RoutePlanAsk control_plan_ask(transport::RealApiClient* client, core::UserSession session,
                              core::DeviceSummary device);

}  // namespace orvane::ui
