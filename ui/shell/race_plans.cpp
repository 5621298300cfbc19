#include "ui/shell/race_plans.h"

#include "transport/api/real_api_client.h"
#include "ui/control/control_routes.h"

#include <QPointer>

#include <memory>

namespace orvane::ui {

namespace {

// Shared by the answers of one race only.
struct RaceCollector {
    std::size_t outstanding = 0;
    std::vector<core::RealtimePlan> plans;
    std::string error;
    RacePlansReply reply;
};

}  // namespace

void request_race_plans(const core::DeviceSummary& device, const RoutePlanAsk& ask, RacePlansReply reply)
{
    std::vector<std::string> addresses;
    for (const GlobalRouteSelection& route : control_routes_for(device)) {
        if (!route.address.empty())
            addresses.push_back(route.address);
    }
    if (addresses.empty()) {
        reply({}, "自动线路均不可用。");
        return;
    }
    auto collector = std::make_shared<RaceCollector>();
    collector->outstanding = addresses.size();
    collector->reply = std::move(reply);
    for (const std::string& address : addresses) {
        ask(address, [collector](std::optional<core::RealtimePlan> plan, std::string error) {
            if (plan)
                collector->plans.push_back(std::move(*plan));
            if (!error.empty())
                collector->error = std::move(error);
            if (--collector->outstanding == 0)
                collector->reply(std::move(collector->plans), collector->error);
        });
    }
}

RoutePlanAsk control_plan_ask(transport::RealApiClient* client, core::UserSession session,
                              core::DeviceSummary device)
{
    QPointer<transport::RealApiClient> guarded(client);
    return [guarded, session = std::move(session), device = std::move(device)](const std::string& address,
                                                                               PlanAnswer answer) {
        if (guarded)
            guarded->request_stream_plan(session, device, 1, address, std::move(answer));
    };
}

}  // namespace orvane::ui
