/*
 * Turns the cloud-disk window's content scale into shadow measurements and, on each follow(),
 * refreshes the stored scale before placing the shadow, so that placement and later metrics()
 * calls use the same scale.
 */
#include "ui/shell/cloud_window_shadow.h"

#include "ui/components/design_px.h"

#include <QVariant>

#include <cmath>

namespace orvane::ui {

ShadowMetrics cloud_shadow_metrics(double scale, double ratio)
{
    using components::scale_design_px;
    const double unit = scale_design_px(1) * scale;
    ShadowMetrics m;
    // Rounding up keeps a fractional margin from cropping the edge of the blur.
    m.side = int(std::ceil(scale_design_px(105) * scale));
    m.top = int(std::ceil(scale_design_px(79) * scale));
    m.bottom = int(std::ceil(scale_design_px(131) * scale));
    m.radius = scale_design_px(10) * scale;
    m.offset = 26 * unit;
    // Only the blur box and the core length depend on the pixel ratio, so follow() can place with
    // a ratio of 1.0 and still get the right margins.
    m.box = gaussian_box_length(35 * unit * ratio);
    m.core_length = shadow_core_length(m.box, m.radius, m.offset, ratio);
    m.opacity = 0.3;
    return m;
}

CloudWindowShadow::CloudWindowShadow(QWidget* window)
    : WindowShadow(window, QStringLiteral("cloudDiskWindowShadow"), QColor(0x11, 0x11, 0x11))
{
}

ShadowMetrics CloudWindowShadow::metrics(double ratio) const
{
    return cloud_shadow_metrics(scale_, ratio);
}

void CloudWindowShadow::follow()
{
    bool ok = false;
    const double scale = target_->property("windowContentScale").toDouble(&ok);
    // Before the window's canvas has published a scale, keep the last one.
    if (ok && scale > 0)
        scale_ = scale;
    // Copied on every follow so that a window kept off the screen does not leave a visible shadow
    // on it.
    setAttribute(Qt::WA_DontShowOnScreen, target_->testAttribute(Qt::WA_DontShowOnScreen));
    place(metrics(1.0), target_->isVisible() && !target_->isMinimized() && !target_->isMaximized());
}

}  // namespace orvane::ui
