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
