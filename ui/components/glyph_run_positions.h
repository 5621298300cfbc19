#pragma once

// Glyph placement of draw_raw_text, apart so that it can be checked on its
// own. Uses Qt's private fixed-point types.

#include <QtGui/private/qfixed_p.h>

#include <QPointF>
#include <QRawFont>
#include <QTransform>
#include <QVarLengthArray>
#include <QVector>

namespace orvane::ui::components {

// Runs up to this many glyphs are placed without allocating.
inline constexpr int kInlineGlyphPositions = 128;
using GlyphPositions = QVarLengthArray<QFixedPoint, kInlineGlyphPositions>;

// Glyph i at (origin x + advances of glyphs 0..i-1, origin y), mapped through
// `pretransform` when given, in 26.6 fixed point truncated toward zero.
void place_glyphs(const QRawFont& font, const QVector<quint32>& glyphs, const QPointF& origin,
                  const QTransform* pretransform, GlyphPositions& positions);

}  // namespace orvane::ui::components
