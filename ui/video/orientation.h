#pragma once

#include <QSize>

namespace orvane::ui {

// 0 portrait, 1 landscape.
enum DisplayOrientation : int { Portrait = 0, Landscape = 1 };

// Wider than high.
inline bool is_landscape(const QSize& size) { return size.height() < size.width(); }

// Degrees that turn a picture of this size to the orientation: -90 for a
// portrait picture shown landscape, 90 for a landscape picture shown
// portrait, else 0 (also for an empty size).
inline int quarter_turn_for(const QSize& frame, int orientation)
{
    if (frame.isEmpty())
        return 0;
    if (orientation == Landscape && !is_landscape(frame))
        return -90;
    if (orientation == Portrait && is_landscape(frame))
        return 90;
    return 0;
}

}  // namespace orvane::ui
