#pragma once

#include "ui/video/orientation.h"

#include <QRect>
#include <QSize>

namespace orvane::ui {

// The control window's design canvas per orientation; the title bar takes 38
// of the portrait height, leaving a canvas height of 970.
inline constexpr QSize kControlPortraitDesignSize{593, 1008};
inline constexpr QSize kControlLandscapeDesignSize{1017, 584};
inline constexpr int kControlPortraitCanvasHeight = 970;

// Landscape for 1, portrait for anything else.
QSize control_design_size(int orientation);

// Nearest integer, halves upwards (towards positive infinity).
int round_half_up(double value);

// The orientation's design size scaled by the smallest of `scale` and what
// fits `area`, each side rounded and at least 1.
QSize fit_control_window_size(int orientation, double scale, const QSize& area);

// `geometry`'s top-left moved so that the rectangle lies inside `area`
// (its right or bottom edge on the area's when it reached past it, else
// its left or top edge at least at the area's).
QPoint clamp_into_area(const QRect& geometry, const QRect& area);

}  // namespace orvane::ui
