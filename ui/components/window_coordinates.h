#pragma once

#include <QRectF>

class QWidget;

namespace orvane::ui {

// The widget's rectangle in the coordinates of the native window that
// really shows it: inside a window canvas (a graphics scene showing the
// content widget scaled) that is the canvas view's window, not the widget's
// own window(). GUI thread; no side effects.
QRectF map_rect_to_window(const QWidget* widget);

// The same rectangle in global (screen) coordinates: moved by the global
// origin of the native window that shows the widget (see host_window).
QRectF map_rect_to_screen(QWidget* widget);

}  // namespace orvane::ui
