#pragma once

#include "sys/window_stack.h"

#include <QRegion>

class QWidget;

namespace orvane::ui {

// How much of the widget's top-level window can be seen on screen, in
// screen coordinates of physical pixels: its shape, cut to the monitors,
// less every opaque top-level window stacked above it. Empty when nothing
// of it can be seen (hidden, minimised, covered, off every monitor) or when
// the window system cannot tell where the window is.
QRegion visible_window_region(QWidget* widget);
// The same over a given window stack and monitor region.
QRegion visible_window_region(QWidget* widget, sys::WindowStack& stack, const QRegion& monitors);

// The area a top-level window covers on screen: its own region, for this
// program's windows their mask or rounded corner clip, else its rectangle
// (another program's: its visible frame).
QRegion window_shape_region(sys::WindowStack& stack, sys::WindowStack::Handle window);

// Every monitor's rectangle, in physical pixels.
QRegion monitor_region();

// The stack this client's windows live in: the X11 stack when Qt runs on
// X11, otherwise one that knows only this program's own windows.
sys::WindowStack& desktop_window_stack();

}  // namespace orvane::ui
