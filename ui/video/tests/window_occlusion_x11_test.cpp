// What of a real Qt window is seen under Xvfb, with raw Xlib windows of
// "another program" over it: opaque, translucent by _NET_WM_WINDOW_OPACITY,
// and shaped with XShape.
#include "ui/video/window_occlusion.h"

#include "tests/support/wait.h"
#include "ui/components/window_frame.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Xlib's macros (None, Bool, Status, ...) after everything else.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace orvane;
using test::wait_until;

namespace {

// A display connection of its own: its windows are another program's.
class Foreign {
public:
    Foreign() : display_(XOpenDisplay(nullptr)) {}
    ~Foreign()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    Window create(const QRect& r)
    {
        const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), r.x(), r.y(), r.width(),
                                             r.height(), 0, 0, 0x336699);
        XMapRaised(display_, w);
        XSync(display_, False);
        return w;
    }
    void set_opacity(Window w, unsigned long opacity)
    {
        const Atom atom = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
        XChangeProperty(display_, w, atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&opacity), 1);
        XSync(display_, False);
    }
    void shape(Window w, const QRect& r)
    {
        XRectangle rect{short(r.x()), short(r.y()), (unsigned short)r.width(), (unsigned short)r.height()};
        XShapeCombineRectangles(display_, w, ShapeBounding, 0, 0, &rect, 1, ShapeSet, Unsorted);
        XSync(display_, False);
    }
    void destroy(Window w)
    {
        XDestroyWindow(display_, w);
        XSync(display_, False);
    }

private:
    Display* display_;
};

}  // namespace

TEST(WindowOcclusionX11, ForeignWindowsCoverByOpacityAndShape)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Foreign foreign;
    ASSERT_TRUE(foreign.display());

    QWidget window(nullptr, Qt::FramelessWindowHint);
    ui::set_window_background(&window, Qt::white);
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRegion whole(100, 100, 400, 300);
    ASSERT_TRUE(wait_until([&] { return ui::visible_window_region(&window) == whole; }))
        << ui::visible_window_region(&window).boundingRect().x();

    // An opaque window over all of it.
    const Window cover = foreign.create(QRect(50, 50, 600, 500));
    EXPECT_TRUE(wait_until([&] { return ui::visible_window_region(&window).isEmpty(); }));
    // Translucent by a hair: seen through; fully opaque again: covers.
    foreign.set_opacity(cover, 0xfffffffeUL);
    EXPECT_EQ(ui::visible_window_region(&window), whole);
    foreign.set_opacity(cover, 0xffffffffUL);
    EXPECT_TRUE(ui::visible_window_region(&window).isEmpty());
    foreign.destroy(cover);
    EXPECT_EQ(ui::visible_window_region(&window), whole);

    // Shaped to its left half: covers that only.
    const Window shaped = foreign.create(QRect(100, 100, 400, 300));
    foreign.shape(shaped, QRect(0, 0, 200, 300));
    EXPECT_EQ(ui::visible_window_region(&window), QRegion(300, 100, 200, 300));
    foreign.destroy(shaped);

    // A window partly over it.
    const Window corner = foreign.create(QRect(400, 300, 300, 300));
    EXPECT_EQ(ui::visible_window_region(&window), whole - QRegion(400, 300, 100, 100));
    XUnmapWindow(foreign.display(), corner);
    XSync(foreign.display(), False);
    EXPECT_EQ(ui::visible_window_region(&window), whole);
    foreign.destroy(corner);

    // Own window partly off the screen (2560 x 1440).
    window.move(2400, 100);
    ASSERT_TRUE(wait_until([&] { return ui::visible_window_region(&window) == QRegion(2400, 100, 160, 300); }))
        << ui::visible_window_region(&window).boundingRect().x();
    window.hide();
    EXPECT_TRUE(ui::visible_window_region(&window).isEmpty());
}
