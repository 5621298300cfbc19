/*
 * Draws a QCheckBox with a circular indicator of its own while the base class keeps the state and
 * input handling. set_up loads the mark and gives the style sheet an invisible indicator, which
 * reserves the space beside the label. paintEvent takes the indicator's place from
 * set_indicator_rect or from the style, paints disc, ring and mark there, and has the style draw
 * the label. The setters and the hover events request the repaint that shows their change.
 */
#include "ui/components/check_box.h"

#include "ui/components/design_px.h"
#include "ui/components/kit_resources.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>

namespace orvane::ui::components {

CheckBox::CheckBox(QWidget* parent, double design_font_size) : QCheckBox(parent)
{
    set_up(design_font_size);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(parent)
{
    set_up(12.5);
    setText(text);
}

CheckBox::~CheckBox() = default;

void CheckBox::set_up(double design_font_size)
{
    register_kit_resources();
    check_.load(QStringLiteral(":/images/home-check.svg"));
    setFont(make_ui_font(this, design_font_size, kWeightNormal));
    // Written in plain px: the style lays out an invisible 15 px indicator
    // 9 px from the label, and paintEvent draws the real one over it.
    setStyleSheet(QStringLiteral("QCheckBox { color: #6b6b6b; spacing: 9px; %1 }"
                                 "QCheckBox::indicator { width: 15px; height: 15px; border: 1px solid transparent;"
                                 "background: transparent; image: none; }")
                      .arg(ui_font_css(this, design_font_size, kWeightNormal)));
}

void CheckBox::set_indicator_rect(const QRectF& rect)
{
    // A rectangle that fuzzy_equal matches with the current one is ignored, so repeated calls with
    // the same place cause no repaint.
    if (fuzzy_equal(rect, indicator_rect_))
        return;
    indicator_rect_ = rect;
    update();
}

void CheckBox::set_hover_highlight(bool on)
{
    if (on == hover_highlight_)
        return;
    hover_highlight_ = on;
    update();
}

void CheckBox::enterEvent(QEvent* event)
{
    QCheckBox::enterEvent(event);
    update();
}

void CheckBox::leaveEvent(QEvent* event)
{
    QCheckBox::leaveEvent(event);
    update();
}

void CheckBox::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const double side = scale_design_px(14);
    QRectF r = indicator_rect_;
    // A default rectangle is null, meaning no place was set. With a label the circle is centred on
    // the style's indicator area, without one on the whole widget.
    if (r.isNull()) {
        const QRectF around = text().isEmpty()
                                  ? QRectF(rect())
                                  : QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this));
        r = QRectF(around.center().x() - side / 2, around.center().y() - side / 2, side, side);
    }
    const QRectF plate = snap_rect(r);
    // Half the shorter side gives a circle. The unsnapped size limits it too, so a plate that
    // snapping widened from 14 to 15 gets a radius of 7, not 7.5.
    const double radius = std::min(std::min(plate.width(), plate.height()) / 2, std::min(r.width(), r.height()) / 2);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool checked = isChecked();
    const QColor ring = checked || (hover_highlight_ && underMouse()) ? QColor("#111111") : QColor("#c9cbd0");
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(plate, radius, radius);
    }
    stroke_rounded_rect_scaled(painter, plate, radius, ring, 1.4);
    if (checked) {
        const double mark = scale_design_px(10);
        check_.render(&painter,
                      snap_rect_origin(QRectF(r.center().x() - mark / 2, r.center().y() - mark / 2, mark, mark)));
    }
    if (!text().isEmpty()) {
        // The option starts with the whole widget's rectangle; it is narrowed to the contents area
        // so that the label doesn't run over the indicator.
        option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        style()->drawControl(QStyle::CE_CheckBoxLabel, &option, &painter, this);
    }
}

}  // namespace orvane::ui::components
