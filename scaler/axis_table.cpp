/*
 * Computes source offsets and weights per target pixel by stepping a 16.16 fixed-point position
 * along the axis.
 */
#include "scaler/axis_table.h"

#include <algorithm>

namespace orvane::media {

AxisTable build_axis_table(int a, int n)
{
    AxisTable table;
    table.offsets.assign(static_cast<std::size_t>(n), 0);
    table.weights.assign(static_cast<std::size_t>(n), 0);
    table.shrinking = n < a;
    const std::int64_t step = static_cast<std::int64_t>(a) * 65536 / n;
    const std::int32_t last = a - 1;

    if (table.shrinking) {
        // Rounded up. For a = 4, n = 2 it is 32771 / 4 = 8192, half of 16384.
        const std::int64_t c = (static_cast<std::int64_t>(n) * 16384 + a - 1) / a;
        std::int64_t pos = 0;
        for (int i = 0; i < n; ++i, pos += step) {
            const std::int64_t w0 = ((65536 - (pos & 0xFFFF)) * c) >> 16;
            table.offsets[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(pos >> 16, 0, last));
            table.weights[i] = static_cast<std::int32_t>(c * 65536 + w0);
        }
        return table;
    }

    // Aligns pixel centres. For a = 2, n = 4 the positions are -16384, 16384, 49152 and 81920,
    // giving offsets 0, 0, 0, 1 and weights 0, 64, 192, 0.
    std::int64_t pos = static_cast<std::int64_t>(a) * 32768 / n - 32768;
    for (int i = 0; i < n; ++i, pos += step) {
        const std::int64_t k = pos >> 16;
        table.offsets[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(k, 0, last));
        table.weights[i] = (k < 0 || k >= last) ? 0 : static_cast<std::int32_t>((pos >> 8) & 0xFF);
    }
    return table;
}

}  // namespace orvane::media
