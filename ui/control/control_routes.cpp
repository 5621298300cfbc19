/*
 * Builds the list of routes offered for a device and the label text of a single route.
 * control_routes_for filters the device's nodes, sorts them with route_precedes and passes them
 * through append_unique_route. Sorting comes first because it decides which name survives when two
 * routes share an address.
 */
#include "ui/control/control_routes.h"

#include <algorithm>

namespace orvane::ui {

int carrier_rank(const std::string& name)
{
    if (name == "电信")
        return 0;
    if (name == "移动")
        return 1;
    if (name == "联通")
        return 2;
    return 3;
}

bool route_precedes(const GlobalRouteSelection& a, const GlobalRouteSelection& b)
{
    const int ra = carrier_rank(a.name);
    const int rb = carrier_rank(b.name);
    if (ra != rb)
        return ra < rb;
    return a.name < b.name;  // std::string compares bytes as unsigned char
}

void append_unique_route(std::vector<GlobalRouteSelection>& routes, std::set<std::string>& addresses,
                         const GlobalRouteSelection& route)
{
    // insert both tests and records the address: its second value is false for a repeat.
    if (route.address.empty() || !addresses.insert(route.address).second)
        return;
    routes.push_back(route);
}

std::vector<GlobalRouteSelection> control_routes_for(const core::DeviceSummary& device)
{
    // Added directly, since append_unique_route would refuse its empty address.
    std::vector<GlobalRouteSelection> result{{kAutomaticRouteName, {}}};
    std::vector<GlobalRouteSelection> selectable;
    for (const core::RouteNode& node : device.nodes) {
        if (is_selectable_route(node))
            selectable.push_back({node.first, node.second});
    }
    // If "移动" and "电信" share an address, "电信" sorts first and is the one kept.
    std::sort(selectable.begin(), selectable.end(), route_precedes);
    std::set<std::string> addresses;
    for (const GlobalRouteSelection& route : selectable)
        append_unique_route(result, addresses, route);
    return result;
}

QString route_label_text(const GlobalRouteSelection& route, qint64 latency_ms)
{
    QString name = QString::fromStdString(route.name).trimmed();
    if (name.isEmpty() || name == QString::fromUtf8(kAutomaticRouteName))
        name = QStringLiteral("自动");
    // Only a negative latency means no sample; 0 is shown as "0 ms".
    const QString latency =
        latency_ms < 0 ? QStringLiteral("--- ms") : QStringLiteral("%1 ms").arg(latency_ms);
    return latency + QLatin1Char('\n') + name;
}

}  // namespace orvane::ui
