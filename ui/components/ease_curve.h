#pragma once

#include <QEasingCurve>

namespace orvane::ui::components {

// The kit's one fade curve: the common "ease" timing curve, a cubic Bézier
// through (0.25, 0.1) and (0.25, 1.0).
QEasingCurve ease_curve();

}  // namespace orvane::ui::components
