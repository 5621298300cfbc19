/*
 * Draws a round tick box with an optional label, replacing the style's painting, size and hit
 * area. The size hint and the painting use the same raw font and the same horizontal insets, so a
 * change to one must be matched in the other or the label is cut off.
 */
#include "ui/wall/home_check_box.h"

#include "ui/components/design_px.h"
#include "ui/components/kit_resources.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/wall/wall_paint.h"

#include <QPainter>

#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

HomeSelectionCheckBox::HomeSelectionCheckBox(QWidget* parent) : HomeSelectionCheckBox(QString(), parent) {}

HomeSelectionCheckBox::HomeSelectionCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // Must precede the load below, which reads the tick from the resource system.
    components::register_kit_resources();
    check_.load(QStringLiteral(":/images/home-check.svg"));
    // Hover changes the look; repaint on entering and leaving.
    setAttribute(Qt::WA_Hover, true);
}

HomeSelectionCheckBox::~HomeSelectionCheckBox() = default;

QSize HomeSelectionCheckBox::sizeHint() const
{
    // Applies any style sheet font first; otherwise the text could be measured in a different font
    // than it is painted in.
    ensurePolished();
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double advance = text().isEmpty() ? 0 : components::text_advance(raw, text());
    // s(39) is the 11 indent, 12 circle, 5 gap and 11 right padding. With s(n) = n and an advance
    // of 25.3, the width is 64.3 rounded up to 65.
    return QSize(int(std::ceil(scale_design_px(39) + advance)), rounded_line_height(raw) + 13);
}

bool HomeSelectionCheckBox::hitButton(const QPoint& pos) const
{
    // The style's own hit area can be smaller than the widget, leaving clicks on the padding
    // without effect.
    return rect().contains(pos);
}

void HomeSelectionCheckBox::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const bool hovered = underMouse();
    const bool has_text = !text().isEmpty();
    const QColor ink(0x11, 0x11, 0x11);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (hovered) {
        const double radius = scale_design_px(8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xfa, 0xfa, 0xfa));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

    const double diameter = scale_design_px(12);
    const QRectF circle(scale_design_px(11), (height() - diameter) / 2, diameter, diameter);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(circle);
        components::stroke_rounded_rect(painter, circle, diameter / 2, ink);
        const double mark = scale_design_px(10);
        render_svg(painter, check_,
                   QRectF(circle.center().x() - mark / 2, circle.center().y() - mark / 2, mark, mark));
    } else {
        // A box without text keeps its grey ring under the pointer; only the hover plate shows
        // there.
        components::stroke_rounded_rect(painter, circle, diameter / 2,
                                        has_text && hovered ? ink : QColor(0xc9, 0xcb, 0xd0));
    }

    if (has_text) {
        const QRawFont raw = components::ui_raw_font(font(), this);
        components::draw_raw_text(painter, raw, text(),
                                  QPointF(circle.right() + scale_design_px(5), centred_baseline(raw, height())),
                                  hovered ? ink : QColor(0x6b, 0x6b, 0x6b));
    }
}

}  // namespace orvane::ui
