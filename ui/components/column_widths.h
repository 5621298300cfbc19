#pragma once

#include <QVector>

namespace orvane::ui::components {

// Shares `total` out among columns: each starts at its minimum; columns of
// weight 0 stay there, the others share what the fixed ones leave in
// proportion to their weights, and a column whose minimum exceeds its share
// is fixed at its minimum, pass after pass until a pass fixes none. Nothing
// is rounded. When the minimums exceed the total, every column keeps its
// minimum. A column without a weight counts as weight 0.
QVector<double> distribute_column_widths(double total, const QVector<double>& min_widths,
                                         const QVector<double>& weights);

}  // namespace orvane::ui::components
