#pragma once

#include <cstdint>
#include <vector>

namespace orvane::media {

// Maps every target pixel of one axis to its source pixels and weights.
// Shrinking axis (n < a): weights hold C * 65536 + w0, both 14-bit fixed
// point (16384 = one whole source pixel). Growing or equal axis: weights hold
// the 8-bit fraction of the next source pixel (0 = no neighbour is read).
struct AxisTable {
    std::vector<std::int32_t> offsets;
    std::vector<std::int32_t> weights;
    bool shrinking = false;
};

// a = source length, n = target length, both at least 1. The arithmetic is
// 64-bit so sides beyond 65535 neither overflow nor leave the source.
AxisTable build_axis_table(int a, int n);

inline int whole_weight(std::int32_t packed) { return packed >> 16; }
inline int first_weight(std::int32_t packed) { return packed & 0xFFFF; }

}  // namespace orvane::media
