/*
 * Moves the hooks of an opening into a new ControlWindow and ties its route plans and race plans
 * to the API client. The client is held weakly, while session and device are copied into the
 * callbacks, since the window may call them long after the opening is gone. The caller has to
 * handle null, the result when the window's device is not ready.
 */
#include "ui/shell/control_window_opening.h"

#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/control/control_window.h"
#include "ui/shell/race_plans.h"

#include <QPointer>
#include <QVariant>

namespace orvane::ui {

ControlWindow* build_control_window(ControlWindowOpening opening)
{
    QPointer<transport::RealApiClient> client(opening.client);
    const core::UserSession session = opening.session;
    const core::DeviceSummary device = opening.device;
    auto* pool = client ? dynamic_cast<transport::ApiWarmPool*>(client->warm_pool()) : nullptr;
    std::function<bool(bool)> sync = std::move(opening.on_sync_toggled);
    // An absent hook answers false, the same as a refusal.
    if (!sync)
        sync = [](bool) { return false; };
    auto* window = new ControlWindow(
        device, opening.plan, opening.route, std::move(opening.on_global_route),
        [client, session, device](GlobalRouteSelection chosen, ControlWindow::PlanReply reply) {
            // Once the client is gone the request is dropped and `reply` does not run.
            if (client)
                client->request_stream_plan(session, device, 1, chosen.address, std::move(reply));
        },
        std::move(opening.on_closed), nullptr, std::move(sync), std::move(opening.on_synchronized_control),
        std::move(opening.request_restart), std::move(opening.open_cloud_disk), pool ? pool->pool() : nullptr,
        std::move(opening.gpu_device), opening.owner);
    // The constructor already took on_closed, so closing here can run it before the caller sees
    // null.
    if (!window->ui_device_ready()) {
        window->close();
        return nullptr;
    }
    window->set_race_plans_source([client, session, device](ControlWindow::PlansReply reply) {
        request_race_plans(device, control_plan_ask(client, session, device), std::move(reply));
    });
    window->setProperty("controlDeviceId", QString::fromStdString(device.rent_id));
    window->set_pin_changed_callback(std::move(opening.on_pin_changed));
    return window;
}

}  // namespace orvane::ui
