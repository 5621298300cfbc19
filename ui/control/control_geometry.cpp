/*
 * Pure size and position arithmetic for control windows.
 */
#include "ui/control/control_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvane::ui {

QSize control_design_size(int orientation)
{
    return orientation == Landscape ? kControlLandscapeDesignSize : kControlPortraitDesignSize;
}

int round_half_up(double value)
{
    return int(std::floor(value + 0.5));
}

// Portrait at scale 1 in a 593 x 504 area: the height limits the factor to 0.5, and 296.5 x 504
// becomes 297 x 504.
QSize fit_control_window_size(int orientation, double scale, const QSize& area)
{
    const QSize d = control_design_size(orientation);
    const double s =
        std::min({scale, double(area.width()) / d.width(), double(area.height()) / d.height()});
    return QSize(std::max(1, round_half_up(d.width() * s)), std::max(1, round_half_up(d.height() * s)));
}

QPoint clamp_into_area(const QRect& geometry, const QRect& area)
{
    auto clamp = [](int v, int size, int low, int high) {
        // QRect's right and bottom are inclusive, hence the + 1: a width of 30 in 0..99 may start
        // at 70 at most.
        const int max = high - size + 1;
        if (v > max)
            return max;
        return v < low ? low : v;
    };
    return QPoint(clamp(geometry.x(), geometry.width(), area.left(), area.right()),
                  clamp(geometry.y(), geometry.height(), area.top(), area.bottom()));
}

}  // namespace orvane::ui
