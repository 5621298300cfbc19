/*
 * Turns mouse events on the window and its children into a resize around a fixed centre. While
 * idle, eventFilter maps the pointer to edges and sets the cursor; a left press in the band calls
 * begin_drag, moves then go to drag_to and a release to end_drag. begin_drag freezes the anchor,
 * start height and limits, and drag_to works from those instead of the previous step, so rounding
 * does not build up.
 */
#include "ui/control/control_resize_watcher.h"

#include "ui/components/window_sizing.h"
#include "ui/control/control_geometry.h"
#include "ui/control/control_settings.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

QSize design_size_of(const QWidget* window)
{
    // A missing property gives an invalid size, which is also empty. The fallback keeps the
    // divisions by the design height away from zero.
    const QSize d = window->property("windowDesignSize").toSize();
    return d.isEmpty() ? kControlPortraitDesignSize : d;
}

QRect available_area(const QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), design_size_of(window));
}

// The native window's frame in physical pixels.
QRect native_pixels(const QWidget* window)
{
    const QWindow* native = window->windowHandle();
    if (!native)
        return QRect();
    const QRect r = native->frameGeometry();
    const double d = native->devicePixelRatio();
    return QRect(qRound(r.x() * d), qRound(r.y() * d), qRound(r.width() * d), qRound(r.height() * d));
}

Qt::CursorShape cursor_for(int edges)
{
    using E = ControlResizeWatcher::Edge;
    // Corners are compared whole before the single bits are tested: Top with Left is 3 and would
    // otherwise match the horizontal case.
    if (edges == (E::Top | E::Left) || edges == (E::Bottom | E::Right))
        return Qt::SizeFDiagCursor;
    if (edges == (E::Top | E::Right) || edges == (E::Bottom | E::Left))
        return Qt::SizeBDiagCursor;
    if (edges & (E::Left | E::Right))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

void watch(QWidget* widget, QObject* watcher)
{
    widget->installEventFilter(watcher);
    // Without tracking, a widget receives moves only while a button is down, and the cursor could
    // not change on hover.
    widget->setAttribute(Qt::WA_MouseTracking, true);
}

}  // namespace

ControlResizeWatcher::ControlResizeWatcher(QWidget* window, std::function<void()> on_begin)
    : QObject(window), window_(window), on_begin_(std::move(on_begin))
{
    watch(window_, this);
    for (QWidget* child : window_->findChildren<QWidget*>())
        watch(child, this);
}

ControlResizeWatcher::~ControlResizeWatcher() = default;

int ControlResizeWatcher::band_width() const
{
    // The band is 7 pixels at the design height and scales with the window: at twice that height
    // it is 14. It does not go below 1.
    return std::max(1, round_half_up(window_->height() * 7.0 / design_size_of(window_).height()));
}

int ControlResizeWatcher::edges_at(const QPoint& p) const
{
    if (!window_->rect().contains(p))
        return 0;
    const int b = band_width();
    int edges = 0;
    if (p.x() < b)
        edges |= Left;
    // With a width of 400 and a band of 7 this covers x from 393 to 399.
    if (p.x() >= window_->width() - b)
        edges |= Right;
    if (p.y() < b)
        edges |= Top;
    if (p.y() >= window_->height() - b)
        edges |= Bottom;
    return edges;
}

bool ControlResizeWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    const QEvent::Type type = event->type();

    // A move or resize that is not ours (the screen changed, the system moved
    // the window) restarts the drag from where the window is now.
    if (watched == window_ && resizing_ && !applying_ && (type == QEvent::Move || type == QEvent::Resize)) {
        // A system move brings no pointer position, so the last one seen becomes the new press
        // point.
        if (window_->geometry() != applied_)
            begin_drag(last_);
        return false;
    }
    // During a drag the pointer may leave the widget; the resize cursor then stays until end_drag.
    if (type == QEvent::Leave && !resizing_ && (watched == hovered_.data() || watched == window_)) {
        release_cursor();
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Screen coordinates, because the watched widget may be a child and the window itself moves
    // during the drag.
    const QPointF pointer = mouse->screenPos();

    // While dragging, all mouse presses, moves and releases are swallowed so that the widgets
    // below do not react. The release of any button ends the drag.
    if (resizing_) {
        if (type == QEvent::MouseMove)
            drag_to(pointer, mouse->buttons());
        else if (type == QEvent::MouseButtonRelease)
            end_drag(pointer);
        return true;
    }

    const int edges = edges_at(window_->mapFromGlobal(pointer.toPoint()));
    if (type == QEvent::MouseMove) {
        if (!edges) {
            release_cursor();
            return false;
        }
        // The cursor goes on the innermost child, since a child's own cursor would hide one set on
        // the window.
        QWidget* target = window_->childAt(window_->mapFromGlobal(pointer.toPoint()));
        if (!target)
            target = window_;
        // Saved only when the target changes; a second move over the same widget would otherwise
        // save the resize cursor as its original.
        if (target != hovered_) {
            release_cursor();
            hovered_ = target;
            saved_cursor_ = target->cursor();
            had_own_cursor_ = target->testAttribute(Qt::WA_SetCursor);
        }
        target->setCursor(cursor_for(edges));
        return true;
    }
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
        // Runs before begin_drag so that any geometry it changes is what gets measured. resizing_
        // is still false here, so such a change does not restart a drag.
        if (on_begin_)
            on_begin_();
        last_ = pointer;
        begin_drag(pointer);
        edges_ = edges;
        qInfo() << "[control-resize] begin pointer=" << pointer << "center=" << anchor_
                << "geometry=" << window_->geometry();
        resizing_ = true;
        return true;
    }
    return false;
}

