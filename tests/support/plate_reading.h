#pragma once

// Reading a filled button plate (a primary button's dark or accent plate)
// back from a picture of the screen or a window.

#include <QColor>
#include <QImage>
#include <QRect>

namespace orvane::test {

struct PlateReading {
    // The mean colour left of the label, clear of the rounded corners.
    QColor plate;
    // Pixels of the middle (where the label is) much lighter than the plate:
    // the label's strokes.
    int label = 0;
};

// `plate`: the plate's rectangle in `image`.
PlateReading read_plate(const QImage& image, const QRect& plate);

// `colour` drawn at `opacity` over `background`.
QColor over(const QColor& colour, double opacity, const QColor& background);

// Each of red, green and blue within `tolerance`.
bool near_colour(const QColor& a, const QColor& b, int tolerance = 4);

// "(r,g,b)", for failure messages.
std::string colour_text(const QColor& colour);

}  // namespace orvane::test
