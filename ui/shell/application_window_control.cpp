// The main window opens, raises and tracks the control windows of devices.
#include "ui/shell/application_window.h"

#include "app/platform/view_kind.h"
#include "media/d3d11_video_device.h"
#include "ui/clouddisk/route_labels.h"
#include "ui/components/app_message.h"
#include "ui/control/control_window.h"
#include "ui/shell/control_window_opening.h"

#include <QTimer>
#include <QtDebug>

namespace orvane::ui {

ControlWindow* ApplicationWindow::control_window_for(const QString& device_id) const
{
    for (const QPointer<ControlWindow>& window : control_windows_) {
        if (window && !window->closing() && window->property("controlDeviceId").toString() == device_id)
            return window;
    }
    return nullptr;
}

void ApplicationWindow::open_control_window(const core::DeviceSummary& device, const core::RealtimePlan& plan,
                                            QPointer<DevicePreview>, std::function<void()> done)
{
    // A device has one window: opening it again brings that one forward
    // and the attempt's `done` is dropped (the first one's runs on close).
    if (ControlWindow* open = control_window_for(QString::fromStdString(device.rent_id))) {
        if (open->isMinimized())
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    platform::ViewKindScope view_kind(platform::ViewKindControlWindow);

    std::shared_ptr<media::D3d11VideoDevice> gpu;
    if (media_context_) {
        media::DeviceCheck check = media::acquire_session_device(*media_context_);
        if (check.state != media::DeviceCheck::ready || !check.device) {
            qWarning().noquote() << "[control] session device failed detail=" << check.detail;
            show_app_message(this, AppMessageDanger, QStringLiteral("GPU 会话创建失败"), check.detail,
                             QStringLiteral("确定"));
            if (done)
                done();
            return;
        }
        gpu = std::move(check.device);
    }

    // The window does not share this window's composition device: that
    // needs the new window's native handle, which it does not have yet.
    ControlWindowOpening opening{device, plan, automatic_route_label(device), api_client_, session(),
                                 std::move(gpu), nullptr, std::move(done)};
    QPointer<ApplicationWindow> self(this);
    opening.open_cloud_disk = [self, device] {
        if (self)
            self->open_cloud_disk_for_device(device);
    };
    ControlWindow* window = build_control_window(std::move(opening));
    if (!window) {
        show_app_message(this, AppMessageDanger, QStringLiteral("GPU 界面设备准备失败"),
                         QStringLiteral("未能为大窗关联当前界面设备。"), QStringLiteral("确定"));
        return;
    }
    control_windows_ << QPointer<ControlWindow>(window);
    window->show();
    window->raise();
    window->activateWindow();
    if (!plan.is_valid()) {
        // Nothing to stream yet: ask a plan on the window's route next turn.
        QPointer<ControlWindow> opened(window);
        QTimer::singleShot(0, window, [opened] {
            if (opened && !opened->closing())
                opened->restart_stream(false, false);
        });
    }
    qInfo().noquote() << "[control] control window opened rent=" << QString::fromStdString(device.rent_id);
}

}  // namespace orvane::ui
