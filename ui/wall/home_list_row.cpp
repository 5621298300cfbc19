/*
 * Paints a device row's background and picks the text colour of the labels inside it from the same
 * "selected" property, so both follow one state. The property is read anew at each paint; enter
 * and leave events ask for a repaint so the hover fill follows the pointer. Labels look only at
 * their direct parent, so they must be children of the row itself.
 */
#include "ui/wall/home_list_row.h"

#include "ui/components/design_px.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariant>

namespace orvane::ui {

QColor row_text_color(const QWidget* widget)
{
    const QWidget* row = widget ? widget->parentWidget() : nullptr;
    if (row && row->objectName() == QLatin1String("deviceListRow") && row->property("selected").toBool())
        return QColor(0x11, 0x11, 0x11);
    return widget ? widget->palette().color(QPalette::WindowText) : QColor(0x11, 0x11, 0x11);
}

HomeListRow::HomeListRow(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

HomeListRow::~HomeListRow() = default;

void HomeListRow::enterEvent(QEvent* event)
{
    QFrame::enterEvent(event);
    update();
}

void HomeListRow::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    update();
}

void HomeListRow::paintEvent(QPaintEvent*)
{
    const bool selected = property("selected").toBool();
    if ((!selected && !underMouse()) || width() <= 0 || height() <= 0)
        return;
    const double radius = components::scale_design_px(9);
    const QRectF area(rect());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? QColor(Qt::white) : QColor(0xfa, 0xfa, 0xfa));
    painter.drawRoundedRect(area, radius, radius);
    if (!selected)
        return;
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(area, radius, radius);
    // Odd-even filling leaves just the band between the two outlines; the inner radius is 1
    // smaller so the band keeps its width round the corners.
    ring.addRoundedRect(area.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.setBrush(QColor(0x11, 0x11, 0x11));
    painter.drawPath(ring);
}

}  // namespace orvane::ui
