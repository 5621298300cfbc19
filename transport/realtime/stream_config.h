#pragma once

#include "core/realtime_plan.h"

#include <QString>

namespace orvane::transport {

// The plan's stream configuration as compact JSON: equal for plans of the same
// device, node, endpoint scheme and authority, channel, service-side
// configuration hash and picture and sound settings.
QString stream_config_key(const core::RealtimePlan& plan);

// "preview", "control", "sync", or "" for other channel numbers.
QString channel_name(int channel);

// The plan's endpoint on the warm path "/rtc/full/warm/<device>", query kept.
QString warm_endpoint(const core::RealtimePlan& plan);

// The endpoint the service's node renews a warm session with: wss, path
// "/rtc/secure/<device>", authority and query kept.
QString warm_command_endpoint(const core::RealtimePlan& plan);

}  // namespace orvane::transport
