/*
 * Floats a scroll handle over its parent's right edge and keeps it in step with a slider. Slider
 * signals and the parent's resize, show and layout events, seen through an event filter, drive
 * placement and visibility. Handle geometry is computed afresh from the slider whenever it is
 * needed, so painting, hit tests and dragging agree. A left press on the handle starts a drag that
 * sets the slider; other presses are sent on to the widget underneath, which also gets the rest of
 * that press. Opacity changes through the fade animation, apart from the reset when the range
 * vanishes.
 */
#include "ui/components/scroll_rail.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/ease_curve.h"

#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace orvane::ui::components {

namespace {

constexpr int kHideDelayMs = 1100;
constexpr int kFadeMs = 220;

}  // namespace

ScrollRail::ScrollRail(QAbstractSlider* slider, QWidget* parent) : QWidget(parent), slider_(slider)
{
    setAttribute(Qt::WA_MouseTracking);
    hide_timer_.setSingleShot(true);
    hide_timer_.setInterval(kHideDelayMs);
    fade_.setDuration(kFadeMs);
    fade_.setEasingCurve(ease_curve());

    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toReal();
        update();
    });
    connect(&hide_timer_, &QTimer::timeout, this, [this] {
        // Under the pointer the rail stays visible; leaveEvent starts the fade later, as the timer
        // has run out by then.
        if (!hovered_)
            fade_to(0);
    });
    if (slider) {
        connect(slider, &QAbstractSlider::rangeChanged, this, &ScrollRail::relayout);
        connect(slider, &QAbstractSlider::valueChanged, this, [this] {
            update();
            reveal();
        });
    }
    if (parent)
        parent->installEventFilter(this);
    relayout();
}

ScrollRail::~ScrollRail() = default;

// `slider_` turns null by itself when the slider is destroyed, and the rail then behaves as if
// there were nothing to scroll.
bool ScrollRail::has_range() const
{
    return slider_ && slider_->maximum() != slider_->minimum();
}

void ScrollRail::relayout()
{
    QWidget* area = parentWidget();
    if (!area)
        return;
    const double inset = scale_design_px(4);
    const double width = scale_design_px(6);
    const double margin = scale_design_px(8);
    // At a scale of 1, a parent of 200 by 300 gives a track at x 190, y 8, 6 wide and 284 high.
    const QRectF exact(area->width() - inset - width, margin, width, area->height() - 2 * margin);
    track_ = place_fractional(*this, exact);

    // Everything transient is reset, so the rail comes back transparent and idle. The drag has to
    // end here as well, or a hidden rail would keep the mouse grabbed.
    if (!has_range()) {
        hide_timer_.stop();
        fade_.stop();
        opacity_ = 0;
        hovered_ = false;
        handle_hovered_ = false;
        end_drag();
        hide();
        return;
    }
    show();
    raise();
    update();
}

// The parent's height serves as the page. With a track of 284, a page of 300 and a range of 900
// from 0, the handle is 284 * 300 / 1200 = 71 long; at value 300 it sits (284 - 71) * 300 / 900 =
// 71 below the track's top. A long range would shrink it too far to grab, hence the minimum
// length.
QRectF ScrollRail::handle_rect() const
{
    if (!has_range() || !parentWidget())
        return QRectF();
    const double min = slider_->minimum();
    // Widened before subtracting, because the difference of two ints can overflow.
    const double range = double(slider_->maximum()) - min;
    const double page = parentWidget()->height();
    const int natural = qRound(track_.height() * page / (range + page));
    const double length = std::max(double(natural), scale_design_px(28));
    const int offset = qRound((track_.height() - length) * (slider_->value() - min) / range);
    return QRectF(track_.left(), track_.top() + offset, track_.width(), length);
}

void ScrollRail::fade_to(double target)
{
    // Scrolling calls this on every step; restarting a fade already heading for `target` would
    // keep delaying its end.
    if (fade_.state() == QAbstractAnimation::Running && fade_.endValue().toReal() == target)
        return;
    fade_.stop();
    if (opacity_ == target)
        return;
    // Starting from the current opacity lets a fade reverse halfway without a jump.
    fade_.setStartValue(opacity_);
    fade_.setEndValue(target);
    fade_.start();
}

void ScrollRail::reveal()
{
    if (!has_range())
        return;
    fade_to(1);
    hide_timer_.start();
}

