/*
 * Builds a spline of one segment that ends at (1, 1), so an animation finishes at its full value.
 */
#include "ui/components/ease_curve.h"

#include <QPointF>

namespace orvane::ui::components {

QEasingCurve ease_curve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace orvane::ui::components
