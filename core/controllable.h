#pragma once

#include "core/device_summary.h"

namespace orvane::core {

// Whether the account may drive the device now: it is online; an own device
// granted out under an active share only once the owner's temporary control
// is approved (status 2) with owner-may-operate; a device shared with the
// account only while that share is active with grantee-may-operate.
inline bool is_controllable(const DeviceSummary& device)
{
    if (!device.online)
        return false;
    if (!device.is_shared && device.shared_out && device.share_active &&
        !(device.control_status == 2 && device.owner_may_operate))
        return false;
    if (device.is_shared && !(device.share_active && device.grantee_may_operate))
        return false;
    return true;
}

}  // namespace orvane::core
