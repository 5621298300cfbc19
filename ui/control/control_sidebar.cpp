/*
 * Builds the sidebar's buttons and draws its icons and the title bar's grip. Icons are assembled
 * as SVG text from a shared head and a body, then given to the button. Lengths in canvas pixels
 * pass through kit_px before they reach the button.
 */
#include "ui/control/control_sidebar.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"

#include <QPainter>

#include <cmath>

namespace orvane::ui {

namespace {

// Left without its closing bracket, like the two rectangles below, so that each builder can add
// its own attributes.
const char kSvgHead[] = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none'";
const char kPortraitRect[] = "<rect x='3.6' y='3.6' width='9.6' height='16.8' rx='2.8'";
const char kLandscapeRect[] = "<rect x='3.6' y='10.8' width='16.8' height='9.6' rx='2.8'";

double kit_px(double canvas_px)
{
    return canvas_px / components::kDesignScale;
}

}  // namespace

QByteArray sidebar_icon_svg(const char* body)
{
    QByteArray svg(kSvgHead);
    svg += " stroke='currentColor' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>";
    svg += body;
    svg += "</svg>";
    return svg;
}

QByteArray rotate_icon_svg(DisplayOrientation orientation)
{
    const bool landscape = orientation == Landscape;
    QByteArray svg(kSvgHead);
    svg += " stroke='currentColor' stroke-width='1.5' stroke-linejoin='round'>";
    // SVG paints in document order, so the faint screen goes first and the current orientation
    // lies over it.
    svg += landscape ? kPortraitRect : kLandscapeRect;
    svg += " opacity='.35'/>";
    svg += landscape ? kLandscapeRect : kPortraitRect;
    svg += "/></svg>";
    return svg;
}

void set_rotate_icon(components::Button* button, DisplayOrientation orientation)
{
    button->set_icon(rotate_icon_svg(orientation), QSizeF(kit_px(kSidebarIconPx), kit_px(kSidebarIconPx)));
}

components::Button* make_sidebar_button(const QString& text, const char* body, QWidget* parent, int kind)
{
    auto* button = new components::Button(text, kind, parent);
    button->set_radius(kit_px(7.2));
    button->set_font_size(kit_px(8.55));
    button->set_font_weight(50);
    button->set_icon_above_text(true);
    button->set_icon(sidebar_icon_svg(body), QSizeF(kit_px(kSidebarIconPx), kit_px(kSidebarIconPx)));
    // Comes after the font, icon and layout calls, because the hint is read once and then fixed.
    button->setFixedSize(button->sizeHint());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPixmap title_grip_pixmap(qreal ratio)
{
    if (ratio <= 0)
        ratio = 1;
    // Rounded up so that no dot is cut: a ratio of 1.5 gives 11 x 18 pixels for 10.8 x 17.55.
    QPixmap pixmap(int(std::ceil(7.2 * ratio)), int(std::ceil(11.7 * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xc0, 0xc0, 0xc0));
    // The last dots end at 4.5 + 2.7 = 7.2 and 9 + 2.7 = 11.7, exactly the logical size.
    for (double x : {0.0, 4.5}) {
        for (double y : {0.0, 4.5, 9.0})
            painter.drawEllipse(QRectF(x, y, 2.7, 2.7));
    }
    return pixmap;
}

}  // namespace orvane::ui
