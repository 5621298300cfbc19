/*
 * Decides which routes a user may pick and which placeholder label stands for the automatic
 * choice.
 */
#include "ui/clouddisk/route_labels.h"

namespace orvane::ui {

bool is_selectable_route(const core::RouteNode& route)
{
    const std::string& name = route.first;
    // A node bearing a placeholder name is not selectable, even when it has an address.
    return !route.second.empty() && !name.empty() && name != kDefaultRouteName && name != kServerAssignedRouteName &&
           name != kAutomaticRouteName;
}

GlobalRouteSelection automatic_route_label(const core::DeviceSummary& device)
{
    for (const core::RouteNode& route : device.nodes) {
        if (is_selectable_route(route))
            return {kAutomaticRouteName, {}};
    }
    if (!device.consul_id.empty())
        return {kServerAssignedRouteName, {}};
    return {kAutomaticRouteName, {}};
}

}  // namespace orvane::ui