void ControlResizeWatcher::begin_drag(const QPointF& pointer)
{
    const QRect g = window_->geometry();
    // Halved as integers, just as drag_to does, so an unchanged size gives back the same top left
    // corner.
    anchor_ = g.topLeft() + QPoint(g.width() / 2, g.height() / 2);
    start_height_ = g.height();
    press_ = pointer;
    applied_ = QRect();

    const QSize d = design_size_of(window_);
    aspect_ = double(d.width()) / d.height();
    width_per_height_ = aspect_;

    const QRect a = available_area(window_);
    // Including the window's own frame keeps the room from turning negative when its centre lies
    // off the available area.
    const QRect u = a.united(g);
    const int cx = anchor_.x();
    const int cy = anchor_.y();
    const int orientation = aspect_ > 1 ? Landscape : Portrait;
    minimum_height_ =
        std::min(start_height_, std::min(432, fit_control_window_size(orientation, 1.0, a.size()).height()));
    // Room is twice the distance from the centre to the nearer side, with the width turned into a
    // height. For an area 1080 high from y 0 and a centre at y 400, the sides are 680 and 400
    // away, so the vertical limit is 800. QRect's bottom and right are the last pixel inside,
    // hence the + 1.
    const double room = std::min({2.0 * std::min(u.bottom() - cy + 1, cy - u.top()),
                                  2.0 * std::min(u.right() - cx + 1, cx - u.left()) / aspect_, double(a.height())});
    // The start height stays within both limits, so the window does not jump when the drag begins.
    maximum_height_ = std::max(start_height_, int(std::floor(room)));
}

void ControlResizeWatcher::drag_to(const QPointF& pointer, Qt::MouseButtons buttons)
{
    last_ = pointer;
    QElapsedTimer step;
    step.start();

    double dx = pointer.x() - press_.x();
    double dy = pointer.y() - press_.y();
    if (edges_ & Left)
        dx = -dx;
    else if (!(edges_ & Right))
        dx = 0;
    if (edges_ & Top)
        dy = -dy;
    else if (!(edges_ & Bottom))
        dy = 0;
    const bool horizontal = edges_ & (Left | Right);
    const bool vertical = edges_ & (Top | Bottom);
    const double a = aspect_;
    // Doubled because both sides move around the fixed centre: dragging the top edge up by 10 adds
    // 20 to the height. A corner projects the pointer onto the window's diagonal: with aspect 0.5,
    // dx 10 and dy 20 give 25 * 2 / 1.25 = 40.
    double change = 2 * dy;
    if (horizontal && vertical)
        change = (a * dx + dy) * 2 / (a * a + 1);
    else if (horizontal)
        change = 2 * dx / a;
    const int requested = round_half_up(start_height_ + change);
    const int h = std::max(std::min(requested, maximum_height_), minimum_height_);
    const int w = round_half_up(h * width_per_height_);
    const QPoint top_left = anchor_ - QPoint(w / 2, h / 2);

    // The manual height is kept at the design's scale, as the orientation
    // layout reads it: on a screen whose content is scaled down the window is
    // that much smaller than its design.
    const QSize d = design_size_of(window_);
    // A height of 600 at a content scale of 0.75 is a design height of 800.
    const double design_height = h / fitted_content_scale(window_);
    window_->setProperty("controlManualCanvasHeight",
                         round_half_up(design_height * kControlPortraitCanvasHeight / d.height()));

    applying_ = true;
    applied_ = QRect(top_left, QSize(w, h));
    window_->setGeometry(applied_);
    applying_ = false;

    const QWindow* native = window_->windowHandle();
    qInfo() << "[control-resize] move pointer=" << pointer << "center=" << anchor_ << "requested_height=" << requested
            << "buttons=" << buttons << "geometry=" << window_->geometry() << "native_pixels=" << native_pixels(window_)
            << "dpr=" << (native ? native->devicePixelRatio() : window_->devicePixelRatioF())
            << "apply_us=" << step.nsecsElapsed() / 1000;
}

void ControlResizeWatcher::end_drag(const QPointF& pointer)
{
    // A press released without a move stores the property as it stood, or 0 if it was never set.
    store_portrait_canvas_height(window_->property("controlManualCanvasHeight").toInt());
    qInfo() << "[control-resize] end pointer=" << pointer << "geometry=" << window_->geometry();
    resizing_ = false;
    release_cursor();
}

void ControlResizeWatcher::release_cursor()
{
    // The pointer is null when nothing is hovered or the widget has been destroyed. unsetCursor
    // lets a widget without its own cursor inherit its parent's again.
    if (hovered_) {
        if (had_own_cursor_)
            hovered_->setCursor(saved_cursor_);
        else
            hovered_->unsetCursor();
    }
    hovered_ = nullptr;
}

}  // namespace orvane::ui
