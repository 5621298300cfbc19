#pragma once

#include "ui/components/window_shadow.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <vector>

class QWidget;

namespace orvane::test {

// Three horizontal-then-vertical box passes of length `box` summed directly,
// box by box (no running sums); values outside count as 0.
std::vector<double> slow_box_blur(std::vector<double> values, int w, int h, int box);

// The shadow of a window of `window` (logical pixels) with metrics `m` at
// ratio d, blurred at full size (nothing stretched), with the window's
// rounded rectangle cleared.
QImage reference_shadow(const QSize& window, const ui::ShadowMetrics& m, double d, const QColor& colour);

// `widget` painted into a transparent image at its device pixel ratio.
QImage paint_transparent(QWidget* widget);

// The most opaque pixel of an image (the first of them).
QPoint darkest_point(const QImage& image);

// The largest difference in alpha between two images, over their common size.
int max_alpha_difference(const QImage& a, const QImage& b);

}  // namespace orvane::test
