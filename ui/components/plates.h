#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace orvane::ui::components {

// Strokes a rounded rectangle wholly inside `rect` snapped to whole pixels:
// the outer edge follows a rounded rectangle of `radius`.
void stroke_rounded_rect_px(QPainter& painter, const QRectF& rect, double radius, const QColor& colour,
                            double pen_width);
void stroke_rounded_rect(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);
// Pen width in design pixels.
void stroke_rounded_rect_scaled(QPainter& painter, const QRectF& rect, double radius, const QColor& colour,
                                double design_width);

// The plate behind a hovered (soft grey) or selected (white, dark ring) row.
void paint_row_background(QPainter& painter, const QRectF& rect, bool selected, bool hovered);
// The white body of a popup menu with its light outline.
void paint_menu_plate(QPainter& painter, const QRectF& rect, double radius);

}  // namespace orvane::ui::components
