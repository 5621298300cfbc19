// The wall's side of group control (leader, followers from the ticks,
// forwarding) and the route a device's preview takes.

#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "transport/api/real_api_client.h"

#include <algorithm>

namespace orvane::ui {

// Chooses the route for a device's preview and keeps group control in step with the wall's leader,
// devices and ticks. A chosen global route is looked up by name among the device's own selectable
// routes, and a device lacking it gets the automatic name with an empty address. An empty
// group_leader_id_ is the off state, in which restarting and forwarding do nothing.
GlobalRouteSelection DeviceWall::preview_route_for(const core::DeviceSummary& device) const
{
    if (global_route_name_.empty() || global_route_name_ == kAutomaticRouteName)
        return automatic_route_label(device);
    for (const core::RouteNode& route : device.nodes) {
        if (is_selectable_route(route) && route.first == global_route_name_)
            return {route.first, route.second};
    }
    return {kAutomaticRouteName, {}};
}

// Only stores the choice: a running group session keeps its routes until restart_group_session()
// runs.
void DeviceWall::set_global_route(const GlobalRouteSelection& route)
{
    global_route_name_ = route.name;
    global_route_address_ = route.address;
}

bool DeviceWall::start_group_control(const std::string& leader_id)
{
    group_leader_id_ = leader_id;
    // The coordinator is created on first use and kept after a stop, so later starts reuse it.
    if (!group_control_)
        group_control_ = std::make_unique<application::GroupControlCoordinator>(
            QPointer<transport::RealApiClient>(api_), session_);
    restart_group_session();
    return true;
}

void DeviceWall::stop_group_control()
{
    group_leader_id_.clear();
    if (group_control_)
        group_control_->stop();
}

void DeviceWall::restart_group_session()
{
    if (group_leader_id_.empty() || !group_control_)
        return;
    // Followers connect over the same route as the wall's previews.
    group_control_->start(group_leader_id_, devices_, ticked_ids_,
                          [this](const core::DeviceSummary& device) { return preview_route_for(device).address; });
}

std::vector<core::DeviceSummary> DeviceWall::forward_synchronized_control(const core::SynchronizedControl& control)
{
    std::vector<core::DeviceSummary> accepted;
    if (group_leader_id_.empty() || !group_control_)
        return accepted;
    for (const std::string& id : group_control_->dispatch(control)) {
        // Turns the ids returned by dispatch() into devices, in the same order. An id that is no
        // longer in devices_ is left out.
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const core::DeviceSummary& d) { return d.rent_id == id; });
        if (found != devices_.end())
            accepted.push_back(*found);
    }
    return accepted;
}

}  // namespace orvane::ui
