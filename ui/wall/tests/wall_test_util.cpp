/*
 * Renders widgets to images and measures the pixels, with two font measurements alongside. A test
 * gets an image from render_widget and hands it to the counting, bounding or summing helpers,
 * which work in device pixels and first pass their rectangle through area_of.
 */
#include "ui/wall/tests/wall_test_util.h"

#include "ui/components/typography.h"

#include <QRawFont>
#include <QWidget>

#include <algorithm>

namespace orvane::test {

namespace {

// Clipping keeps the pixel loops inside the image: a 20 x 20 rectangle at (90, 40) in a 100 x 50
// image becomes 10 x 10. A rectangle wholly outside comes back empty, and the loops then run zero
// times.
QRect area_of(const QImage& image, const QRect& rect)
{
    return (rect.isNull() ? image.rect() : rect) & image.rect();
}

}  // namespace

QImage render_widget(QWidget* widget, double dpr, const QColor& background)
{
    QImage image(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    // Must be set before rendering, so that the widget's logical coordinates scale up to fill the
    // enlarged image.
    image.setDevicePixelRatio(dpr);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    out.setDevicePixelRatio(1);
    return out;
}

QColor pixel_at(const QImage& image, int x, int y)
{
    // fromRgba keeps the alpha, which a QColor built straight from a QRgb would drop.
    return QColor::fromRgba(image.pixel(x, y));
}

bool near_colour(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int count_near_colour(const QImage& image, const QColor& colour, int tolerance, const QRect& rect)
{
    const QRect area = area_of(image, rect);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near_colour(pixel_at(image, x, y), colour, tolerance);
    return count;
}

QRect dark_box(const QImage& image, int threshold, const QRect& rect)
{
    const QRect area = area_of(image, rect);
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = pixel_at(image, x, y);
            // Transparent pixels read as 0 in every channel and would pass for black without the
            // alpha test. The darkest channel decides, so pure red counts as dark. With no match
            // the box stays null.
            if (c.alpha() == 255 && std::min({c.red(), c.green(), c.blue()}) <= threshold)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

int darkest(const QImage& image, const QRect& rect)
{
    const QRect area = area_of(image, rect);
    int value = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = pixel_at(image, x, y);
            if (c.alpha() == 255)
                value = std::min({value, c.red(), c.green(), c.blue()});
        }
    return value;
}

qint64 ink_sum(const QImage& image, const QRect& rect)
{
    const QRect area = area_of(image, rect);
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += 255 - qGray(image.pixel(x, y));
    return sum;
}

double raw_advance(const QFont& font, const QWidget* widget, const QString& text)
{
    const QRawFont raw = orvane::ui::components::ui_raw_font(font, widget);
    double sum = 0;
    for (const QPointF& advance : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(text)))
        sum += advance.x();
    return sum;
}

int raw_line_height(const QFont& font, const QWidget* widget)
{
    const QRawFont raw = orvane::ui::components::ui_raw_font(font, widget);
    // Each part is rounded by itself: 10.4 + 2.4 + 0.4 gives 12, while rounding the total would
    // give 13.
    return qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
}

}  // namespace orvane::test
