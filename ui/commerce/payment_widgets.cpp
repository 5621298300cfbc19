/*
 * Paints the small widgets of a payment panel by hand: a close button, a scroll bar, a state icon,
 * a paid icon and a confirm button. Their sizes come from design pixels or fixed constants, and
 * the painting code derives its positions from the same values. The scroll bar turns mouse
 * positions into part codes, keeps the pressed and hovered part, and picks its colours from them.
 * The state icon is driven by set_look, which also starts and stops the timer that turns its
 * spinner.
 */
#include "ui/commerce/payment_widgets.h"

#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

namespace {

// Height of the arrow box at either end; handle_rect, hit_part and the drag calculation all leave
// this much out of the track.
constexpr int kArrow = 18;
constexpr int kBarWidth = 15;

// Scroll-bar sub-control codes.
constexpr int kNone = 0;
constexpr int kDownArrow = 1;
constexpr int kUpArrow = 2;
constexpr int kPageBelow = 4;
constexpr int kPageAbove = 8;
constexpr int kHandle = 64;

// The attributes sit on the root element, so the shapes in `content` inherit stroke and caps. Path
// coordinates run from 0 to 24, whatever size is rendered.
QByteArray svg_document(const QByteArray& attributes, const QByteArray& content)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' " + attributes + ">" + content +
           "</svg>";
}

}  // namespace

// The aspect ratio is kept, so for an image that is not square one side comes out shorter than
// `side`.
QPixmap wechat_pay_icon(int side)
{
    return QPixmap(QStringLiteral(":/images/wechat-pay.png"))
        .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// --- PaymentHeaderClose ------------------------------------------------------------

PaymentHeaderClose::PaymentHeaderClose(QWidget* parent) : components::Button(QStringLiteral("✕"), 4, parent)
{
    // Must come before raw_ is taken, as raw_ is made from the font set here.
    set_font_size(13);
    raw_ = components::ui_raw_font(font(), this);
    const QRawFont ui = components::ui_raw_font(components::make_ui_font(this, 13, components::kWeightNormal), this);
    // Takes the larger of the two fonts' metrics one by one, so that the line box holds either
    // font. The ascent is kept because paintEvent needs it for the baseline.
    ascent_ = std::max(qRound(raw_.ascent()), qRound(ui.ascent()));
    const int descent = std::max(qRound(raw_.descent()), qRound(ui.descent()));
    const int leading = std::max(qRound(raw_.leading()), qRound(ui.leading()));
    const double width = components::text_advance(raw_, text()) + 2 * scale_design_px(4);
    const double height = descent + leading + ascent_ + 2 * scale_design_px(2);
    // The sums above are in scaled pixels; dividing by the scale turns them back into design
    // units.
    set_design_size(QSizeF(width / components::kDesignScale, height / components::kDesignScale));
}

PaymentHeaderClose::~PaymentHeaderClose() = default;

void PaymentHeaderClose::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    components::draw_raw_text(painter, raw_, text(), QPointF(scale_design_px(4), scale_design_px(2) + ascent_),
                              QColor(underMouse() ? "#111" : "#b0b0b0"));
}

// --- PaymentScrollBar ---------------------------------------------------------------

