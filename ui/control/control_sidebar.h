#pragma once

#include "ui/video/orientation.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

class QWidget;

namespace orvane::ui {

namespace components {
class Button;
}

// Icon bodies of the control window's sidebar (24 x 24 view box, stroked).
inline constexpr char kSyncIconBody[] =
    "<circle cx='5.2' cy='12' r='2.4' fill='currentColor'/><path d='M9 12h1.8M10.8 12 13.6 7M10.8 12 13.6 17'/>"
    "<rect x='14.2' y='4.4' width='7' height='5.6' rx='1.4'/><rect x='14.2' y='14' width='7' height='5.6' rx='1.4'/>";
inline constexpr char kScreenshotIconBody[] =
    "<path d='M3.8 8.9h3.1l1.5-2.2h7.2l1.5 2.2h3.1v9.3H3.8z'/><circle cx='12' cy='13.3' r='3.1'/>";
inline constexpr char kRestartIconBody[] = "<path d='M20 12a8 8 0 1 1-2.5-5.8'/><path d='M20.2 3.8v4.6h-4.6'/>";
inline constexpr char kCloudDiskIconBody[] =
    "<path d='M7.5 18.4a4.5 4.5 0 0 1-.4-9 6 6 0 0 1 11.4 1.8 3.6 3.6 0 0 1-.6 7.2z'/>";

// The sidebar's icon size in canvas pixels.
inline constexpr double kSidebarIconPx = 15.3;

// A stroked SVG icon document around `body`.
QByteArray sidebar_icon_svg(const char* body);
// The rotate icon: both orientations' screens, the other one faint.
QByteArray rotate_icon_svg(DisplayOrientation orientation);
// Gives the rotate button the icon of `orientation`.
void set_rotate_icon(components::Button* button, DisplayOrientation orientation);
// A sidebar action: a kit button of `kind` with the text under the icon,
// fixed to its size hint, pointing-hand cursor.
components::Button* make_sidebar_button(const QString& text, const char* body, QWidget* parent, int kind);
// The title bar's grip: six #c0c0c0 dots in two columns, at `ratio`.
QPixmap title_grip_pixmap(qreal ratio);

}  // namespace orvane::ui
