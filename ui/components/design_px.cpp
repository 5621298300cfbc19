/*
 * Puts design lengths and rectangles on pixel grids and compares rectangles with a tolerance.
 */
#include "ui/components/design_px.h"

#include <cmath>

namespace orvane::ui::components {

double scale_design_px(double design_length)
{
    // 10 design pixels are 13.2, or 844.8 steps of 1/64; floored to 844 that is 13.1875.
    return std::floor(design_length * kDesignScale * 64.0) / 64.0;
}

QRectF snap_rect_origin(const QRectF& rect)
{
    return QRectF(QPointF(qRound(rect.x()), qRound(rect.y())), rect.size());
}

QRectF snap_rect(const QRectF& rect)
{
    // Edges at 0.4 and 10.6 go to 0 and 11, so a width of 10.2 becomes 11.
    const QPointF top_left(qRound(rect.left()), qRound(rect.top()));
    const QPointF bottom_right(qRound(rect.x() + rect.width()), qRound(rect.y() + rect.height()));
    return QRectF(top_left, bottom_right);
}

bool fuzzy_equal(const QRectF& a, const QRectF& b)
{
    // Shifted by one so that values near zero compare sensibly.
    return qFuzzyCompare(a.x() + 1, b.x() + 1) && qFuzzyCompare(a.y() + 1, b.y() + 1) &&
           qFuzzyCompare(a.width() + 1, b.width() + 1) && qFuzzyCompare(a.height() + 1, b.height() + 1);
}

}  // namespace orvane::ui::components
