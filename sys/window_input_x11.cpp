#include "sys/window_input.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shapeconst.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace orvane::sys {

namespace {

Display* g_display = nullptr;
int g_x_error = 0;

// The handler is the process's: errors of other connections are not ours.
int note_x_error(Display* display, XErrorEvent* event)
{
    if (display == g_display)
        g_x_error = event->error_code;
    return 0;
}

// One connection for the process, opened on first use.
Display* display()
{
    static Display* shared = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (qgetenv("DISPLAY").isEmpty())
            return;
        Display* d = XOpenDisplay(nullptr);
        int event_base = 0;
        int error_base = 0;
        if (d && !XFixesQueryExtension(d, &event_base, &error_base)) {
            XCloseDisplay(d);
            d = nullptr;
        }
        if (d) {
            int major = 0;
            int minor = 0;
            XFixesQueryVersion(d, &major, &minor);
        }
        shared = d;
        g_display = d;
    });
    return shared;
}

}  // namespace

bool pass_pointer_through(quint64 native_window, void* owner_connection)
{
    Display* d = display();
    if (!d || !native_window)
        return false;
    if (auto* owner = static_cast<xcb_connection_t*>(owner_connection)) {
        // A round trip on the owner's connection: its requests so far (the
        // window's creation among them) are done at the server.
        free(xcb_get_input_focus_reply(owner, xcb_get_input_focus(owner), nullptr));
    }
    const auto previous = XSetErrorHandler(note_x_error);
    g_x_error = 0;
    const XserverRegion empty = XFixesCreateRegion(d, nullptr, 0);
    XFixesSetWindowShapeRegion(d, Window(native_window), ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(d, empty);
    // Done at the server before the window's own client maps it.
    XSync(d, False);
    XSetErrorHandler(previous);
    return g_x_error == 0;
}

}  // namespace orvane::sys
