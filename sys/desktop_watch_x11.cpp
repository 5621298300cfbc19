#include "sys/desktop_watch.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace orvane::sys {

namespace {

// Queries about windows that may vanish meanwhile fail quietly: Xlib's
// default error handler would end the process. Swapped in around each one.
bool g_x_error = false;

int note_x_error(Display*, XErrorEvent*)
{
    g_x_error = true;
    return 0;
}

struct ErrorGuard {
    ErrorGuard() : previous(XSetErrorHandler(note_x_error)) { g_x_error = false; }
    ~ErrorGuard() { XSetErrorHandler(previous); }
    int (*previous)(Display*, XErrorEvent*);
};

}  // namespace

struct DesktopWatch::X11 {
    Display* display = nullptr;
    Window root = 0;
    Atom compositor = 0;  // _NET_WM_CM_S<screen>
    Atom manager = 0;     // WM_S<screen>
    Atom wm_check = 0;    // _NET_SUPPORTING_WM_CHECK
    int fixes_event_base = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    ~X11()
    {
        notifier.reset();
        if (display)
            XCloseDisplay(display);
    }

    bool compositor_owned() const { return XGetSelectionOwner(display, compositor) != None; }

    // The window named by `property` on `window`, or 0.
    Window window_property(Window window, Atom property) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        ErrorGuard guard;
        const int status = XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                                              &count, &after, &data);
        Window found = 0;
        if (status == Success && !g_x_error && type == XA_WINDOW && format == 32 && count == 1 && data)
            found = Window(reinterpret_cast<unsigned long*>(data)[0]);
        if (data)
            XFree(data);
        return found;
    }
};

DesktopWatch::DesktopWatch(std::unique_ptr<X11> x11) : x11_(std::move(x11))
{
    composited_ = x11_->compositor_owned();
    x11_->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(x11_->display), QSocketNotifier::Read);
    connect(x11_->notifier.get(), &QSocketNotifier::activated, this, [this] { read_events(); });
    // The owner query may have read an event into Xlib's queue already.
    read_events();
}

DesktopWatch::~DesktopWatch() = default;

std::unique_ptr<DesktopWatch> DesktopWatch::open_x11()
{
    if (qgetenv("DISPLAY").isEmpty())
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    auto x11 = std::make_unique<X11>();
    x11->display = display;
    int error_base = 0;
    if (!XFixesQueryExtension(display, &x11->fixes_event_base, &error_base))
        return nullptr;
    int major = 0;
    int minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    const int screen = DefaultScreen(display);
    x11->root = RootWindow(display, screen);
    x11->compositor = XInternAtom(display, QByteArray("_NET_WM_CM_S" + QByteArray::number(screen)).constData(), False);
    x11->manager = XInternAtom(display, QByteArray("WM_S" + QByteArray::number(screen)).constData(), False);
    x11->wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    XFixesSelectSelectionInput(display, x11->root, x11->compositor,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    return std::unique_ptr<DesktopWatch>(new DesktopWatch(std::move(x11)));
}

void DesktopWatch::set_composited_handler(std::function<void(bool)> handler)
{
    handler_ = std::move(handler);
}

bool DesktopWatch::window_manager()
{
    Display* display = x11_->display;
    bool running = XGetSelectionOwner(display, x11_->manager) != None;
    if (!running) {
        // An EWMH manager's check window names itself.
        const Window check = x11_->window_property(x11_->root, x11_->wm_check);
        running = check && x11_->window_property(check, x11_->wm_check) == check;
    }
    // Those round trips may have queued selection events; read them from the
    // event loop, not inside this call.
    if (XPending(display))
        QMetaObject::invokeMethod(this, [this] { read_events(); }, Qt::QueuedConnection);
    return running;
}

void DesktopWatch::read_events()
{
    Display* display = x11_->display;
    bool changed = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == x11_->fixes_event_base + XFixesSelectionNotify)
            changed = true;
    }
    if (!changed)
        return;
    // The event tells what happened to the selection; its owner now is what
    // counts (several events may have come in one read).
    const bool composited = x11_->compositor_owned();
    if (XPending(display))
        QMetaObject::invokeMethod(this, [this] { read_events(); }, Qt::QueuedConnection);
    if (composited == composited_)
        return;
    composited_ = composited;
    if (handler_)
        handler_(composited);
}

}  // namespace orvane::sys
