#pragma once

class QWidget;

namespace orvane::ui {

// The native top-level window that shows `widget`: its window, or, when that
// window is drawn inside a window canvas, the canvas's host widget (none when
// the canvas names no host).
QWidget* host_window(QWidget* widget);

}  // namespace orvane::ui
