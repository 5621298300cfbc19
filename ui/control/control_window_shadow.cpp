/*
 * Sizes a control window's shadow in proportion to how far the window is scaled from its design
 * size. The follow step stores the scale before placing the shadow, because the metrics are
 * computed from that stored value.
 */
#include "ui/control/control_window_shadow.h"

#include <QVariant>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

ShadowMetrics shadow_metrics(double scale, double ratio)
{
    ShadowMetrics m;
    m.side = int(std::ceil(81 * scale));
    m.top = int(std::ceil(58 * scale));
    m.bottom = int(std::ceil(104 * scale));
    m.radius = 15.12 * scale;
    m.offset = 23.4 * scale;
    // Only the blur takes the pixel ratio here; the margins do not, so follow can place the window
    // with a ratio of 1.
    m.box = gaussian_box_length(27 * scale * ratio);
    m.core_length = shadow_core_length(m.box, m.radius, m.offset, ratio);
    m.opacity = 0.22;
    return m;
}

ControlWindowShadow::ControlWindowShadow(QWidget* control_window)
    : WindowShadow(control_window, QStringLiteral("controlWindowShadow"), QColor(17, 17, 17))
{
}

ShadowMetrics ControlWindowShadow::metrics(double ratio) const
{
    return shadow_metrics(scale_, ratio);
}

void ControlWindowShadow::follow()
{
    QSize d = target_->property("windowDesignSize").toSize();
    // A missing property yields an empty size; the target's own size then gives scale 1.
    if (d.isEmpty())
        d = target_->size();
    if (!d.isEmpty())
        scale_ = std::min(double(target_->width()) / d.width(), double(target_->height()) / d.height());
    place(metrics(1.0), target_->isVisible() && !target_->isMinimized());
}

}  // namespace orvane::ui
