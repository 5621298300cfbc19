#pragma once

#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "core/user_session.h"
#include "ui/clouddisk/route_labels.h"

#include <functional>
#include <memory>

class QWidget;

namespace orvane::media {
class D3d11VideoDevice;
}
namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

class ControlWindow;

// What a control window of one device is built from: the plan it starts
// with, its route, the client and session its route changes and races ask
// plans through, its session device (none: software video) and the window
// whose composition device it shares, and its hooks (each may be empty).
struct ControlWindowOpening {
    core::DeviceSummary device;
    core::RealtimePlan plan;
    GlobalRouteSelection route;
    transport::RealApiClient* client = nullptr;
    core::UserSession session;
    std::shared_ptr<media::D3d11VideoDevice> gpu_device;
    QWidget* owner = nullptr;
    std::function<void()> on_closed;
    std::function<void()> open_cloud_disk;
    // The route chosen for every device.
    std::function<void(GlobalRouteSelection)> on_global_route;
    // Group control led from the window on or off; false when refused.
    std::function<bool(bool)> on_sync_toggled;
    // Input mirrored on the group's followers.
    std::function<void(const core::SynchronizedControl&)> on_synchronized_control;
    // The window's restart button: the restart flow anchored at the window,
    // then `done` once the service accepted it.
    std::function<void(QWidget* anchor, std::function<void()> done)> request_restart;
    std::function<void(bool)> on_pin_changed;
};

// Builds (without showing) the control window, marked with its device's
// "controlDeviceId", its route plans and race plans asked through the
// client. A window whose user-interface device is not ready is closed
// (`on_closed` runs) and nullptr returned.
ControlWindow* build_control_window(ControlWindowOpening opening);

}  // namespace orvane::ui
