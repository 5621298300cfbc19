// Wall operations whose work is still to come: the pointer gestures. Each
// body moves to its own file as that work lands, and this file goes with the
// last.

#include "ui/wall/device_wall.h"

namespace orvane::ui {

void DeviceWall::begin_order_drag() {}
void DeviceWall::update_selection_band(bool) {}
void DeviceWall::auto_scroll_order_drag() {}
void DeviceWall::finish_order_drag(bool) {}
void DeviceWall::cancel_pointer_gesture() {}

}  // namespace orvane::ui
