#pragma once

#include <QRect>
#include <QRegion>
#include <QVector>

#include <memory>

namespace orvane::sys {

// The desktop's top-level windows as the window system stacks them. All
// rectangles are in screen coordinates of physical pixels. Every query
// answers false (or 0) when the window system cannot tell.
class WindowStack {
public:
    using Handle = quint64;
    virtual ~WindowStack() = default;

    // The top-level window (stacked directly on the desktop) that holds
    // `window`, itself when it is one; 0 when unknown.
    virtual Handle top_level_of(Handle window) = 0;
    // Every top-level window, topmost first.
    virtual bool top_down(QVector<Handle>& windows) = 0;
    // The window's outer rectangle.
    virtual bool rect(Handle window, QRect& out) = 0;
    // Shown: mapped and viewable, not minimised or hidden by the desktop.
    virtual bool shown(Handle window) = 0;
    // The program's own window a top-level window carries: the window
    // itself without a window manager's frame, the framed client with one;
    // 0 when none.
    virtual Handle client_of(Handle window) = 0;
    // Blended with what lies below: a window-wide opacity or per-pixel alpha.
    virtual bool layered(Handle window) = 0;
    // A layered window whose blending keeps it fully opaque (an opacity of
    // exactly 100 % and no per-pixel alpha).
    virtual bool layered_fully_opaque(Handle window) = 0;
    // The window's own shape, relative to its rectangle: true and the region
    // when it has one.
    virtual bool window_region(Handle window, QRegion& out) = 0;
    // The visible frame of a window: its rectangle less any invisible
    // borders (client-side shadows) it declares.
    virtual bool frame_bounds(Handle window, QRect& out) = 0;

    // Restacking. Kept above ordinary windows by the window system
    // ("always on top"); false when it cannot tell.
    virtual bool topmost(Handle) { return false; }
    // Stacks the top-level `window` directly above the top-level `sibling`,
    // or with no sibling (0) at the top of the windows that are not topmost;
    // it is not moved, resized or focused. False when the window system
    // refused or cannot restack.
    virtual bool place_above(Handle, Handle) { return false; }
};

// The X11 stack of the display named by DISPLAY (Xlib, XShape); none when no
// display can be opened. One connection for the process, opened on the first
// call; use from one thread.
WindowStack* x11_window_stack();

}  // namespace orvane::sys
