/*
 * Turns the ticked devices into follower connections and copies the leader's controls to them.
 * start compares the wanted followers with the previous ones and requests a plan for each new one;
 * on_plan turns the plan into a session with a socket, whose callbacks mark it ready, update its
 * resolution or record a failure; dispatch then encodes and sends per follower. An id moves from
 * pending to sessions or to failed_ids, and the next start tries a failed one again. Late answers
 * are recognised by a generation number that no longer matches, or by the state being inactive or
 * gone.
 */
#include "application/group_control_coordinator.h"

#include "core/controllable.h"
#include "transport/api/real_api_client.h"

#include <QSize>
#include <QTimer>

#include <algorithm>
#include <unordered_set>

namespace orvane::application {

// The closed flag is set before the call, so a failure callback fired from within close() comes
// back here and returns at once. Exceptions end here, which lets callers go on to erase the
// session. Without a socket nothing changes, not even the flag.
void GroupControlCoordinator::FollowerSession::close_socket()
{
    if (!socket || closed)
        return;
    closed = true;
    try {
        socket->close();
    } catch (...) {
    }
}

// The session stays in the map, not ready and closed, until start or stop removes it. The
// generation check keeps a late failure of, say, generation 3 from closing the socket that
// generation 4 has opened for the same id.
void GroupControlCoordinator::State::record_failure(const std::string& id, std::uint64_t generation)
{
    if (!active)
        return;
    const auto it = sessions.find(id);
    if (it == sessions.end() || it->second.generation != generation)
        return;
    it->second.ready = false;
    failed_ids.insert(id);
    it->second.close_socket();
}

GroupControlCoordinator::GroupControlCoordinator(PlanRequester requester, SocketFactory factory, Scheduler scheduler)
    : state_(std::make_shared<State>())
{
    state_->plan_requester = std::move(requester);
    state_->socket_factory = std::move(factory);
    state_->scheduler = std::move(scheduler);
}

GroupControlCoordinator::GroupControlCoordinator(QPointer<transport::RealApiClient> api, core::UserSession session)
    : GroupControlCoordinator(
          [api, session](const core::DeviceSummary& device, const std::string& route, PlanDone done) {
              // The QPointer becomes null when the client is destroyed. The requester then answers
              // at once without a plan, and the factory below returns null; on_plan records either
              // as a failed follower.
              if (!api) {
                  done(std::nullopt, "API client is no longer available");
                  return;
              }
              api->request_stream_plan(session, device, 2, route,
                                       [done](std::optional<core::RealtimePlan> plan, std::string error) {
                                           done(std::move(plan), std::move(error));
                                       });
          },
          [api](const std::string& id, const core::RealtimePlan& plan,
                GroupControlSocketCallbacks callbacks) -> std::unique_ptr<GroupControlSocket> {
              if (!api)
                  return nullptr;
              return realtime_socket_factory()(id, plan, std::move(callbacks));
          },
          default_scheduler())
{
}

GroupControlCoordinator::~GroupControlCoordinator()
{
    // Closes the sockets while the state still exists. Once the reference is released, queued
    // callbacks fail to lock it, and one that already holds a lock finds it inactive.
    stop();
    state_.reset();
}

GroupControlCoordinator::Scheduler GroupControlCoordinator::default_scheduler()
{
    // The timer cannot be cancelled, so the task given to it has to check for itself whether it
    // still matters.
    return [](std::function<void()> task) { QTimer::singleShot(30000, std::move(task)); };
}

GroupControlCoordinator::SocketFactory GroupControlCoordinator::realtime_socket_factory()
{
    return [](const std::string&, const core::RealtimePlan& plan, GroupControlSocketCallbacks callbacks) {
        return std::make_unique<RealtimeGroupControlSocket>(plan, std::move(callbacks));
    };
}

// The result points into devices, so it is valid only while that vector is alive and unchanged.
// The leader is left out even when ticked, and a repeated rent_id counts once: with leader A,
// devices A, B, C, B and ticks A, B, the result is the first B.
std::vector<const core::DeviceSummary*> GroupControlCoordinator::select_followers(
    const std::string& leader_device_id, const std::vector<core::DeviceSummary>& devices,
    const std::vector<std::string>& ticked_ids)
{
    const std::unordered_set<std::string> ticked(ticked_ids.begin(), ticked_ids.end());
    std::unordered_set<std::string> seen;
    std::vector<const core::DeviceSummary*> followers;
    for (const core::DeviceSummary& device : devices) {
        if (device.rent_id.empty() || device.rent_id == leader_device_id)
            continue;
        if (!ticked.count(device.rent_id) || !core::is_controllable(device))
            continue;
        if (!seen.insert(device.rent_id).second)
            continue;
        followers.push_back(&device);
    }
    return followers;
}

// Can be called again while running: followers with an unchanged route keep their live session or
// open request, and the rest are dropped, requested or retried.
void GroupControlCoordinator::start(std::string leader_device_id, const std::vector<core::DeviceSummary>& devices,
                                    const std::vector<std::string>& ticked_ids,
                                    std::function<std::string(const core::DeviceSummary&)> route_for)
{
    State& s = *state_;
    s.active = true;
    const auto followers = select_followers(leader_device_id, devices, ticked_ids);

    std::map<std::string, std::string> routes;
    for (const core::DeviceSummary* device : followers)
        routes[device->rent_id] = route_for ? route_for(*device) : std::string();
    // A follower that is gone or has a new route loses everything tied to the old one. If B moves
    // from route r1 to r2, its socket is closed here and the loop at the end requests a new plan.
    for (const auto& [id, route] : s.routes) {
        const auto now = routes.find(id);
        if (now != routes.end() && now->second == route)
            continue;
        if (const auto it = s.sessions.find(id); it != s.sessions.end()) {
            it->second.close_socket();
            s.sessions.erase(it);
        }
        s.pending.erase(id);
        // Comes after the close, which may itself have reported a failure and added the id; a
        // leftover entry would count as a failure of the new route.
        s.failed_ids.erase(id);
    }
    s.routes = routes;

    for (auto it = s.sessions.begin(); it != s.sessions.end();) {
        if (!routes.count(it->first)) {
            it->second.close_socket();
            it = s.sessions.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.pending.begin(); it != s.pending.end();)
        it = routes.count(it->first) ? std::next(it) : s.pending.erase(it);
    for (auto it = s.failed_ids.begin(); it != s.failed_ids.end();)
        it = routes.count(*it) ? std::next(it) : s.failed_ids.erase(it);

    // Lists all wanted followers, connected or not, in device order; dispatch walks this list and
    // skips those that are not ready.
    s.targets.clear();
    for (const core::DeviceSummary* device : followers)
        s.targets.push_back(device->rent_id);

    const std::weak_ptr<State> weak = state_;
    for (const core::DeviceSummary* device : followers) {
        const std::string id = device->rent_id;
        // Calling start again is what retries a failed follower: its dead session has to go, or
        // the check below would take it for a live one.
        if (s.failed_ids.count(id)) {
            if (const auto it = s.sessions.find(id); it != s.sessions.end()) {
                it->second.close_socket();
                s.sessions.erase(it);
            }
            s.failed_ids.erase(id);
        }
        if (s.sessions.count(id) || s.pending.count(id))
            continue;
        // stop does not reset this counter, so an answer to a request made before a stop cannot
        // match one made after it.
        const std::uint64_t generation = ++s.generation;
        // Entered before the request, because the requester may answer within the call; on_plan
        // would find no entry and drop the plan.
        s.pending[id] = generation;
        try {
            if (!s.plan_requester)
                throw std::runtime_error("no plan requester");
            // The error text is ignored: a missing plan alone marks the failure.
            s.plan_requester(*device, s.routes[id],
                             [weak, id, generation](std::optional<core::RealtimePlan> plan, std::string) {
                                 on_plan(weak, id, generation, std::move(plan));
                             });
            // An answer given within the call has already removed the entry, and then no timeout
            // is needed.
            const auto it = s.pending.find(id);
            if (it != s.pending.end() && it->second == generation && s.scheduler) {
                s.scheduler([weak, id, generation] {
                    const auto state = weak.lock();
                    if (!state || !state->active)
                        return;
                    // A plan that arrived in time has removed the entry, and a newer request has
                    // another generation; in both cases the timeout does nothing. Otherwise the
                    // entry goes, so a plan arriving later is dropped by on_plan.
                    const auto entry = state->pending.find(id);
                    if (entry == state->pending.end() || entry->second != generation)
                        return;
                    state->pending.erase(entry);
                    state->failed_ids.insert(id);
                });
            }
        } catch (...) {
            // A throwing requester or scheduler costs only this follower; the loop goes on with
            // the next.
            s.pending.erase(id);
            s.failed_ids.insert(id);
        }
    }
}

void GroupControlCoordinator::on_plan(const std::weak_ptr<State>& weak, const std::string& id,
                                      std::uint64_t generation, std::optional<core::RealtimePlan> plan)
{
    const auto state = weak.lock();
    if (!state || !state->active)
        return;
    const auto entry = state->pending.find(id);
    if (entry == state->pending.end() || entry->second != generation)
        return;
    state->pending.erase(entry);
    if (!plan) {
        state->failed_ids.insert(id);
        return;
    }
    // The session has to exist before the factory runs, since the socket may call back while it is
    // being built, and the callbacks look the session up by id and generation.
    state->sessions[id].generation = generation;

    GroupControlSocketCallbacks callbacks;
    callbacks.ready = [weak, id, generation] {
        const auto s = weak.lock();
        // A ready signal after a failure is ignored, so a failed follower does not come back to
        // life without a new start.
        if (!s || !s->active || s->failed_ids.count(id))
            return;
        const auto it = s->sessions.find(id);
        if (it != s->sessions.end() && it->second.generation == generation)
            it->second.ready = true;
    };
    callbacks.failed = [weak, id, generation] {
        if (const auto s = weak.lock())
            s->record_failure(id, generation);
    };
    callbacks.resolution_changed = [weak, id, generation](core::DeviceResolution resolution) {
        const auto s = weak.lock();
        if (!s || !s->active)
            return;
        const auto it = s->sessions.find(id);
        if (it != s->sessions.end() && it->second.generation == generation)
            it->second.resolution = resolution;
    };

    std::unique_ptr<GroupControlSocket> socket;
    try {
        if (state->socket_factory)
            socket = state->socket_factory(id, *plan, std::move(callbacks));
    } catch (...) {
        socket.reset();
    }
    // Looked up again because callbacks during the factory call may have changed the map, for
    // example through a stop.
    const auto it = state->sessions.find(id);
    if (it != state->sessions.end() && it->second.generation == generation) {
        if (socket) {
            it->second.socket = std::move(socket);
            it->second.closed = false;
            // A failure reported during construction found no socket to close, so it is closed
            // now.
            if (state->failed_ids.count(id))
                it->second.close_socket();
        } else {
            state->sessions.erase(it);
            state->failed_ids.insert(id);
        }
        return;
    }
    // The session was removed or replaced in the meantime, so nobody owns this socket and it is
    // closed here.
    if (socket) {
        try {
            socket->close();
        } catch (...) {
        }
    }
}

void GroupControlCoordinator::stop()
{
    if (!state_)
        return;
    State& s = *state_;
    // Cleared before the sockets close, so that failure callbacks they fire return early and do
    // not touch the maps being emptied.
    s.active = false;
    s.pending.clear();
    for (auto& [id, session] : s.sessions)
        session.close_socket();
    s.sessions.clear();
    s.failed_ids.clear();
    s.targets.clear();
    s.routes.clear();
}

// Returns the ids whose socket took the message, in target order. A follower without a ready, open
// socket is skipped and not marked as failed.
std::vector<std::string> GroupControlCoordinator::dispatch(const core::SynchronizedControl& control)
{
    std::vector<std::string> accepted;
    State& s = *state_;
    for (const std::string& id : s.targets) {
        const auto it = s.sessions.find(id);
        if (it == s.sessions.end() || !it->second.ready || it->second.closed || !it->second.socket)
            continue;
        FollowerSession& session = it->second;
        std::string message;
        try {
            message = core::encode_synchronized_control(
                control, QSize(session.resolution.width, session.resolution.height));
        } catch (const std::invalid_argument&) {
            // A control that cannot be encoded for this follower's resolution is skipped for it
            // alone; the connection stays usable for the next one.
            continue;
        }
        bool sent = false;
        try {
            sent = session.socket->send(message);
        } catch (...) {
            sent = false;
        }
        // A refused or throwing send counts as a lost connection: the follower is closed and gets
        // no more controls until start retries it.
        if (sent)
            accepted.push_back(id);
        else
            s.record_failure(id, session.generation);
    }
    return accepted;
}

}  // namespace orvane::application
