#pragma once

#include <QColor>
#include <QPointF>
#include <QRawFont>
#include <QString>

class QPainter;

namespace orvane::ui::components {

// Width in pixels of `text` set in `font`: the sum of its glyphs' horizontal
// advances, without kerning, a character the font lacks measured in the
// fallback font that draws it (raw_text_runs.h). Each call is one
// "text_measure" timing sample.
double text_advance(const QRawFont& font, const QString& text);

// `text` when it fits `width`, else its longest prefix ending at a grapheme
// boundary followed by "…" that fits; "" when not even "…" fits.
QString elide_text(const QRawFont& font, const QString& text, double width);

// Draws `text` as glyph runs whose first glyph's baseline origin is `origin`,
// glyphs at 1/64 px positions, and leaves the pen set to `colour`: one run in
// `font`, or where it lacks characters, runs in the fallback fonts that have
// them (raw_text_runs.h).
void draw_raw_text(QPainter& painter, const QRawFont& font, const QString& text, const QPointF& origin,
                   const QColor& colour);

// Whether draw_raw_text logs "[font-transform]" for each draw inside an open
// preview timing window. Off unless a test switches it on, never from the
// environment: the product carries no switch that turns on test logging.
void set_font_transform_log(bool on);

}  // namespace orvane::ui::components