bool ScrollRail::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
            relayout();
            break;
        default:
            break;
        }
    }
    // The filter only observes, so the parent still receives its events.
    return QWidget::eventFilter(watched, event);
}

void ScrollRail::end_drag()
{
    if (!dragging_)
        return;
    dragging_ = false;
    releaseMouse();
}

// childAt skips widgets that are transparent for the mouse, so the rail takes that attribute just
// for the lookup. With it left on, the rail would get no mouse events itself.
QWidget* ScrollRail::widget_below(const QPoint& global_pos)
{
    QWidget* top = window();
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget* below = top->childAt(top->mapFromGlobal(global_pos));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    return below ? below : parentWidget();
}

// Hands a mouse event of a press that began beside the handle to the widget
// under the rail, as if the rail were not there.
bool ScrollRail::forward(QMouseEvent* event)
{
    if (!passed_to_)
        return false;
    QMouseEvent moved(event->type(), passed_to_->mapFromGlobal(event->globalPos()), event->windowPos(),
                      event->screenPos(), event->button(), event->buttons(), event->modifiers(), event->source());
    QApplication::sendEvent(passed_to_, &moved);
    // Accepted whatever the target did with it, so that the event does not also travel up to the
    // rail's parent.
    event->setAccepted(true);
    return true;
}

void ScrollRail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && handle_rect().contains(event->localPos())) {
        dragging_ = true;
        // The drag works from this fixed start and not from the last move, so rounding does not
        // build up.
        press_y_ = event->globalPos().y();
        press_value_ = slider_->value();
        grabMouse();
        reveal();
        event->accept();
        return;
    }
    // The track does not page: the press goes to what lies underneath.
    event->ignore();
    // A further button pressed during a forwarded press stays with the same target.
    if (!passed_to_)
        passed_to_ = widget_below(event->globalPos());
    forward(event);
}

void ScrollRail::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (handle_rect().contains(event->localPos())) {
        event->accept();
        return;
    }
    event->ignore();
    // The second press of a double click arrives here and not in mousePressEvent, so the target
    // must be set here for its release to follow.
    passed_to_ = widget_below(event->globalPos());
    forward(event);
}

void ScrollRail::mouseMoveEvent(QMouseEvent* event)
{
    if (passed_to_ && event->buttons() != Qt::NoButton) {
        forward(event);
        return;
    }
    if (dragging_ && slider_) {
        const double range = double(slider_->maximum()) - slider_->minimum();
        // At least 1, since a handle as long as the track would leave zero to divide by. With a
        // travel of 213 and a range of 900, dragging 71 px changes the value by 300.
        const double travel = std::max(1.0, track_.height() - handle_rect().height());
        slider_->setValue(qRound(press_value_ + (event->globalPos().y() - press_y_) * range / travel));
    }
    handle_hovered_ = handle_rect().contains(event->localPos());
    update();
    if (dragging_)
        event->accept();
    else
        QWidget::mouseMoveEvent(event);
}

void ScrollRail::mouseReleaseEvent(QMouseEvent* event)
{
    if (passed_to_) {
        forward(event);
        // The target is kept until the last button is up, so each button's release reaches it.
        if (event->buttons() == Qt::NoButton)
            passed_to_ = nullptr;
        return;
    }
    if (event->button() == Qt::LeftButton && dragging_) {
        end_drag();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ScrollRail::enterEvent(QEvent* event)
{
    hovered_ = true;
    // The event is taken as a plain QEvent without a position, so the cursor is asked instead.
    handle_hovered_ = handle_rect().contains(mapFromGlobal(QCursor::pos()));
    fade_to(1);
    update();
    QWidget::enterEvent(event);
}

void ScrollRail::leaveEvent(QEvent* event)
{
    hovered_ = false;
    handle_hovered_ = false;
    // A running timer will start the fade itself, now that `hovered_` is false.
    if (!hide_timer_.isActive())
        fade_to(0);
    update();
    QWidget::leaveEvent(event);
}

void ScrollRail::paintEvent(QPaintEvent*)
{
    const QRectF handle = handle_rect();
    if (handle.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(handle_hovered_ ? "#c9c9c9" : "#e4e4e4"));
    const double radius = scale_design_px(3);
    painter.drawRoundedRect(snap_rect(handle), radius, radius, Qt::AbsoluteSize);
}

}  // namespace orvane::ui::components
