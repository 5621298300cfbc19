/*
 * Paints the outlines and filled plates that sit behind rows and menus. The two plate painters
 * fill a rounded rectangle first and then let stroke_rounded_rect_px draw the edge over it; the
 * other two stroke functions end there too, differing in pen width. Nothing here saves or restores
 * the painter, so the pen, brush and antialiasing hint stay changed after a call.
 */
#include "ui/components/plates.h"

#include "ui/components/design_px.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui::components {

void stroke_rounded_rect_px(QPainter& painter, const QRectF& rect, double radius, const QColor& colour,
                            double pen_width)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double half = pen_width / 2;
    // A pen straddles its path, so the path moves in by half the pen width. With width 1 and
    // radius 9 it lies 0.5 px in with radius 8.5, which puts the outer edge on the snapped
    // rectangle at radius 9.
    const QRectF inset = snap_rect(rect).adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(inset, radius - half, radius - half, Qt::AbsoluteSize);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, pen_width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(path);
}

void stroke_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& colour)
{
    stroke_rounded_rect_px(painter, rect, radius, colour, 1.0);
}

void stroke_rounded_rect_scaled(QPainter& painter, const QRectF& rect, double radius, const QColor& colour,
                                double design_width)
{
    stroke_rounded_rect_px(painter, rect, radius, colour, scale_design_px(design_width));
}

void paint_row_background(QPainter& painter, const QRectF& rect, bool selected, bool hovered)
{
    if (!selected && !hovered)
        return;
    const double radius = scale_design_px(9);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // Selection wins over hover when both are set.
    painter.setBrush(QColor(selected ? "#ffffff" : "#fafafa"));
    painter.drawRoundedRect(rect, radius, radius);
    if (selected)
        stroke_rounded_rect_px(painter, rect, radius, QColor("#111111"), scale_design_px(1));
}

void paint_menu_plate(QPainter& painter, const QRectF& rect, double radius)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(rect, radius, radius);
    stroke_rounded_rect_px(painter, rect, radius, QColor("#dcdcdc"), 1.0);
}

}  // namespace orvane::ui::components
