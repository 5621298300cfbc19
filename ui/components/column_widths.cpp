/*
 * Shares a total width among columns by weight, in passes that repeat while a column is pushed up
 * to its minimum.
 */
#include "ui/components/column_widths.h"

namespace orvane::ui::components {

QVector<double> distribute_column_widths(double total, const QVector<double>& min_widths,
                                         const QVector<double>& weights)
{
    const int n = min_widths.size();
    QVector<double> widths = min_widths;
    QVector<bool> fixed(n);
    auto weight = [&](int i) { return i < weights.size() ? weights[i] : 0.0; };
    for (int i = 0; i < n; ++i)
        fixed[i] = weight(i) == 0;

    // With a total of 100, minimums 10, 50, 10 and equal weights, each share is 33.3, so the
    // second column is fixed at 50. The next pass gives the others 25 each and ends the loop.
    // Every repeat fixes at least one column, so the loop terminates.
    for (;;) {
        double remaining = total;
        double weight_sum = 0;
        for (int i = 0; i < n; ++i) {
            if (fixed[i])
                remaining -= widths[i];
            else
                weight_sum += weight(i);
        }
        // Every column is fixed; this also guards the division below.
        if (weight_sum == 0)
            break;
        bool fixed_any = false;
        for (int i = 0; i < n; ++i) {
            if (fixed[i])
                continue;
            const double share = remaining * weight(i) / weight_sum;
            if (min_widths[i] > share) {
                widths[i] = min_widths[i];
                fixed[i] = true;
                fixed_any = true;
            } else {
                widths[i] = share;
            }
        }
        if (!fixed_any)
            break;
    }
    return widths;
}

}  // namespace orvane::ui::components
