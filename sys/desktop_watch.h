#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace orvane::sys {

// What the desktop does for the program's windows beyond drawing them: does
// a compositing manager blend translucent windows with what lies below, and
// does a window manager run (one that can minimise a window)?
//
// The X11 watch asks the display named by DISPLAY over a connection of its
// own. A compositing manager owns the selection _NET_WM_CM_S<screen> of the
// screen it composes; the watch follows that selection's owner through
// XFixes selection events, so a compositor that starts or stops is noticed
// from the event loop of the thread that made the watch. A window manager
// owns WM_S<screen>, or names its check window through
// _NET_SUPPORTING_WM_CHECK on the root window.
class DesktopWatch : public QObject {
public:
    ~DesktopWatch() override;

    // A watch of the X display named by DISPLAY; none when no display can be
    // opened or the server lacks XFixes.
    static std::unique_ptr<DesktopWatch> open_x11();

    // A compositing manager runs on the screen.
    bool composited() const { return composited_; }
    // Called on the watch's thread with the new state each time it changes.
    void set_composited_handler(std::function<void(bool)> handler);

    // A window manager runs on the screen (asked of the server on each call).
    bool window_manager();

private:
    struct X11;
    explicit DesktopWatch(std::unique_ptr<X11> x11);
    void read_events();

    std::unique_ptr<X11> x11_;
    bool composited_ = false;
    std::function<void(bool)> handler_;
};

}  // namespace orvane::sys
