/*
 * Creates the toolbar's buttons and places them by hand, without a layout. The constructor fixes
 * the height and runs the placing once; each resize runs it again. The width depends only on
 * design sizes, so setting it from within the resize handler settles at once.
 */
#include "ui/wall/home_toolbar_buttons.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/wall/home_buttons.h"

#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

HomeToolbarButtons::HomeToolbarButtons(QWidget* parent)
    : QWidget(parent),
      density_(new components::IconButton(this)),
      rotate_(new components::IconButton(this)),
      passthrough_(new HomePassthroughButton(this)),
      refresh_(new HomeRefreshButton(this))
{
    density_->setObjectName(QStringLiteral("previewDensityButton"));
    rotate_->setObjectName(QStringLiteral("wallRotateButton"));
    passthrough_->setObjectName(QStringLiteral("previewPassthroughButton"));
    refresh_->setObjectName(QStringLiteral("wallButton"));
    setFixedHeight(qRound(scale_design_px(30)));
    layout_buttons();
}

HomeToolbarButtons::~HomeToolbarButtons() = default;

void HomeToolbarButtons::layout_buttons()
{
    const double b = scale_design_px(34);
    const double g = scale_design_px(12);
    const double h = scale_design_px(30);
    // The part of s(18) the toolbar row's whole-pixel right margin dropped.
    const double r = scale_design_px(18) - std::floor(scale_design_px(18));
    setFixedWidth(int(std::ceil(3 * g + 4 * b + r)));

    // Places run leftwards from the right edge, so the fraction gained by rounding the width up is
    // left over at the left end.
    double x = width() - r - b;
    refresh_->set_geometry_f(QRectF(x, 0, b, h));
    x -= g + b;
    rotate_->set_geometry_f(QRectF(x, 0, b, h));
    x -= g + b;
    // This button takes whole pixels: toAlignedRect() gives the smallest integer rectangle that
    // holds the fractional one.
    passthrough_->setGeometry(QRectF(x, 0, b, h).toAlignedRect());
    x -= g + b;
    density_->set_geometry_f(QRectF(x, 0, b, h));
}

void HomeToolbarButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout_buttons();
}

}  // namespace orvane::ui