PaymentScrollBar::PaymentScrollBar(QWidget* panel, QWidget* parent) : QScrollBar(Qt::Vertical, parent), panel_(panel)
{
    setFixedWidth(kBarWidth);
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Leaves the background to be painted first, so that it shows around the plate's rounded
    // corners.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PaymentScrollBar::~PaymentScrollBar() = default;

QSize PaymentScrollBar::sizeHint() const
{
    // 53 is two arrows of 18 plus the shortest handle of 17.
    return QSize(kBarWidth, 53);
}

int PaymentScrollBar::track_length() const
{
    return std::max(height() - 2 * kArrow, 0);
}

// A height of 236 leaves a track of 200. With a range of 0 to 300 and a page step of 100 the
// handle is 100 * 200 / 400 = 50 long, and at value 150 it has moved 150 * 150 / 300 = 75, so its
// top is at 93.
QRect PaymentScrollBar::handle_rect() const
{
    const int track = track_length();
    // Nothing to scroll: the handle fills the track, and the division by the span below is
    // avoided.
    if (maximum() == minimum())
        return QRect(0, kArrow, kBarWidth, track);
    const double span = double(maximum()) - minimum();
    const int natural = qRound(double(pageStep()) * track / (span + pageStep()));
    // The handle keeps at least 17 pixels to stay easy to grab, but the track's length has the
    // last word on a very short bar.
    const int length = std::min(track, std::max(17, natural));
    const double exact = (double(value()) - minimum()) * (track - length) / span;
    int offset = int(exact);
    // Cutting off the fraction would leave the handle at the very top after a small scroll; one
    // pixel shows that the value has left its minimum.
    if (exact > 0 && exact < 1)
        offset = 1;
    return QRect(0, kArrow + offset, kBarWidth, length);
}

// The arrows are tested before the handle, so they win where the boxes overlap on a short bar. The
// handle spans the full width, which leaves just the vertical position to tell the two page areas
// apart.
int PaymentScrollBar::hit_part(const QPoint& point) const
{
    if (!rect().contains(point))
        return kNone;
    if (QRect(0, 0, kBarWidth, kArrow).contains(point))
        return kUpArrow;
    if (QRect(0, height() - kArrow, kBarWidth, kArrow).contains(point))
        return kDownArrow;
    const QRect handle = handle_rect();
    if (handle.contains(point))
        return kHandle;
    return point.y() < handle.top() ? kPageAbove : kPageBelow;
}

// A pressed part stays highlighted when the pointer leaves it, and meanwhile no other part lights
// up. An arrow that cannot scroll further stays dim.
bool PaymentScrollBar::highlighted(int part) const
{
    if (!isEnabled() || part == kNone)
        return false;
    if (part == kUpArrow && value() <= minimum())
        return false;
    if (part == kDownArrow && value() >= maximum())
        return false;
    return pressed_ == part || (pressed_ == kNone && hovered_ == part);
}

void PaymentScrollBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = hit_part(event->pos());
    SliderAction action = SliderNoAction;
    switch (pressed_) {
    case kUpArrow: action = SliderSingleStepSub; break;
    case kDownArrow: action = SliderSingleStepAdd; break;
    case kPageAbove: action = SliderPageStepSub; break;
    case kPageBelow: action = SliderPageStepAdd; break;
    case kHandle:
        // Remembers where in the handle the press landed, so that the handle does not jump to the
        // pointer on the first move.
        grab_ = event->pos().y() - handle_rect().top();
        setSliderDown(true);
        break;
    default: break;
    }
    if (action != SliderNoAction) {
        // Steps once at once; while the button is held, the action repeats after 500 ms and then
        // every 50 ms until mouseReleaseEvent cancels it.
        triggerAction(action);
        setRepeatAction(action, 500, 50);
    }
    event->accept();
    update();
}

void PaymentScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    hovered_ = hit_part(event->pos());
    // The handle's travel. It is 0 when the handle fills the track, and the division below must
    // then be skipped.
    const int free = track_length() - handle_rect().height();
    if (pressed_ == kHandle && free > 0) {
        const double span = double(maximum()) - minimum();
        // The reverse of handle_rect. With a travel of 150, a span of 300 and a grab of 10, a
        // pointer at 103 gives (103 - 10 - 18) * 300 / 150 = 150.
        const int position = minimum() + qRound((event->pos().y() - grab_ - kArrow) * span / free);
        setSliderPosition(std::clamp(position, minimum(), maximum()));
    }
    update();
}

void PaymentScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setRepeatAction(SliderNoAction);
    setSliderDown(false);
    pressed_ = kNone;
    // Looks up the part again, since the pointer may have ended a drag somewhere else.
    hovered_ = hit_part(event->pos());
    update();
}

void PaymentScrollBar::leaveEvent(QEvent* event)
{
    QScrollBar::leaveEvent(event);
    // pressed_ stays as it is, so a drag goes on outside the bar.
    hovered_ = kNone;
    update();
}

void PaymentScrollBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // mapFrom needs an ancestor, so the plate is left out while the bar is not inside the panel.
    if (panel_ && panel_->isAncestorOf(this)) {
        // The panel's rectangle in the bar's coordinates. Filling the whole plate from here lets
        // the bar's background follow the panel's rounded corners; the inset of 1 leaves the
        // panel's edge free, and the radius shrinks by the same 1.
        const QRectF panel_rect = QRectF(QRect(mapFrom(panel_, QPoint(0, 0)), panel_->size())).adjusted(1, 1, -1, -1);
        const double radius = scale_design_px(12) - 1;
        QPainterPath plate;
        plate.addRoundedRect(panel_rect, radius, radius);
        painter.fillPath(plate, QColor("#fcfcfc"));
    }
    const auto colour = [&](int part) { return QColor(highlighted(part) ? "#636363" : "#8b8b8b"); };

    // Three pixels off each side leave a width of 9, so the radius of 4.5 makes the ends half
    // circles.
    const QRectF handle = QRectF(handle_rect()).adjusted(3, 0, -3, 0);
    QPainterPath handle_path;
    handle_path.addRoundedRect(handle, 4.5, 4.5);
    painter.fillPath(handle_path, colour(kHandle));

    // A pressed arrow is drawn smaller: the base goes from 9 to 7 pixels and the height from 5 to
    // 4, while the tip stays in place.
    const auto triangle = [&](const QRect& box, bool up, bool pressed, const QColor& fill) {
        const double l = box.left();
        const double t = box.top();
        QPolygonF points;
        if (up && !pressed)
            points << QPointF(l + 3, t + 11) << QPointF(l + 12, t + 11) << QPointF(l + 7.5, t + 6);
        else if (up)
            points << QPointF(l + 4, t + 10) << QPointF(l + 11, t + 10) << QPointF(l + 7.5, t + 6);
        else if (!pressed)
            points << QPointF(l + 3, t + 6) << QPointF(l + 12, t + 6) << QPointF(l + 7.5, t + 11);
        else
            points << QPointF(l + 4, t + 7) << QPointF(l + 11, t + 7) << QPointF(l + 7.5, t + 11);
        QPainterPath path;
        path.addPolygon(points);
        path.closeSubpath();
        painter.fillPath(path, fill);
    };
    triangle(QRect(0, 0, kBarWidth, kArrow), true, pressed_ == kUpArrow, colour(kUpArrow));
    triangle(QRect(0, height() - kArrow, kBarWidth, kArrow), false, pressed_ == kDownArrow, colour(kDownArrow));
}

// --- PaymentStateIcon ---------------------------------------------------------------

PaymentStateIcon::PaymentStateIcon(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("paymentStateIcon"));
    setFixedSize(40, 40);
    // Together with the 36 degrees per step in advance, one turn takes ten steps, or 900 ms.
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, &PaymentStateIcon::advance);
}

PaymentStateIcon::~PaymentStateIcon() = default;

void PaymentStateIcon::set_look(bool spinning, bool success, bool expired)
{
    spinning_ = spinning;
    success_ = success;
    expired_ = expired;
    const int side = int((spinning ? 20 : 30) * components::kDesignScale + 0.5);
    setFixedSize(side, side);
    // A running timer is left alone, because starting it again would restart its interval and make
    // the spinner stutter on repeated calls.
    if (spinning && !timer_.isActive())
        timer_.start();
    else if (!spinning)
        timer_.stop();
    update();
}

