#pragma once

#include "application/group_control_socket.h"
#include "core/device_resolution.h"
#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "core/user_session.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::application {

// Group control: mirrors every input of the leader's window on the ticked
// follower devices, one follower connection each, encoded per follower.
// GUI thread only; callbacks hold the state weakly and carry a generation.
class GroupControlCoordinator {
public:
    using PlanDone = std::function<void(std::optional<core::RealtimePlan>, std::string)>;
    using PlanRequester = std::function<void(const core::DeviceSummary&, const std::string& route, PlanDone done)>;
    using SocketFactory = std::function<std::unique_ptr<GroupControlSocket>(
        const std::string& device_id, const core::RealtimePlan&, GroupControlSocketCallbacks)>;
    using Scheduler = std::function<void(std::function<void()>)>;

    struct FollowerSession {
        std::unique_ptr<GroupControlSocket> socket;
        core::DeviceResolution resolution;
        std::uint64_t generation = 0;
        bool ready = false;
        bool closed = false;
        void close_socket();
    };

    struct State {
        PlanRequester plan_requester;
        SocketFactory socket_factory;
        Scheduler scheduler;
        std::vector<std::string> targets;
        std::map<std::string, FollowerSession> sessions;
        std::map<std::string, std::uint64_t> pending;
        std::set<std::string> failed_ids;
        std::map<std::string, std::string> routes;
        std::uint64_t generation = 0;
        bool active = false;

        void record_failure(const std::string& id, std::uint64_t generation);
    };

    // Plans on the sync channel from the API client, realtime follower sockets,
    // a 30000 ms timeout per plan request.
    GroupControlCoordinator(QPointer<transport::RealApiClient> api, core::UserSession session);
    GroupControlCoordinator(PlanRequester requester, SocketFactory factory, Scheduler scheduler);
    ~GroupControlCoordinator();
    GroupControlCoordinator(const GroupControlCoordinator&) = delete;
    GroupControlCoordinator& operator=(const GroupControlCoordinator&) = delete;

    void start(std::string leader_device_id, const std::vector<core::DeviceSummary>& devices,
               const std::vector<std::string>& ticked_ids,
               std::function<std::string(const core::DeviceSummary&)> route_for);
    void stop();
    std::vector<std::string> dispatch(const core::SynchronizedControl& control);

    // The followers among devices, in device order.
    static std::vector<const core::DeviceSummary*> select_followers(const std::string& leader_device_id,
                                                                    const std::vector<core::DeviceSummary>& devices,
                                                                    const std::vector<std::string>& ticked_ids);

    // The default scheduler: a 30000 ms single-shot timer without context object.
    static Scheduler default_scheduler();
    // The default factory: a RealtimeGroupControlSocket over the plan.
    static SocketFactory realtime_socket_factory();

    const State& state() const { return *state_; }

private:
    static void on_plan(const std::weak_ptr<State>& weak, const std::string& id, std::uint64_t generation,
                        std::optional<core::RealtimePlan> plan);

    std::shared_ptr<State> state_;
};

}  // namespace orvane::application
