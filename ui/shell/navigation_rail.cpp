/*
 * Paints the column of page entries from a formula in rail coordinates, not from the rectangles
 * the layout gave the buttons. geometry_in_rail() yields an entry's top and height; the button
 * paints its icon and label there after subtracting its own position, and the rail asks the active
 * button for bar_rect() and fills the bar itself. Both sides use the same geometry, so bar, icon
 * and label stay aligned. A button needs the rail as its direct parent, because it takes the
 * height from there.
 */
#include "ui/shell/navigation_rail.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <cmath>

namespace orvane::ui {

namespace {

using components::scale_design_px;

const QColor kIdle(QStringLiteral("#6b6b6b"));
const QColor kStrong(QStringLiteral("#111111"));

// A page without an icon, such as 2, yields an empty body and so a valid but blank SVG.
const char* icon_body(int page)
{
    switch (page) {
    case 0: return "<rect x='3' y='4' width='18' height='12.5' rx='2'/><path d='M9 20h6'/><path d='M12 16.5V20'/>";
    case 1: return "<path d='M5 7h14l1.2 13H3.8z'/><path d='M8.6 7a3.4 3.4 0 0 1 6.8 0'/>";
    case 3: return "<path d='M7.2 18.5a4.6 4.6 0 0 1-.3-9.2 6 6 0 0 1 11.4 1.8 3.7 3.7 0 0 1-.7 7.4z'/>";
    case 4: return "<circle cx='12' cy='8.2' r='3.7'/><path d='M4.9 19.8c.9-3.6 3.7-5.6 7.1-5.6s6.2 2 7.1 5.6'/>";
    case 5: return "<circle cx='12' cy='9.4' r='4.6'/><path d='M8.8 13.4 7.5 20.4l4.5-2.3 4.5 2.3-1.3-7'/>";
    case 6:
        return "<circle cx='7.7' cy='7.5' r='3.3'/><path d='M1 17.7a6.8 5.5 0 0 1 13.6 0'/>"
               "<path d='M14.4 15.6l2.4 2.4 4.2-5.6'/>";
    default: return "";
    }
}

}  // namespace

QByteArray navigation_icon_svg(int page, const QColor& color)
{
    QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                                 "stroke='%1' stroke-width='1.6' stroke-linecap='round'")
                      .arg(color.name(QColor::HexRgb));
    // The svg tag is still open here; the '>' appended next closes it.
    if (page == 6)
        svg += QStringLiteral(" stroke-linejoin='round'");
    svg += QLatin1Char('>') + QString::fromLatin1(icon_body(page)) + QStringLiteral("</svg>");
    return svg.toUtf8();
}

NavigationRail::NavigationRail(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
}

