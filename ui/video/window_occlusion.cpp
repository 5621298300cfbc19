/*
 * Works out which part of a window can be seen, in device pixels. visible_window_region starts
 * from the window's own shape clipped to the monitors, then walks the stack from the top down to
 * the window itself and subtracts the shape of each cover that is shown and opaque.
 * window_shape_region supplies those shapes: a region the stack reports, else the mask or corner
 * clip of an own window, else the frame of a foreign one. A cover whose rectangle or frame cannot
 * be read hides nothing.
 */
#include "ui/video/window_occlusion.h"

#include "app/application/host_window.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <qpa/qplatformscreen.h>

namespace orvane::ui {

namespace {

using Handle = sys::WindowStack::Handle;

// QWidget::find knows only widgets of this process, so null marks a foreign window.
QWidget* own_widget(Handle handle)
{
    return handle ? QWidget::find(WId(handle)) : nullptr;
}

// A layered window of this program covers only when nothing of it blends.
bool own_window_opaque(const QWidget* widget)
{
    return widget->windowOpacity() == 1.0 && widget->autoFillBackground() &&
           widget->palette().color(QPalette::Window).alpha() == 255;
}

// The rounded shape a corner clip gives the window rectangle `r`.
QRegion clipped_shape(const QRect& r, double radius, double inset)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(inset, inset, -inset, -inset), radius, radius, Qt::AbsoluteSize);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill);
}

// This program's own windows only: where they are and whether they are
// shown; it cannot see how windows stack, so nothing covers.
class OwnWindowStack : public sys::WindowStack {
public:
    Handle top_level_of(Handle window) override
    {
        QWidget* w = own_widget(window);
        // Child widgets and foreign handles give 0, which visible_window_region takes as not
        // visible.
        return w && w->isWindow() ? window : 0;
    }
    bool top_down(QVector<Handle>&) override { return false; }
    bool rect(Handle window, QRect& out) override
    {
        QWidget* w = own_widget(window);
        QWindow* native = w ? w->windowHandle() : nullptr;
        if (!native)
            return false;
        const qreal ratio = native->devicePixelRatio();
        const QRect g = native->frameGeometry();
        const QScreen* screen = native->screen();
        // Logical positions map to device pixels through the screen's origin.
        const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
        const QPoint native_origin = screen && screen->handle() ? screen->handle()->geometry().topLeft() : QPoint();
        // Only the offset within the screen is scaled. With a logical origin of (1280, 0), a
        // native one of (1920, 0) and ratio 1.5, a window at (1380, 100) lands at (1920 + 150,
        // 150) = (2070, 150).
        out = QRect(native_origin + (g.topLeft() - origin) * ratio, g.size() * ratio);
        return true;
    }
    bool shown(Handle window) override
    {
        QWidget* w = own_widget(window);
        return w && w->isVisible() && !w->isMinimized();
    }
    Handle client_of(Handle window) override { return window; }
    bool layered(Handle) override { return false; }
    bool layered_fully_opaque(Handle) override { return false; }
    bool window_region(Handle, QRegion&) override { return false; }
    bool frame_bounds(Handle, QRect&) override { return false; }
};

}  // namespace

sys::WindowStack& desktop_window_stack()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Without an X11 stack the own-window stack below steps in, which reports no covers.
        if (sys::WindowStack* x11 = sys::x11_window_stack())
            return *x11;
    }
    static OwnWindowStack own;
    return own;
}

QRegion monitor_region()
{
    QRegion region;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Platform geometry is in device pixels, the unit of the window rectangles; QScreen's own
        // geometry would be logical.
        if (QPlatformScreen* platform = screen->handle())
            region += platform->geometry();
    }
    return region;
}

QRegion window_shape_region(sys::WindowStack& stack, Handle window)
{
    QRect r;
    if (!window || !stack.rect(window, r))
        return QRegion();
    QRegion own_region;
    // A region from the stack is relative to the window and goes before any mask or corner clip.
    if (stack.window_region(window, own_region))
        return own_region.translated(r.topLeft());
    if (QWidget* widget = own_widget(stack.client_of(window))) {
        const double ratio = widget->devicePixelRatioF();
        QWidget* clip = widget->findChild<QWidget*>(QStringLiteral("windowCornerClip"), Qt::FindDirectChildrenOnly);
        // A mask that is the clip's own cut is the clip's exact shape, which
        // the mask's logical pixels only approximate.
        const bool clip_mask = clip && clip->property("orvaneClipShapesWindow").toBool();
        const QRegion mask = widget->mask();
        if (!mask.isEmpty() && !clip_mask) {
            QRegion scaled;
            for (const QRect& part : mask) {
                scaled += QRect(qRound(part.left() * ratio), qRound(part.top() * ratio), qRound(part.width() * ratio),
                                qRound(part.height() * ratio));
            }
            return scaled.translated(r.topLeft());
        }
        if (clip) {
            // Radius and inset are logical, while r is in device pixels, so both are scaled first:
            // a radius of 10 at ratio 1.5 gives 15.
            const double radius = clip->property("orvaneClipRadius").toDouble() * ratio;
            const double inset = clip->property("orvaneClipInset").toDouble() * ratio;
            return clipped_shape(r, radius, inset);
        }
        return QRegion(r);
    }
    QRect frame;
    if (!stack.frame_bounds(window, frame))
        return QRegion();
    return QRegion(frame);
}

QRegion visible_window_region(QWidget* widget, sys::WindowStack& stack, const QRegion& monitors)
{
    if (!widget)
        return QRegion();
    QWidget* window = host_window(widget);
    // internalWinId is 0 until a native window exists, and unlike winId it does not create one.
    if (!window || !window->isVisible() || window->isMinimized() || !window->internalWinId())
        return QRegion();
    const Handle own = stack.top_level_of(Handle(window->internalWinId()));
    if (!own || !stack.shown(own))
        return QRegion();

    QRegion visible = window_shape_region(stack, own) & monitors;
    QVector<Handle> windows;
    // When the order cannot be read, nothing is known to cover and the whole clipped shape counts
    // as visible.
    if (visible.isEmpty() || !stack.top_down(windows))
        return visible;
    for (Handle above : windows) {
        // Windows from the own one on lie below it and cannot cover; an empty remainder cannot
        // shrink further.
        if (above == own || visible.isEmpty())
            break;
        QRect r;
        // Compares with what is still visible, so covers that lie wholly behind earlier ones need
        // no further queries.
        if (!stack.rect(above, r) || !visible.intersects(r))
            continue;
        if (!stack.shown(above))
            continue;
        if (stack.layered(above)) {
            QWidget* mine = own_widget(stack.client_of(above));
            const bool opaque = mine ? own_window_opaque(mine) : stack.layered_fully_opaque(above);
            if (!opaque)
                continue;
        }
        visible -= window_shape_region(stack, above);
    }
    return visible;
}

QRegion visible_window_region(QWidget* widget)
{
    return visible_window_region(widget, desktop_window_stack(), monitor_region());
}

}  // namespace orvane::ui
