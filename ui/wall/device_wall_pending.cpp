// Wall operations whose work is still to come: pointer gestures, the device
// commands and the temporary-control request of a device granted out. Each body
// moves to its own file as that work lands, and this file goes with the last.

#include "ui/wall/device_wall.h"

#include <QDebug>

namespace orvane::ui {

void DeviceWall::begin_order_drag() {}
void DeviceWall::update_selection_band(bool) {}
void DeviceWall::auto_scroll_order_drag() {}
void DeviceWall::finish_order_drag(bool) {}
void DeviceWall::cancel_pointer_gesture() {}
void DeviceWall::handle_device_replaced(const QString&, const QString&) {}
void DeviceWall::handle_device_operation_changed(const QString&, const QString&) {}
void DeviceWall::request_temporary_control_for(const core::DeviceSummary& device)
{
    qWarning().noquote() << "[wall] not built yet: temporary control request rent="
                         << QString::fromStdString(device.rent_id);
}

}  // namespace orvane::ui
