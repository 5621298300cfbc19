#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

class QFont;
class QString;
class QWidget;

namespace orvane::test {

// The widget (and its children) painted into a transparent image at `dpr`,
// without the window background; read back as ARGB32 in device pixels.
QImage render_widget(QWidget* widget, double dpr, const QColor& background = Qt::transparent);

QColor pixel_at(const QImage& image, int x, int y);

// Each channel within `tolerance` (alpha included).
bool near_colour(const QColor& a, const QColor& b, int tolerance = 2);

// Pixels of `rect` (the whole image when null) within `tolerance` of `colour`.
int count_near_colour(const QImage& image, const QColor& colour, int tolerance, const QRect& rect = QRect());

// The bounding box of pixels in `rect` whose darkest channel is at most
// `threshold` (opaque pixels only).
QRect dark_box(const QImage& image, int threshold, const QRect& rect = QRect());

// The smallest channel value among the opaque pixels of `rect` (255 when
// there are none).
int darkest(const QImage& image, const QRect& rect = QRect());

// Sum of (255 - grey) over `rect`: how much ink the rectangle holds.
qint64 ink_sum(const QImage& image, const QRect& rect = QRect());

// Measurements in the raw font the wall's widgets draw with (the UI family
// at its exact fractional pixel size): the sum of the glyph advances, and
// round(ascent) + round(descent) + round(leading).
double raw_advance(const QFont& font, const QWidget* widget, const QString& text);
int raw_line_height(const QFont& font, const QWidget* widget);

}  // namespace orvane::test
