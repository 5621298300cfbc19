/*
 * Pins the sidebar's search text, magnifier and announcement bell to fixed points of the window,
 * wherever the layouts put the widgets. The grid functions give the origin from which both widgets
 * derive positions in window coordinates. On painting, each subtracts its own window origin; the
 * search field must hand the results to its base class before that paints, while the bell draws
 * its SVG itself.
 */
#include "ui/wall/home_anchored.h"

#include "ui/components/design_px.h"
#include "ui/components/typography.h"
#include "ui/wall/wall_paint.h"

#include <QPainter>
#include <QVariant>

#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

double home_grid_left()
{
    return scale_design_px(76) + 1;
}

double home_grid_top()
{
    return scale_design_px(40) + 1;
}

HomeSearchInput::HomeSearchInput(QWidget* parent) : components::Input(components::Input::Search, parent)
{
    // Taken between two rounded edges rather than by rounding s(8) alone, so the margin follows
    // where the edges land on whole pixels. With s(n) = n: 64 - 55 - 2 = 7.
    const int top = qRound(scale_design_px(8) + scale_design_px(14) + scale_design_px(40) + 2) -
                    qRound(scale_design_px(14) + scale_design_px(40) + 1) - 2;
    setTextMargins(27, top, 0, 0);
}

HomeSearchInput::~HomeSearchInput() = default;

double HomeSearchInput::window_text_left()
{
    // The last two terms are the magnifier's width and the gap after it. With s(n) = n the icon
    // starts at 102 and the text at 77 + 1 + 14 + 10 + 8 + 14 = 124.
    return home_grid_left() + 1 + scale_design_px(14) + scale_design_px(10) + scale_design_px(8) +
           scale_design_px(14);
}

QRectF HomeSearchInput::window_icon_rect() const
{
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double side = scale_design_px(14);
    const double line = qRound(raw.descent()) + qRound(raw.leading()) + qRound(raw.ascent());
    const double x = home_grid_left() + 1 + scale_design_px(14) + scale_design_px(10);
    const double y = home_grid_top() + scale_design_px(14) + (line + 2 * scale_design_px(8) + 2 - side) * 0.5;
    return QRectF(x, y, side, side);
}

void HomeSearchInput::paintEvent(QPaintEvent* event)
{
    const QPointF origin = window_origin(this);
    const double left = window_text_left();
    setProperty("homeCssTextLeft", left);
    set_text_start(left - origin.x());
    set_search_icon_rect(window_icon_rect().translated(-origin));
    components::Input::paintEvent(event);
}

HomeAnnouncementIcon::HomeAnnouncementIcon(QWidget* parent) : QLabel(parent)
{
    bell_.load(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#9a9a9a' "
                          "stroke-width='1.6' stroke-linecap='round'>"
                          "<path d='M6.5 10a5.5 5.5 0 0 1 11 0c0 4 1.5 5.5 1.5 5.5H5S6.5 14 6.5 10z'/>"
                          "<path d='M10 18.5a2 2 0 0 0 4 0'/></svg>"));
}

HomeAnnouncementIcon::~HomeAnnouncementIcon() = default;

QRectF HomeAnnouncementIcon::window_icon_rect()
{
    const double side = scale_design_px(15);
    // With s(n) = n, x = 77 + 262 + 18 = 357 and y = 41 + 10 + 7.5 = 58.5 before snapping.
    return components::snap_rect_origin(QRectF(home_grid_left() + scale_design_px(262) + scale_design_px(18),
                                               home_grid_top() + scale_design_px(10) + (scale_design_px(30) - side) * 0.5,
                                               side, side));
}

void HomeAnnouncementIcon::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Painting is clipped to the label, so the bell shows only where the widget covers that window
    // point.
    render_svg(painter, bell_, window_icon_rect().translated(-window_origin(this)));
}

}  // namespace orvane::ui
