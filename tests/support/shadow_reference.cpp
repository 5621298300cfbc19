/*
 * Builds a slow, direct version of a window shadow for tests to compare with painted ones.
 * reference_shadow() draws the window's shape, takes its alpha into an array, blurs that with
 * slow_box_blur(), colours the result and cuts the window out. paint_transparent() captures a real
 * widget in the same pixel format, and the last two functions inspect or compare alpha.
 */
#include "tests/support/shadow_reference.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::test {

std::vector<double> slow_box_blur(std::vector<double> v, int w, int h, int box)
{
    const int r = box / 2;
    // Each pair is the reach before and after the pixel. An odd box of 5 gives {2,2} three times.
    // An even box has no centre, so 4 gives {1,2}, {2,1} and {2,2}: the first two lean opposite
    // ways and cancel out, and the third is 5 long.
    const int boxes[3][2] = {{box % 2 ? r : r - 1, r}, {r, box % 2 ? r : r - 1}, {r, r}};
    std::vector<double> tmp(v.size());
    for (const auto& b : boxes) {
        const int len = b[0] + b[1] + 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Positions outside the row are left out of the sum but still count in len, so
                // values fade towards the edges.
                double sum = 0;
                for (int k = x - b[0]; k <= x + b[1]; ++k)
                    if (k >= 0 && k < w)
                        sum += v[size_t(y) * w + k];
                tmp[size_t(y) * w + x] = sum / len;
            }
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                // The column pass reads tmp and writes v; working in one array would mix blurred
                // values into later sums.
                double sum = 0;
                for (int k = y - b[0]; k <= y + b[1]; ++k)
                    if (k >= 0 && k < h)
                        sum += tmp[size_t(k) * w + x];
                v[size_t(y) * w + x] = sum / len;
            }
    }
    return v;
}

QImage reference_shadow(const QSize& window, const ui::ShadowMetrics& m, double d, const QColor& colour)
{
    // The margins surround the window: 100 by 50 with side 10, top 5 and bottom 15 is 120 by 70
    // logical, or 180 by 105 pixels at ratio 1.5.
    const QSize logical = window + QSize(2 * m.side, m.top + m.bottom);
    const QSize pixels(qRound(logical.width() * d), qRound(logical.height() * d));
    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(d);
    shape.fill(Qt::transparent);
    const QRectF area(m.side, m.top, window.width(), window.height());
    {
        // The inner scope ends this painter before the pixels of `shape` are read.
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        // Only the shadow's shape moves by the offset; the rectangle cleared at the end stays at
        // the window's own place.
        p.translate(0, m.offset);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(area, m.radius, m.radius);
    }
    std::vector<double> alpha(size_t(pixels.width()) * pixels.height());
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            alpha[size_t(y) * pixels.width() + x] = qAlpha(shape.pixel(x, y));
    // The blur runs on device pixels and m.box is not multiplied by d, so the metrics must hold a
    // box length already meant for this ratio.
    alpha = slow_box_blur(alpha, pixels.width(), pixels.height(), m.box);
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(d);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            // Rounds half up, then clamps to a valid alpha. setPixel() stores the value as given
            // in this format, so the colour has to be premultiplied first.
            const int a = std::clamp(int(std::floor(m.opacity * alpha[size_t(y) * pixels.width() + x] + 0.5)), 0, 255);
            out.setPixel(x, y, qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a)));
        }
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Clear mode erases whatever the brush colour; antialiased edge pixels are erased only in
    // part.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(area, m.radius, m.radius);
    return out;
}

QImage paint_transparent(QWidget* widget)
{
    const double d = widget->devicePixelRatioF();
    QImage image(qRound(widget->width() * d), qRound(widget->height() * d), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(d);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

QPoint darkest_point(const QImage& image)
{
    QPoint darkest;
    // The strict comparison keeps the first of equal pixels in row order, so a fully transparent
    // image gives (0,0). The point is in device pixels.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(image.pixel(darkest)))
                darkest = QPoint(x, y);
    return darkest;
}

int max_alpha_difference(const QImage& a, const QImage& b)
{
    int worst = 0;
    // Pixels beyond the smaller image are not compared, so a caller that cares about size must
    // check it separately.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            worst = std::max(worst, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return worst;
}

}  // namespace orvane::test
