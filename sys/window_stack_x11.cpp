/*
 * Answers questions about the X11 window stack by asking the server anew on each call, and
 * restacks windows on request; only the atoms and the result of the shape query are kept. The
 * private helpers put their requests between trap_errors and end_trap, and the public methods
 * build on them. Many answers depend on client_of, which finds the program's window inside a
 * window manager's frame. The error flag and the saved handler are single slots, so traps must not
 * nest and calls must come from one thread.
 */
#include "sys/window_stack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <mutex>

namespace orvane::sys {

namespace {

// Xlib reports protocol errors through a process-wide handler that exits by
// default; queries on windows that vanish meanwhile must fail quietly. The
// handler is swapped in around each query only.
bool g_x_error = false;

int note_x_error(Display*, XErrorEvent*)
{
    g_x_error = true;
    return 0;
}

// A Handle is an X window id and is cast to Window and back. It may outlive its window; the
// trapped request then fails and the query answers false or 0.
class X11WindowStack : public WindowStack {
public:
    explicit X11WindowStack(Display* display) : display_(display), root_(DefaultRootWindow(display))
    {
        int error_base = 0;
        shape_ = XShapeQueryExtension(display_, &shape_event_, &error_base);
        // Passing False creates atoms that do not exist yet, so the properties can be asked for
        // even when no window manager has ever used them.
        opacity_ = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
        state_ = XInternAtom(display_, "_NET_WM_STATE", False);
        hidden_ = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
        wm_state_ = XInternAtom(display_, "WM_STATE", False);
        frame_extents_ = XInternAtom(display_, "_GTK_FRAME_EXTENTS", False);
        above_ = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
        restack_ = XInternAtom(display_, "_NET_RESTACK_WINDOW", False);
    }

    // Climbs from parent to parent until the parent is the root: for a framed client the first
    // step reaches the frame, the second finds the root above it and returns the frame.
    Handle top_level_of(Handle window) override
    {
        Window w = Window(window);
        // The tree can change between requests, so the climb is limited to 64 steps.
        for (int depth = 0; w && depth < 64; ++depth) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!query_tree(w, &root, &parent, &children, &count))
                return 0;
            // The children are not needed here, but Xlib allocates the list with every reply.
            if (children)
                XFree(children);
            if (parent == root_)
                return w;
            // Only the root has no parent, so asking for the root itself gives 0.
            if (!parent)
                return 0;
            w = parent;
        }
        return 0;
    }

