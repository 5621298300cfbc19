#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>

class QPainter;
class QSvgRenderer;
class QWidget;

namespace orvane::ui {

// round(ascent) + round(descent) + round(leading): the height of one line of
// the wall's painted labels.
int rounded_line_height(const QRawFont& font);

// The baseline of one line of `font` centred in `height` the way the wall's
// labels place it: round(ascent) + round((height - line) / 2).
double centred_baseline(const QRawFont& font, double height);

// Draws one line of `text` inside `rect` with `alignment` (left, right or
// horizontal centre; top or vertical centre), clipped to `rect` when the
// line does not fit it.
void draw_text_in_rect(QPainter& painter, const QRawFont& font, const QString& text, const QRectF& rect,
                       Qt::Alignment alignment, const QColor& colour);

// Renders an SVG into `rect`; a renderer that failed to load draws nothing.
void render_svg(QPainter& painter, QSvgRenderer& renderer, const QRectF& rect);

// The widget's origin in its top-level window, where the wall's
// window-anchored widgets measure from.
QPointF window_origin(const QWidget* widget);

}  // namespace orvane::ui
