#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace orvane::test {

// A deliberately plain re-statement of the scaling rules, one channel at a
// time, used to check the library bit for bit. It shares no code with it.
struct ReferenceTable {
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> weights;
};

ReferenceTable reference_table(std::int64_t a, std::int64_t n);

// Scales an RGB32 or ARGB32_Premultiplied image to size (same format out).
QImage reference_scale(const QImage& source, QSize size);

}  // namespace orvane::test
