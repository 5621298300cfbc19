#pragma once

#include <QByteArray>

namespace orvane::ui {

// The density button's icon for level 0, 1 or 2: a grid of 2 x 2, 3 x 3 or
// 4 x 4 rounded squares (out-of-range levels are clamped). UTF-8 SVG.
QByteArray density_icon_svg(int level);

// The orientation button's icon: a portrait and a landscape outline, the one
// not in use faded and drawn first. Orientation 1 is landscape, any other
// value portrait.
QByteArray orientation_icon_svg(int orientation);

// The icon of a device context-menu entry, stroked in the entry's text
// colour ("currentColor"); unknown kinds give the information circle.
QByteArray context_menu_icon_svg(int kind);

}  // namespace orvane::ui
