/*
 * Paints a header's select-all check box as a hover plate, a ring with a tick, and a label, and
 * makes the full area clickable. The checked state is the base button's own; paintEvent reads it
 * with underMouse() on each pass. The label is placed from the ring's right edge, so moving the
 * ring moves the text too.
 */
#include "ui/components/list_select_all.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>

namespace orvane::ui::components {

ListSelectAll::ListSelectAll(QWidget* parent) : CheckBox(parent, 12.5)
{
    check_.load(QStringLiteral(":/images/home-check.svg"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(84, 37);
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    setAccessibleName(QStringLiteral("全选"));
}

ListSelectAll::~ListSelectAll() = default;

bool ListSelectAll::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void ListSelectAll::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool hovered = underMouse();
    const bool checked = isChecked();
    if (hovered) {
        const double radius = scale_design_px(8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#fafafa"));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    const double side = scale_design_px(12);
    const QRectF box(scale_design_px(11), (height() - side) * 0.5, side, side);
    // The radius of 6 is half the side of 12, which makes the box a circle.
    stroke_rounded_rect_scaled(painter, box, scale_design_px(6), QColor(checked || hovered ? "#111111" : "#c9cbd0"),
                               1.4);
    if (checked) {
        const double inset = scale_design_px(1);
        check_.render(&painter, snap_rect_origin(box.adjusted(inset, inset, -inset, -inset)));
    }
    const QRawFont raw = ui_raw_font(font(), this);
    const double ascent = raw.ascent();
    // Centres ascent plus descent and yields the baseline: height 37, ascent 13 and descent 4
    // leave 20, so it lies at 13 + 10 = 23.
    const QPointF origin(box.right() + scale_design_px(5), ascent + (height() - ascent - raw.descent()) * 0.5);
    draw_raw_text(painter, raw, QStringLiteral("全选"), origin, QColor(hovered ? "#111111" : "#6b6b6b"));
}

}  // namespace orvane::ui::components
