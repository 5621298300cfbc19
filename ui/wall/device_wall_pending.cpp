// Wall operations whose work is still to come: streaming of the visible
// previews, pointer gestures and the device commands. Each body
// moves to its own file as that work lands, and this file goes with the last.

#include "ui/wall/device_wall.h"

namespace orvane::ui {

void DeviceWall::update_visible_previews() {}
void DeviceWall::build_pending_tiles() {}
void DeviceWall::begin_order_drag() {}
void DeviceWall::update_selection_band(bool) {}
void DeviceWall::auto_scroll_order_drag() {}
void DeviceWall::finish_order_drag(bool) {}
void DeviceWall::cancel_pointer_gesture() {}
void DeviceWall::handle_device_replaced(const QString&, const QString&) {}
void DeviceWall::handle_device_operation_changed(const QString&, const QString&) {}
void DeviceWall::open_device(core::DeviceSummary, QPointer<DevicePreview>) {}
void DeviceWall::build_preview_tile(std::shared_ptr<QPointer<DevicePreview>>) {}

}  // namespace orvane::ui
