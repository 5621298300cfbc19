#pragma once

#include "core/device_summary.h"

#include <QString>

#include <string>
#include <vector>

namespace orvane::ui {

// The route menu's automatic entry: the carrier whose route carries the
// stream that plays on `endpoint` (a ws or wss URL; empty while the surface
// shows no picture of its own). `routes` are the device's selectable routes
// in the service's order. "自动(未连接)" without an endpoint, "自动(<name>)"
// when the routes on the endpoint's host and port share one name, else
// "自动(运营商未提供)".
QString automatic_entry_text(const std::string& endpoint, const std::vector<core::RouteNode>& routes);

}  // namespace orvane::ui
