/*
 * Carries a share record over into the device record. The overlay writes only share-related
 * fields, so it can be laid on an existing device; the full conversion fills a fresh device first
 * and then applies the same overlay, so both follow one rule for what counts as active.
 */
#include "core/device_share.h"

namespace orvane::core {

void apply_share_state(DeviceSummary& device, const DeviceShareSummary& share)
{
    device.share_id = share.id;
    // All three conditions must hold: a share flagged active with status 1 but 0 seconds left is
    // inactive.
    device.share_active = share.active && share.status == 1 && share.remaining_seconds > 0;
    // Reads share_active as set just above, so the order matters.
    device.shared_out = share.is_owner && device.share_active;
    device.control_status = share.control_status;
    device.control_requested_at = share.control_requested_at;
    device.control_approved_at = share.control_approved_at;
    device.control_last_active_at = share.control_last_active_at;
    device.control_idle_timeout_ms = share.control_idle_timeout_ms;
    device.owner_may_operate = share.owner_may_operate;
    device.grantee_may_operate = share.grantee_may_operate;
    device.share_end_at = share.end_at;
    // Only one phone is written; the other keeps what the device held before.
    if (share.is_owner)
        device.grantee_phone = share.counterparty_phone;
    else
        device.owner_phone = share.counterparty_phone;
}

DeviceSummary summary_from_share(const DeviceShareSummary& share)
{
    DeviceSummary device;
    device.rent_id = share.rent_id;
    device.nick_name = share.device_name;
    device.phone_identify = share.device_identify;
    device.device_designation = share.device_designation;
    device.consul_id = share.consul_id;
    device.nodes = share.nodes;
    device.online = share.online_status;
    device.status_label = share.online_status ? "在线 · 授权" : "离线 · 授权";
    device.android_version = share.android_version;
    device.expiry = share.rent_over_time;
    device.plan_id = share.vip_id;
    device.plan_name = share.vip_name;
    device.hardware_text = share.hardware_text;
    device.plan_label = share.vip_name;
    // The separator appears only between two non-empty parts, so a lone plan name or hardware text
    // stands by itself.
    if (!share.vip_name.empty() && !share.hardware_text.empty())
        device.plan_label += " · ";
    device.plan_label += share.hardware_text;
    // The overlay does not set is_shared, so it is set here.
    device.is_shared = !share.is_owner;
    apply_share_state(device, share);
    return device;
}

}  // namespace orvane::core
