#pragma once

#include "core/device_summary.h"
#include "ui/clouddisk/route_labels.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

namespace orvane::ui {

// 0 "电信", 1 "移动", 2 "联通" (exact names), 3 any other name.
int carrier_rank(const std::string& name);
// Carrier rank first, then the names bytewise.
bool route_precedes(const GlobalRouteSelection& a, const GlobalRouteSelection& b);
// Appends the route unless its address is empty or already listed.
void append_unique_route(std::vector<GlobalRouteSelection>& routes, std::set<std::string>& addresses,
                         const GlobalRouteSelection& route);
// The routes a control window offers: the automatic entry ("自动选择", empty
// address) first, then the device's selectable routes in carrier order, one
// per address.
std::vector<GlobalRouteSelection> control_routes_for(const core::DeviceSummary& device);

// The route button's two lines: the latency ("--- ms" before any sample) over
// the route's trimmed name ("自动" for the automatic route).
QString route_label_text(const GlobalRouteSelection& route, qint64 latency_ms);

}  // namespace orvane::ui
