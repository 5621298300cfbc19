#pragma once

#include <QRectF>

namespace orvane::ui::components {

// One design pixel is this many device-independent pixels, on every screen.
inline constexpr double kDesignScale = 1.32;

// A design length in pixels, floored to the 1/64 px grid (never rounded up).
double scale_design_px(double design_length);

// The rectangle moved so that its origin lies on whole pixels; size unchanged.
QRectF snap_rect_origin(const QRectF& rect);
// The rectangle with every edge rounded to whole pixels.
QRectF snap_rect(const QRectF& rect);

// The four values equal up to floating-point noise (null rectangles included).
bool fuzzy_equal(const QRectF& a, const QRectF& b);

}  // namespace orvane::ui::components
