// The main window opens, raises and tracks the control windows of devices.
#include "ui/shell/application_window.h"

#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/paint_timing.h"
#include "app/platform/view_kind.h"
#include "media/d3d11_video_device.h"
#include "ui/clouddisk/route_labels.h"
#include "ui/components/app_message.h"
#include "ui/control/control_window.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/control_window_opening.h"
#include "ui/preview/device_preview.h"
#include "transport/api/real_api_client.h"
#include "ui/wall/device_wall.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QVariantMap>
#include <QWindow>
#include <QTimer>

#include <algorithm>
#include <QtDebug>

namespace orvane::ui {

// Finds the window that already serves a device, or null. A window that is closing doesn't count,
// so the device can get a fresh one while the old one goes away. Entries can also be null here,
// because a QPointer empties itself when its window is destroyed.
ControlWindow* ApplicationWindow::control_window_for(const QString& device_id) const
{
    for (const QPointer<ControlWindow>& window : control_windows_) {
        if (window && !window->closing() && window->property("controlDeviceId").toString() == device_id)
            return window;
    }
    return nullptr;
}

// Works in a fixed order: raise an existing window, or else choose the graphics device, collect
// the callbacks, build the window, give it its state and show it. Ownership of `done` moves into
// the opening on the way, so code after that move must not call it.
void ApplicationWindow::open_control_window(const core::DeviceSummary& device, const core::RealtimePlan& plan,
                                            QPointer<DevicePreview> tile, std::function<void()> done)
{
    // Stage times of the opening, in microseconds since it started.
    QElapsedTimer clock;
    // Whether this opening records how long its stages took.
    const bool timed = paint_segment_log();
    if (timed)
        clock.start();
    // A device has one window: opening it again brings that one forward
    // and the attempt's `done` is dropped (the first one's runs on close).
    if (ControlWindow* open = control_window_for(QString::fromStdString(device.rent_id))) {
        // Clears just the minimized bit, so a window that was maximized before comes back
        // maximized.
        if (open->isMinimized())
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
        open->show();
        open->raise();
        open->activateWindow();
        open->refresh_occlusion();
        return;
    }
    platform::ViewKindScope view_kind(platform::ViewKindControlWindow);

    // A streaming tile lends its picture: the window renders on the tile's
    // session device, so the tile's frames show without a copy. Otherwise
    // the window takes the group's next session device.
    const bool tile_streams = tile && tile->winner();
    // The shared pointer keeps the session device alive for the window even if the tile goes away
    // first.
    std::shared_ptr<media::D3d11VideoDevice> gpu = tile_streams ? tile->session_device() : nullptr;
    // With neither a streaming tile nor a media context, `gpu` stays null and the window is built
    // without a session device.
    if (!tile_streams && media_context_) {
        media::DeviceCheck check = media::acquire_session_device(*media_context_);
        if (check.state != media::DeviceCheck::ready || !check.device) {
            qWarning().noquote() << "[control] session device failed detail=" << check.detail;
            show_app_message(this, AppMessageDanger, QStringLiteral("GPU 会话创建失败"), check.detail,
                             QStringLiteral("确定"));
            // `done` has not been handed to a window yet, so it has to run here or the caller
            // would never learn that the opening ended.
            if (done)
                done();
            return;
        }
        gpu = std::move(check.device);
    }
    std::vector<qint64> stages;
    const auto stage = [&] {
        // Stores the time since the start, not the length of the stage; the differences are taken
        // at the end.
        if (timed)
            stages.push_back(clock.nsecsElapsed() / 1000);
    };
    stage();  // prepare

    // The window starts on the route the wall's previews take, and draws
    // its user-interface layer with this window's composition device.
    DeviceWall* wall = shell_ ? shell_->device_wall() : nullptr;
    ControlWindowOpening opening;
    opening.device = device;
    opening.plan = plan;
    // Without a wall there is no chosen preview route to follow, so the automatic label is used.
    opening.route = wall ? wall->preview_route_for(device) : automatic_route_label(device);
    opening.client = api_client_;
    opening.session = session();
    opening.gpu_device = std::move(gpu);
    opening.owner = this;
    opening.on_closed = std::move(done);
    // The callbacks below run long after this method returns. They hold guarded pointers and do
    // nothing once the main window or the wall is gone.
    QPointer<ApplicationWindow> self(this);
    QPointer<DeviceWall> weak_wall(wall);
    opening.open_cloud_disk = [self, device] {
        if (self)
            self->open_cloud_disk_for_device(device);
    };
    // The window's route choice becomes every device's route on the wall.
    QPointer<DeviceWall> route_wall(wall);
    opening.on_global_route = [route_wall, device](GlobalRouteSelection route) {
        if (route_wall)
            route_wall->apply_global_route(device, route);
    };
    const std::string leader = device.rent_id;
    // The result tells the window whether the switch took effect: false without a wall, the wall's
    // own answer when turning on, and true when turning off.
    opening.on_sync_toggled = [weak_wall, leader](bool on) {
        if (!weak_wall)
            return false;
        if (on)
            return weak_wall->start_group_control(leader);
        weak_wall->stop_group_control();
        return true;
    };
    opening.on_synchronized_control = [self](const core::SynchronizedControl& control) {
        if (self)
            self->forward_group_input(control);
    };
    opening.request_restart = [weak_wall, device](QWidget* anchor, std::function<void()> done) {
        if (weak_wall)
            weak_wall->request_restart(device, anchor, std::move(done));
    };
    // Only pinning asks for a restack; unpinning changes nothing in the native order here.
    opening.on_pin_changed = [self](bool pinned) {
        if (self && pinned)
            self->schedule_restack();
    };

    platform::set_crash_phase(1);
    ControlWindow* window = build_control_window(std::move(opening));
    if (!window) {
        show_app_message(this, AppMessageDanger, QStringLiteral("GPU 界面设备准备失败"),
                         QStringLiteral("未能为大窗关联当前界面设备。"), QStringLiteral("确定"));
        return;
    }
    stage();  // construct
    window->set_share_activity_callback([self](const core::DeviceSummary& d) {
        if (self)
            self->keep_share_control_alive(d);
    });
    window->set_end_share_callback([self](const core::DeviceSummary& d, QWidget* anchor) {
        if (self)
            self->end_control_from_window(d, anchor);
    });
    // The list holds guarded pointers and doesn't own the window.
    control_windows_ << QPointer<ControlWindow>(window);
    // A closed window leaves the list: the list never grows with windows
    // that are gone.
    connect(window, &QObject::destroyed, this, [this, window](QObject*) {
        control_windows_.erase(std::remove_if(control_windows_.begin(), control_windows_.end(),
                                              [window](const QPointer<ControlWindow>& entry) {
                                                  // The guarded pointer may already read null when
                                                  // `destroyed` is emitted, so null entries go
                                                  // together with the matching one. `window` is
                                                  // compared as an address here and must not be
                                                  // dereferenced.
                                                  return entry.isNull() || entry.data() == window;
                                              }),
                               control_windows_.end());
    });
    stage();  // configure
    // Asking for the id forces the native window to exist. Without it windowHandle() could still
    // be null below, and the window could not be put on this window's screen before it shows.
    window->winId();
    stage();  // native
    if (QWindow* handle = window->windowHandle(); handle && screen())
        handle->setScreen(screen());
    // Without a tile the window starts in portrait.
    window->set_rotation(tile && tile->frame_is_landscape() ? Landscape : Portrait);
    window->set_first_frame_callback({});
    window->attach_preview_handoff(tile.data());
    const std::string& rent = device.rent_id;
    // An operation may have started before the window opened, so its status and start time are
    // handed over now; later changes arrive through apply_device_operation.
    window->set_operation_state(api_client_->device_operation_status(rent),
                                api_client_->device_operation_started_at(rent));
    stage();  // attach
    window->show();
    platform::set_crash_phase(2);
    window->raise();
    window->activateWindow();
    window->refresh_occlusion();
    stage();  // show
    if (timed) {
        QVariantMap segments;
        const char* const names[] = {"prepare_us", "construct_us", "configure_us", "native_us", "attach_us", "show_us"};
        // Turns running times into stage lengths: stages at 100, 250 and 300 give 100, 150 and 50.
        // The names must stay in the order of the stage() calls, and the limit of 6 must match
        // their number.
        for (std::size_t i = 0; i < stages.size() && i < 6; ++i)
            segments.insert(QString::fromLatin1(names[i]), stages[i] - (i ? stages[i - 1] : 0));
        window->setProperty("orvaneControlOpenSegments", segments);
    }
    if (!plan.is_valid()) {
        // Nothing to stream yet: the window asks a plan on its route next turn.
        QPointer<ControlWindow> opened(window);
        // The zero timer lets this call finish first. With the window as its context, it doesn't
        // fire after the window is destroyed.
        QTimer::singleShot(0, window, [opened] {
            if (opened)
                opened->reconnect();
        });
    }
    qInfo().noquote() << "[control] control window opened rent=" << QString::fromStdString(device.rent_id);
}

// Lets the wall pass one input on to the followers, then counts it as activity on each follower it
// reached. Without a wall there is no group, and nothing happens.
void ApplicationWindow::forward_group_input(const core::SynchronizedControl& control)
{
    DeviceWall* wall = shell_ ? shell_->device_wall() : nullptr;
    if (!wall)
        return;
    const std::vector<core::DeviceSummary> reached = wall->forward_synchronized_control(control);
    // A key's release keeps nothing alive: its press already did.
    if (control.kind == core::SynchronizedControl::Key && control.action != 0)
        return;
    for (const core::DeviceSummary& follower : reached)
        keep_share_control_alive(follower);
}

// Closes an own device's window only if it still shows the old phone. With rent R moved from phone
// A to phone B, a window on R and A closes, while one already on R and B stays.
void ApplicationWindow::close_windows_of_replaced_device(const QString& device_id, const QString& old_phone_id)
{
    // Walks a copy, because closing a window can lead to its removal from `control_windows_` and
    // would upset a loop over the list itself.
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (!window || window->device().is_shared)
            continue;
        if (QString::fromStdString(window->device().rent_id) == device_id &&
            QString::fromStdString(window->device().phone_id) == old_phone_id)
            window->close();
    }
}

// Compares the open windows with a fresh device list. An empty list therefore closes each own
// device's window that isn't closing already. Windows of shared devices are left out;
// apply_share_list decides about those.
void ApplicationWindow::close_windows_of_removed_devices(const std::vector<core::DeviceSummary>& devices)
{
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (!window || window->closing() || window->device().is_shared)
            continue;
        const core::DeviceSummary& open = window->device();
        // All three ids must agree. The same rent with another phone counts as a replaced device,
        // so its window closes.
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const core::DeviceSummary& d) {
            return d.rent_id == open.rent_id && d.phone_id == open.phone_id && d.phone_identify == open.phone_identify;
        });
        if (listed)
            continue;
        qInfo().noquote() << "[control] device removed or replaced; closing old window";
        window->close();
    }
}

// Brings a changed operation to the device's windows. The start time is read from the client once,
// so they all count from the same moment.
void ApplicationWindow::apply_device_operation(const QString& device_id, const QString& status)
{
    const QDateTime since = api_client_->device_operation_started_at(device_id.toStdString());
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (window && QString::fromStdString(window->device().rent_id) == device_id)
            window->set_operation_state(status, since);
    }
}

}  // namespace orvane::ui