void NavigationRail::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent has to draw PE_Widget for its style sheet
    // background to show, and before the bar, which it would cover otherwise.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    // Buttons are found by object name, so one created without "navigationButton" never gets a
    // bar. The class declares no Q_OBJECT, hence dynamic_cast.
    for (QToolButton* child : findChildren<QToolButton*>(QStringLiteral("navigationButton"))) {
        auto* button = dynamic_cast<NavigationButton*>(child);
        if (!button || !button->property("active").toBool())
            continue;
        // Snap every edge to a device pixel, then back: through the
        // painter's own transform, so the bar stays sharp in a scaled canvas.
        const QTransform device = painter.deviceTransform();
        const QRectF snapped =
            device.inverted().mapRect(components::snap_rect(device.mapRect(button->bar_rect(height()))));
        // The arcs below round the right corners with this radius, capped at the bar's width; the
        // left corners stay square.
        const double r = std::min(snapped.width(), 2.0);
        QPainterPath path;
        path.moveTo(snapped.topLeft());
        path.lineTo(snapped.right() - r, snapped.top());
        path.arcTo(QRectF(snapped.right() - 2 * r, snapped.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(snapped.right(), snapped.bottom() - r);
        path.arcTo(QRectF(snapped.right() - 2 * r, snapped.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(snapped.bottomLeft());
        path.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.fillPath(path, kStrong);
    }
}

// Both icons are parsed once here, so a hover or page change merely picks the other renderer. Page
// 4 is the entry pinned to the rail's bottom, and its slot does not affect its place.
NavigationButton::NavigationButton(int page, int slot, QWidget* parent)
    : QToolButton(parent),
      idle_icon_(navigation_icon_svg(page, kIdle)),
      strong_icon_(navigation_icon_svg(page, kStrong)),
      page_(page),
      slot_(slot),
      bottom_(page == 4)
{
}

bool NavigationButton::strong() const
{
    return property("active").toBool() || underMouse();
}

QFont NavigationButton::label_font() const
{
    // The weight comes from the widget's own font, so a style sheet that makes the active entry
    // bolder also changes the measured text.
    return components::make_ui_font(this, 11, font().weight());
}

NavigationEntryGeometry NavigationButton::geometry_in_rail(double rail_height) const
{
    const QRawFont raw = components::ui_raw_font(label_font(), this);
    NavigationEntryGeometry g;
    g.ascent = std::round(raw.ascent());
    const double text_height = g.ascent + std::round(raw.leading()) + std::round(raw.descent());
    g.height = scale_design_px(9) + scale_design_px(21) + scale_design_px(4) + text_height + scale_design_px(7);
    // With a text height of 16, H is 54.12 + 16 = 70.12. Slot 2 then starts at 15.84 + 140.24 =
    // 156.08, and the bottom entry of an 800 px rail at 800 - 13.2 - 70.12 = 716.68.
    g.top = bottom_ ? rail_height - scale_design_px(10) - g.height : scale_design_px(12) + slot_ * g.height;
    g.usable_width = scale_design_px(76) - 1;
    return g;
}

QRectF NavigationButton::bar_rect(double rail_height) const
{
    const NavigationEntryGeometry g = geometry_in_rail(rail_height);
    // The left edge comes to 10.06 - 10.56 = -0.5 and the right one to 2.14; the rail snaps both
    // before filling.
    return QRectF((g.usable_width - scale_design_px(60)) / 2 - scale_design_px(8), g.top + scale_design_px(7),
                  scale_design_px(2), g.height - scale_design_px(14));
}

QSize NavigationButton::sizeHint() const
{
    const QRawFont raw = components::ui_raw_font(label_font(), this);
    // 41 is the 9 + 21 + 4 + 7 of geometry_in_rail(); change the two together, or the button no
    // longer covers what it paints.
    const double height = std::round(raw.ascent()) + scale_design_px(41) + std::round(raw.descent()) +
                          std::round(raw.leading());
    return QSize(79, static_cast<int>(std::lround(height)));
}

void NavigationButton::paintEvent(QPaintEvent*)
{
    const QWidget* rail = parentWidget();
    if (!rail)
        return;
    const NavigationEntryGeometry g = geometry_in_rail(rail->height());
    // Subtracting the position turns rail coordinates into the button's own, so the picture stays
    // put when the layout shifts the button by a pixel.
    const QPointF origin = pos();
    const bool on = strong();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const double icon = scale_design_px(21);
    const QRectF icon_rect(std::round((g.usable_width - icon) / 2) - origin.x(),
                           std::round(g.top + scale_design_px(9)) - origin.y(), icon, icon);
    (on ? strong_icon_ : idle_icon_).render(&painter, icon_rect);

    const QRawFont raw = components::ui_raw_font(label_font(), this);
    const double advance = components::text_advance(raw, text());
    // The label's top is rounded and the ascent is whole already, so the baseline falls on a whole
    // pixel of the rail.
    const double baseline =
        std::round(g.top + scale_design_px(9) + scale_design_px(21) + scale_design_px(4)) + g.ascent;
    components::draw_raw_text(painter, raw, text(),
                              QPointF((g.usable_width - advance) / 2 - origin.x(), baseline - origin.y()),
                              on ? kStrong : kIdle);
}

}  // namespace orvane::ui
