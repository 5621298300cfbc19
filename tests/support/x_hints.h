#pragma once

// What the X server holds for a window and a screen, read over a connection
// of the test's own, as another program (a window manager) would see it.

#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace orvane::test {

// A window's WM_NORMAL_HINTS. The flags are ICCCM's (PMinSize 16, PMaxSize
// 32, PAspect 128, PBaseSize 256); all zero when the window has none.
struct XSizeHintsRead {
    long flags = 0;
    QSize minimum;
    QSize maximum;
    QSize base;
    QSize min_aspect;
    QSize max_aspect;
};
inline constexpr long kHintMinSize = 16;
inline constexpr long kHintMaxSize = 32;
inline constexpr long kHintAspect = 128;
inline constexpr long kHintBaseSize = 256;

XSizeHintsRead read_size_hints(quint64 window);
// A window's rectangle as the X server holds it: its size and its place on
// the root window (a window manager's frame around it not counted). Null
// when the window is gone.
QRect read_window_rect(quint64 window);
// The default screen's size in pixels (empty without a display).
QSize x_screen_size();

}  // namespace orvane::test