    bool top_down(QVector<Handle>& windows) override
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!query_tree(root_, &root, &parent, &children, &count))
            return false;
        // Cleared only after the query succeeded, so a failure leaves the caller's list as it was.
        windows.clear();
        windows.reserve(int(count));
        // Bottom-most first in the reply.
        for (unsigned i = count; i > 0; --i)
            windows.append(children[i - 1]);
        if (children)
            XFree(children);
        return true;
    }

    bool rect(Handle window, QRect& out) override
    {
        XWindowAttributes a;
        if (!attributes(window, &a))
            return false;
        // Top-level windows sit on the root, so their position is already
        // in screen coordinates; others are translated.
        int x = a.x;
        int y = a.y;
        Window child = 0;
        if (!XTranslateCoordinates(display_, Window(window), root_, 0, 0, &x, &y, &child))
            return false;
        // The translated point is the origin inside the border, while the result includes the
        // border: with x = 100, width 300 and a border of 2, the rectangle starts at 98 and is 304
        // wide.
        out = QRect(x - a.border_width, y - a.border_width, a.width + 2 * a.border_width,
                    a.height + 2 * a.border_width);
        return true;
    }

    bool shown(Handle window) override
    {
        XWindowAttributes a;
        // IsViewable also requires every ancestor to be mapped, which a plain mapped state would
        // not tell.
        if (!attributes(window, &a) || a.map_state != IsViewable)
            return false;
        const Handle client = client_of(window);
        if (!client)
            return true;  // an unmanaged window (a popup) has no such state
        // A client without the state property still gives known = true, as the request itself
        // succeeds, and so counts as shown. Known stays false when the request failed, for example
        // because the window has gone.
        bool known = false;
        const bool hidden = has_state(client, hidden_, &known);
        return known && !hidden;
    }

    Handle client_of(Handle window) override
    {
        // WM_STATE is put on client windows by the window manager, so a window that has it is the
        // client itself.
        if (has_property(window, wm_state_))
            return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!query_tree(Window(window), &root, &parent, &children, &count))
            return 0;
        Handle found = 0;
        // Children come bottom-most first, so counting down finds the topmost match. Only direct
        // children are looked at, not deeper levels.
        for (unsigned i = count; i > 0 && !found; --i) {
            if (has_property(children[i - 1], wm_state_))
                found = children[i - 1];
        }
        if (children)
            XFree(children);
        // Without a window manager nothing carries WM_STATE: the top-level
        // window is the program's own.
        return found ? found : window;
    }

    // The mere presence of the opacity property counts, even at full opacity; layered_fully_opaque
    // tells that case apart.
    bool layered(Handle window) override
    {
        unsigned long opacity = 0;
        return read_opacity(window, &opacity) || argb(window);
    }

    bool layered_fully_opaque(Handle window) override
    {
        // With per-pixel alpha single pixels may let the background through whatever the
        // window-wide opacity says.
        if (argb(window))
            return false;
        unsigned long opacity = 0;
        // 0xffffffff stands for 100 %, so 0x80000000, about half, gives false, as does a missing
        // property.
        return read_opacity(window, &opacity) && opacity == 0xffffffffUL;
    }

    bool window_region(Handle window, QRegion& out) override
    {
        if (!shape_)
            return false;
        Bool bounding_shaped = False;
        Bool clip_shaped = False;
        int bx, by, cx, cy;
        unsigned bw, bh, cw, ch;
        trap_errors();
        const Status status = XShapeQueryExtents(display_, Window(window), &bounding_shaped, &bx, &by, &bw, &bh,
                                                 &clip_shaped, &cx, &cy, &cw, &ch);
        // end_trap comes first so that it runs in every case and restores the handler. A window
        // without a shape of its own gives false, and its plain rectangle applies.
        if (!end_trap() || !status || !bounding_shaped)
            return false;
        int count = 0;
        int ordering = 0;
        trap_errors();
        XRectangle* rects = XShapeGetRectangles(display_, Window(window), ShapeBounding, &count, &ordering);
        if (!end_trap()) {
            if (rects)
                XFree(rects);
            return false;
        }
        // Bounding shapes are relative to the window's origin inside its
        // border; the rectangle starts at the border's outer edge.
        XWindowAttributes a;
        // With a border of 2, a shape rectangle at 0,0 lands at 2,2 of the outer rectangle. If the
        // window vanished meanwhile, 0 is used.
        const int border = attributes(window, &a) ? a.border_width : 0;
        QRegion region;
        for (int i = 0; i < count; ++i)
            region += QRect(rects[i].x + border, rects[i].y + border, rects[i].width, rects[i].height);
        if (rects)
            XFree(rects);
        // A shape without rectangles still returns true, with an empty region: that window covers
        // nothing, unlike one that has no shape.
        out = region;
        return true;
    }

    bool frame_bounds(Handle window, QRect& out) override
    {
        QRect r;
        if (!rect(window, r))
            return false;
        // Client-side decorations declare their invisible shadow margins.
        unsigned long extents[4] = {0, 0, 0, 0};
        const Handle client = client_of(window);
        // The property lists left, right, top, bottom, while adjust takes left, top, right,
        // bottom, hence the order 0, 2, 1, 3. Margins of 10, 10, 8, 12 turn 220x120 at 0,0 into
        // 200x100 at 10,8.
        if (client && read_cardinals(client, frame_extents_, extents, 4))
            r.adjust(int(extents[0]), int(extents[2]), -int(extents[1]), -int(extents[3]));
        out = r;
        return true;
    }

    bool topmost(Handle window) override
    {
        const Handle client = client_of(window);
        bool known = false;
        // A failed request also gives false here, since has_state finds nothing then.
        return client && has_state(client, above_, &known);
    }

    bool place_above(Handle window, Handle sibling) override
    {
        Window base = Window(sibling);
        int mode = Above;
        if (!base) {
            // The top of the windows that are not topmost: right below the
            // lowest topmost one, else the very top.
            QVector<Handle> windows;
            if (!top_down(windows))
                return false;
            // The list runs from the top down and each match replaces the last, so base ends as
            // the lowest topmost window. With topmost A and B above ordinary C, base is B and the
            // window goes between B and C. The window itself is skipped because it cannot be its
            // own sibling.
            for (const Handle w : windows) {
                if (w != window && topmost(w))
                    base = Window(w);
            }
            if (base)
                mode = Below;
        }
        const Handle client = client_of(window);
        if (client && client != window) {
            // Framed by a window manager, which stacks its frames: ask it.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = Window(client);
            event.xclient.message_type = restack_;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // a pager's request, carried out as asked
            // The window manager knows windows by their clients, not its frames, so the sibling is
            // translated too.
            event.xclient.data.l[1] = long(base ? Window(client_of(base)) : None);
            event.xclient.data.l[2] = mode;
            trap_errors();
            // Sent to the root with the substructure masks, which is where a window manager
            // listens for such requests.
            XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            // True means that sending raised no error; the window manager acts on the message
            // later and no answer is awaited.
            return end_trap();
        }
        XWindowChanges changes{};
        changes.sibling = base;
        changes.stack_mode = mode;
        trap_errors();
        // A sibling is only valid together with a stack mode. Without one, the mode Above alone
        // raises the window to the very top.
        XConfigureWindow(display_, Window(window), base ? (CWSibling | CWStackMode) : CWStackMode, &changes);
        return end_trap();
    }

