#pragma once

#include "core/device_summary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::core {

// One share of a device between the owner's and the grantee's accounts.
struct DeviceShareSummary {
    std::string id;
    std::string rent_id;
    std::string device_name;
    std::string device_identify;
    std::string device_designation;
    std::string consul_id;
    std::vector<RouteNode> nodes;
    std::string counterparty_phone;  // the grantee for an owner, the owner for a grantee
    std::string counterparty_nick;
    std::string grantee_remark;
    std::string start_at;
    std::string end_at;
    std::string rent_over_time;
    std::string android_version;
    std::string vip_name;
    double memory_mb = 0;
    double storage_size_gb = 0;
    std::int32_t cpu_core_count = 0;
    std::int32_t vip_id = 0;
    std::string hardware_text;
    std::int32_t status = 0;  // 1 is a live share
    std::string control_requested_at;
    std::string control_approved_at;
    std::string control_last_active_at;
    std::int64_t control_idle_timeout_ms = 0;
    std::int32_t control_status = 0;
    std::int64_t remaining_seconds = 0;
    bool online_status = false;
    bool is_owner = false;
    bool grantee_may_operate = false;
    bool owner_may_operate = false;
    bool active = false;
};

// The answer to a share heartbeat.
struct DeviceShareHeartbeat {
    std::string share_id;
    std::string end_at;
    std::int32_t control_status = 0;
    std::int64_t remaining_seconds = 0;
    bool grantee_may_operate = false;
    bool owner_may_operate = false;
};

// Overlays a share's state on a device.
void apply_share_state(DeviceSummary& device, const DeviceShareSummary& share);
// The device record of a device shared with this account.
DeviceSummary summary_from_share(const DeviceShareSummary& share);

}  // namespace orvane::core
