/*
 * Reads window and screen properties straight from the X server. Each function opens its own
 * connection, copies the values into Qt types and closes it again, so nothing is shared between
 * calls. Without a display they return their empty defaults.
 */
#include "tests/support/x_hints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::test {

XSizeHintsRead read_size_hints(quint64 window)
{
    XSizeHintsRead out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    // Without the property the call returns zero and the result keeps flags 0 and invalid sizes.
    if (hints && XGetWMNormalHints(display, Window(window), hints, &supplied)) {
        out.flags = hints->flags;
        out.minimum = QSize(hints->min_width, hints->min_height);
        out.maximum = QSize(hints->max_width, hints->max_height);
        out.base = QSize(hints->base_width, hints->base_height);
        out.min_aspect = QSize(hints->min_aspect.x, hints->min_aspect.y);
        out.max_aspect = QSize(hints->max_aspect.x, hints->max_aspect.y);
    }
    if (hints)
        XFree(hints);
    XCloseDisplay(display);
    return out;
}

QRect read_window_rect(quint64 window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QRect();
    QRect rect;
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    Window child = 0;
    // XGetGeometry gives a position relative to the parent, which may be a window manager's frame.
    // Translating the window's own (0, 0) to the root replaces it: a window at (4, 24) in a
    // borderless frame at (100, 50) gives (104, 74).
    if (XGetGeometry(display, Window(window), &root, &x, &y, &width, &height, &border, &depth) &&
        XTranslateCoordinates(display, Window(window), root, 0, 0, &x, &y, &child))
        rect = QRect(x, y, int(width), int(height));
    XCloseDisplay(display);
    return rect;
}

QSize x_screen_size()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QSize();
    const int screen = DefaultScreen(display);
    const QSize size(DisplayWidth(display, screen), DisplayHeight(display, screen));
    XCloseDisplay(display);
    return size;
}

}  // namespace orvane::test
