#pragma once

#include <QPoint>
#include <QSize>

#include <string>

namespace orvane::ui {

// The device pixel under a point of a picture shown in a view of the given
// size: point is relative to the view's top-left, orientation 1 is a
// landscape view. A portrait device in a landscape view (and the other way
// round) is turned a quarter; the result always lies on the device's screen.
// (0, 0) when any size is 0 or less.
QPoint map_to_device_point(const QPoint& point, const QSize& view, const QSize& device, int orientation);

// The key message of a navigation key: 1 Home, 2 Recents, 3 Power, anything
// else Back; action 0 down, 1 up.
std::string navigation_key_message(int navigation_key, int action);

}  // namespace orvane::ui
