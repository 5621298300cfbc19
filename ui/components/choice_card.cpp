/*
 * Paints a rounded card with an optional selection ring, and provides a frame that feeds its state
 * into that painting. The dynamic property named by kSelected is the one store for the selection:
 * set_selected writes it, event() notices the change and asks for a repaint, and paintEvent reads
 * it back. Whether the property exists at all decides if the card is a choice, so a card that was
 * never given one shows no hover response.
 */
#include "ui/components/choice_card.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvane::ui::components {

namespace {

const char* const kSelected = "selected";

}  // namespace

void paint_choice_card(QPainter& painter, const QRectF& rect, double radius, double ring_width, bool selected,
                       bool hovered, const QColor& border_color, const QColor& fill_color)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = snap_rect(rect);
    const double rad = scale_design_px(radius);
    QPainterPath plate;
    plate.addRoundedRect(r, rad, rad, Qt::AbsoluteSize);
    painter.fillPath(plate, fill_color);

    QColor border = border_color;
    if (selected) {
        // The ring lies inside the 1 px border, and its radii shrink with each inset: with rad 12
        // and w 2 the outer radius is 11 and the inner 9. A ring_width of zero or less leaves just
        // the dark border.
        if (ring_width > 0) {
            const double w = scale_design_px(ring_width);
            const QRectF inner = r.adjusted(1, 1, -1, -1);
            QPainterPath ring;
            ring.setFillRule(Qt::OddEvenFill);
            ring.addRoundedRect(inner, rad - 1, rad - 1, Qt::AbsoluteSize);
            ring.addRoundedRect(inner.adjusted(w, w, -w, -w), rad - 1 - w, rad - 1 - w, Qt::AbsoluteSize);
            painter.fillPath(ring, QColor("#111111"));
        }
        border = QColor("#111111");
    } else if (hovered) {
        border = QColor("#c9cbd0");
    }
    stroke_rounded_rect(painter, r, rad, border);
}

ChoiceCard::ChoiceCard(double radius, double ring_width, QWidget* parent)
    : QFrame(parent), radius_(radius), ring_width_(ring_width)
{
    setFrameStyle(QFrame::NoFrame);
    setContentsMargins(1, 1, 1, 1);
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    setAutoFillBackground(false);
}

ChoiceCard::~ChoiceCard() = default;

void ChoiceCard::set_fill_color(const QColor& colour)
{
    fill_color_ = colour;
    update();
}

void ChoiceCard::set_border_color(const QColor& colour)
{
    border_color_ = colour;
    update();
}

void ChoiceCard::set_selected(bool selected)
{
    setProperty(kSelected, selected);
}

// set_selected(false) still makes the card a choice, since a stored false is a valid QVariant; an
// unset property is not.
bool ChoiceCard::is_choice() const
{
    return property(kSelected).isValid();
}

bool ChoiceCard::event(QEvent* event)
{
    const bool result = QFrame::event(event);
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kSelected) {
        // Setting the property directly by name takes this path too, so hover tracking and
        // repainting don't depend on set_selected().
        setAttribute(Qt::WA_Hover, is_choice());
        update();
    }
    return result;
}

void ChoiceCard::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    if (is_choice() && isEnabled())
        update();
}

void ChoiceCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (is_choice() && isEnabled())
        update();
}

void ChoiceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool hovered = is_choice() && isEnabled() && underMouse();
    paint_choice_card(painter, rect(), radius_, ring_width_, property(kSelected).toBool(), hovered, border_color_,
                      fill_color_);
}

}  // namespace orvane::ui::components
