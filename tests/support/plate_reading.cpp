/*
 * Judges a drawn button from its pixels, without asking the widget. read_plate() averages a small
 * band of background first, then uses that average as the reference for counting the lighter
 * pixels of the label. The colour helpers give tests an expected blend, a tolerant comparison and
 * a printable form.
 */
#include "tests/support/plate_reading.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvane::test {

PlateReading read_plate(const QImage& image, const QRect& plate)
{
    PlateReading reading;
    // A null image, or a plate reaching outside it, gives the default reading: an invalid colour
    // and a label of 0.
    if (image.isNull() || !image.rect().contains(plate))
        return reading;
    // Left of the label, clear of the rounded corners, the middle rows.
    const QRect band(plate.left() + plate.width() * 6 / 100, plate.top() + plate.height() * 3 / 8,
                     std::max(2, plate.width() * 6 / 100), std::max(2, plate.height() / 4));
    // The band is at least 2 by 2 pixels, so n cannot be 0 in the division. A 200 by 40 plate at
    // (0,0) gives x 12 to 23 and y 15 to 24, 120 pixels.
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    }
    reading.plate = QColor(int(r / n), int(g / n), int(b / n));
    const int plate_grey = qGray(reading.plate.rgb());
    const QRect middle(plate.left() + plate.width() / 5, plate.top() + plate.height() / 5, plate.width() * 3 / 5,
                       plate.height() * 3 / 5);
    // On a plate of grey 30, a pixel of grey 121 counts and one of 120 does not; a label darker
    // than its plate adds nothing.
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x)
            reading.label += qGray(image.pixel(x, y)) > plate_grey + 90 ? 1 : 0;
    }
    return reading;
}

QColor over(const QColor& colour, double opacity, const QColor& background)
{
    // Rounds to nearest: 0 at opacity 0.5 over 255 is 127.5, so 128. The colours' own alpha is
    // ignored.
    const auto mix = [&](int c, int bg) { return int(std::lround(c * opacity + bg * (1 - opacity))); };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                  mix(colour.blue(), background.blue()));
}

bool near_colour(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string colour_text(const QColor& colour)
{
    return "(" + std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
           std::to_string(colour.blue()) + ")";
}

}  // namespace orvane::test
