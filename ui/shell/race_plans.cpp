#include "ui/shell/race_plans.h"

#include "transport/api/real_api_client.h"
#include "ui/control/control_routes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace orvane::ui {

namespace {

// Shared by the answers of one race only.
struct RaceCollector {
    std::size_t outstanding = 0;
    std::vector<core::RealtimePlan> plans;
    std::string error;
    RacePlansReply reply;

    void answer(std::optional<core::RealtimePlan> plan, std::string answer_error)
    {
        if (plan)
            plans.push_back(std::move(*plan));
        if (!answer_error.empty())
            error = std::move(answer_error);
        if (--outstanding == 0)
            reply(std::move(plans), error);
    }
};

// One route's answer. A request dropped without an answer (the client went
// away, or dropped or cancelled the request) still counts: when the last
// copy of its answer goes unanswered, it answers with an error on the next
// turn of the event loop (never inside the client's own bookkeeping).
struct RouteAnswer {
    std::shared_ptr<RaceCollector> collector;
    bool answered = false;

    ~RouteAnswer()
    {
        if (answered)
            return;
        std::shared_ptr<RaceCollector> race = std::move(collector);
        const auto late = [race] { race->answer(std::nullopt, "线路请求已取消"); };
        if (QCoreApplication::instance())
            QTimer::singleShot(0, QCoreApplication::instance(), late);
        else
            late();
    }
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
        auto route = std::make_shared<RouteAnswer>();
        route->collector = collector;
        ask(address, [route](std::optional<core::RealtimePlan> plan, std::string error) {
            if (route->answered)
                return;
            route->answered = true;
            route->collector->answer(std::move(plan), std::move(error));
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