void PaymentStateIcon::advance()
{
    angle_ = (angle_ + 36) % 360;
    update();
}

void PaymentStateIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (spinning_) {
        const double w = scale_design_px(2);
        // Moves the ring in by half the pen width, so that the stroke stays inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor("#e4e4e4"), w, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawEllipse(ring);
        painter.setPen(QPen(QColor("#111111"), w, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. At angle
        // 0 the arc runs from 45 to 135 degrees, centred at the top; subtracting the angle turns
        // it clockwise.
        painter.drawArc(ring, (45 - angle_) * 16, 90 * 16);
        return;
    }
    // Success wins over expired, and with neither set an exclamation mark is shown. Its dot is a
    // stroke of almost no length that the round caps make visible.
    QByteArray content;
    if (success_)
        content = "<path d='M4.5 12.5l5 5 10-11'/>";
    else if (expired_)
        content = "<circle cx='12' cy='12' r='8.5'/><path d='M12 7.8V12l3 2'/>";
    else
        content = "<circle cx='12' cy='12' r='8.5'/><path d='M12 7.8v5'/><path d='M12 16.2h.01'/>";
    const QByteArray attributes = QByteArray("stroke='#dcdcdc' stroke-width='") + (success_ ? "1.8" : "1.6") +
                                  "' stroke-linecap='round'";
    QSvgRenderer(svg_document(attributes, content)).render(&painter, QRectF(rect()));
}

// --- PaymentPaidIcon ----------------------------------------------------------------

PaymentPaidIcon::PaymentPaidIcon(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("paymentPaidIcon"));
    setFixedSize(63, 63);
    auto* shadow = new components::DropShadowEffect(this);
    shadow->setBlurRadius(26);
    shadow->setOffset(0, 11);
    shadow->setColor(QColor(17, 17, 17, 26));
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
}

PaymentPaidIcon::~PaymentPaidIcon() = default;

void PaymentPaidIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(rect()));
    // A radius of half the width turns the rounded rectangle into a circle.
    components::stroke_rounded_rect_scaled(painter, QRectF(rect()), width() / 2.0, QColor("#111111"), 1.5);
    const double side = scale_design_px(24);
    const QRectF crown((width() - side) / 2, (height() - side) / 2, side, side);
    // Built on the first paint and kept, as the drawing does not depend on any state.
    static const QByteArray svg = svg_document(
        "stroke='#111111' stroke-width='2.2' stroke-linecap='round' stroke-linejoin='round'",
        "<path d='M4 17.5h16'/><path d='M4.6 8.2l3.9 3 3.5-5.4 3.5 5.4 3.9-3-1.4 7.3H6z'/>");
    QSvgRenderer(svg).render(&painter, crown);
}

// --- PaymentPaidButton --------------------------------------------------------------

PaymentPaidButton::PaymentPaidButton(QWidget* parent) : components::Button(QStringLiteral("确定"), 1, parent)
{
    setObjectName(QStringLiteral("paymentPaidConfirmButton"));
    set_font_weight(components::kWeightSemiBold);
    set_design_size(QSizeF(176, 35.5));
}

PaymentPaidButton::~PaymentPaidButton() = default;

void PaymentPaidButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = scale_design_px(9);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(plate, QColor(underMouse() ? "#fafafa" : "#ffffff"));
    components::stroke_rounded_rect(painter, QRectF(rect()), radius, QColor("#111111"));
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double advance = components::text_advance(raw, text());
    // Centres a line box of 17.5 design pixels and rounds its top and the ascent separately. In a
    // height of 40, a box that scales to 20 starts at 10, and an ascent of 13.4 puts the baseline
    // at 23.
    const double baseline = std::round(height() / 2.0 - scale_design_px(17.5) / 2) + std::round(raw.ascent());
    components::draw_raw_text(painter, raw, text(), QPointF((width() - advance) / 2, baseline), QColor("#111111"));
}

}  // namespace orvane::ui
