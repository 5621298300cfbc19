#pragma once

#include <QByteArray>

namespace orvane::ui {

// The three navigation keys as both the control surface and the preview
// tiles show them, in key id order (0 Back, 1 Home, 2 Recent).
struct NavigationShape {
    const char* name;     // "Back", "Home", "Recent"
    const char* tooltip;  // also the accessible name
    const char* shape;    // SVG elements on a 24 x 24 grid
};

inline constexpr NavigationShape kNavigationShapes[] = {
    {"Back", "返回键", "<path d='M14.6 6 8.9 12l5.7 6'/>"},
    {"Home", "主页键", "<circle cx='12' cy='12' r='6.8'/>"},
    {"Recent", "多任务键", "<rect x='6.2' y='6.2' width='11.6' height='11.6' rx='2.4'/>"},
};

// An SVG document drawing `shape` as a round-capped outline in `colour`.
inline QByteArray navigation_icon_svg(const char* shape, const char* colour = "currentColor")
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='") + colour +
           "' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'>" + shape + "</svg>";
}

}  // namespace orvane::ui
