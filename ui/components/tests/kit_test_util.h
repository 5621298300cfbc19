#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

namespace orvane::test {

// A shown top-level host for kit widgets, white, at a known place.
QWidget* make_host(QSize size = QSize(400, 300));

// The widget as it appears in its window.
QImage grab_image(QWidget* widget);

inline QColor pixel(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// Each channel within `tolerance`.
inline bool close_to(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// How many pixels of `rect` (the whole image when null) have exactly `colour`.
int count_colour(const QImage& image, const QColor& colour, const QRect& rect = QRect());

// How many pixels of `rect` are within `tolerance` of `colour`.
int count_near(const QImage& image, const QColor& colour, int tolerance, const QRect& rect = QRect());

// The columns that hold any pixel differing from `background` (inside `rect`).
QRect ink_box(const QImage& image, const QColor& background, const QRect& rect = QRect());

}  // namespace orvane::test