private:
    void trap_errors()
    {
        // Lets errors of earlier requests reach the previous handler first, so they are not blamed
        // on the trapped one.
        XSync(display_, False);
        g_x_error = false;
        previous_handler_ = XSetErrorHandler(note_x_error);
    }
    // True when no error arrived since trap_errors.
    bool end_trap()
    {
        // Requests are sent without waiting, so their errors may still be on the way; the sync
        // brings them in while note_x_error is installed.
        XSync(display_, False);
        XSetErrorHandler(previous_handler_);
        return !g_x_error;
    }

    bool query_tree(Window w, Window* root, Window* parent, Window** children, unsigned* count)
    {
        trap_errors();
        const Status ok = XQueryTree(display_, w, root, parent, children, count);
        const bool clean = end_trap();
        // Frees a list that came along with an error, so callers own the children only when this
        // returns true.
        if (ok && !clean && *children) {
            XFree(*children);
            *children = nullptr;
        }
        return ok && clean;
    }

    bool attributes(Handle window, XWindowAttributes* a)
    {
        trap_errors();
        const Status ok = XGetWindowAttributes(display_, Window(window), a);
        // end_trap stands on the left of && because a failed status would otherwise skip it and
        // leave note_x_error installed.
        return end_trap() && ok;
    }

    bool argb(Handle window)
    {
        XWindowAttributes a;
        if (!attributes(window, &a) || !a.visual)
            return false;
        return visual_has_alpha(a);
    }

    // A 32-bit visual whose colour masks leave bits for alpha.
    static bool visual_has_alpha(const XWindowAttributes& a)
    {
        if (a.depth != 32)
            return false;
        // Masks of 0xff0000, 0xff00 and 0xff combine to 0x00ffffff, which leaves the top eight
        // bits for alpha. A visual using those bits for colour has none.
        const unsigned long colour = a.visual->red_mask | a.visual->green_mask | a.visual->blue_mask;
        return (colour & 0xff000000UL) == 0;
    }

    bool has_property(Handle window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        trap_errors();
        // Asks for a length of 0, as only the type matters: None means that the window lacks the
        // property.
        const int status = XGetWindowProperty(display_, Window(window), property, 0, 0, False, AnyPropertyType,
                                              &type, &format, &items, &after, &data);
        const bool clean = end_trap();
        if (data)
            XFree(data);
        return clean && status == Success && type != None;
    }

    // Succeeds only if the property holds exactly the wanted number of 32-bit cardinals; otherwise
    // values is left as it was.
    bool read_cardinals(Handle window, Atom property, unsigned long* values, int wanted)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        trap_errors();
        const int status = XGetWindowProperty(display_, Window(window), property, 0, wanted, False, XA_CARDINAL,
                                              &type, &format, &items, &after, &data);
        const bool clean = end_trap();
        const bool ok = clean && status == Success && type == XA_CARDINAL && format == 32 &&
                        items == static_cast<unsigned long>(wanted) && data;
        if (ok) {
            // Format 32 data comes as longs.
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            // A long has 64 bits on many systems and the value may come sign-extended; the mask
            // makes full opacity compare equal to 0xffffffff.
            for (int i = 0; i < wanted; ++i)
                values[i] = longs[i] & 0xffffffffUL;
        }
        if (data)
            XFree(data);
        return ok;
    }

    // The opacity on the window or, under a frame, on its client.
    bool read_opacity(Handle window, unsigned long* opacity)
    {
        if (read_cardinals(window, opacity_, opacity, 1))
            return true;
        const Handle client = client_of(window);
        // Skips the second request when the client is the window already asked.
        return client && client != window && read_cardinals(client, opacity_, opacity, 1);
    }

    // Sets known to whether the request worked, so a caller can tell an absent state from a window
    // that could not be asked.
    bool has_state(Handle window, Atom wanted, bool* known)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        trap_errors();
        // Reads at most 64 states; one beyond that would not be found.
        const int status = XGetWindowProperty(display_, Window(window), state_, 0, 64, False, XA_ATOM, &type,
                                              &format, &items, &after, &data);
        const bool clean = end_trap();
        *known = clean && status == Success;
        bool found = false;
        if (*known && type == XA_ATOM && format == 32 && data) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < items; ++i)
                found = found || atoms[i] == wanted;
        }
        if (data)
            XFree(data);
        return found;
    }

    Display* display_;
    Window root_;
    bool shape_ = false;
    int shape_event_ = 0;
    Atom opacity_;
    Atom state_;
    Atom hidden_;
    Atom wm_state_;
    Atom frame_extents_;
    Atom above_;
    Atom restack_;
    XErrorHandler previous_handler_ = nullptr;
};

}  // namespace

WindowStack* x11_window_stack()
{
    static std::once_flag once;
    static X11WindowStack* stack = nullptr;
    // Runs once even if the display cannot be opened, so a failure leaves null for the rest of the
    // process. The object is never deleted, and callers must not delete it.
    std::call_once(once, [] {
        if (Display* display = XOpenDisplay(nullptr))
            stack = new X11WindowStack(display);
    });
    return stack;
}

}  // namespace orvane::sys
