#pragma once

#include "core/device_summary.h"

#include <string>

namespace orvane::ui {

// A route chosen for streaming: its name and address (UTF-8 bytes). An empty
// address stands for the automatic choice.
struct GlobalRouteSelection {
    std::string name;
    std::string address;

    bool operator==(const GlobalRouteSelection& other) const
    {
        return name == other.name && address == other.address;
    }
    bool operator!=(const GlobalRouteSelection& other) const { return !(*this == other); }
};

// The names that stand for no real route.
inline constexpr char kAutomaticRouteName[] = "自动选择";
inline constexpr char kServerAssignedRouteName[] = "服务端分配";
inline constexpr char kDefaultRouteName[] = "默认线路";

// A route the user may pick: it has an address and a real name.
bool is_selectable_route(const core::RouteNode& route);

// What stands for the device's automatic route: "服务端分配" only for a device
// without a selectable route that has a server-assigned address, else
// "自动选择"; the address is always empty.
GlobalRouteSelection automatic_route_label(const core::DeviceSummary& device);

}  // namespace orvane::ui
