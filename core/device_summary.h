#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::core {

// One network route to a device: (route name, route address).
using RouteNode = std::pair<std::string, std::string>;

// One rented or shared device as the service lists it. The rent id is the
// device's key everywhere in the client.
struct DeviceSummary {
    std::string rent_id;
    std::string nick_name;
    std::string status_label;  // "在线"/"离线", with " · 授权" for a device shared with us
    std::string phone_id;      // key of group membership
    std::string phone_identify;
    std::string consul_id;
    std::vector<RouteNode> nodes;
    bool online = false;
    std::string android_version;
    std::string expiry;
    std::string plan_label;  // plan name · hardware text
    std::string device_designation;
    std::int32_t plan_id = 0;
    bool is_shared = false;
    std::string owner_phone;
    bool shared_out = false;
    std::string grantee_phone;
    std::string share_end_at;
    std::string share_id;
    bool share_active = false;
    std::int32_t control_status = 0;
    std::string control_requested_at;
    std::string control_approved_at;
    std::string control_last_active_at;
    std::int64_t control_idle_timeout_ms = 0;
    bool owner_may_operate = false;
    bool grantee_may_operate = false;
    std::string plan_name;
    std::string hardware_text;  // such as 8+128G
};

// One device group of the user.
struct GroupSummary {
    std::string id;
    std::string name;
    std::vector<std::string> member_phone_ids;
};

// One entry of the status poll.
struct DeviceStatus {
    std::string rent_id;
    std::string id;  // compared with a device's phone_identify
    bool online = false;
    std::int64_t remain_seconds = 0;
};

}  // namespace orvane::core
