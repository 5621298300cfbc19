/*
 * Scales a 32-bit image one channel at a time in 64-bit integers to produce the exact bytes the
 * tests expect. reference_table gives each target pixel a source offset and a weight per axis, and
 * reference_scale picks one of four formulas by which axes shrink. A shrinking axis takes a
 * weighted sum through accumulate; a growing or unchanged one blends two neighbours in 256ths.
 * Where low bits are dropped is part of the result, so moving or merging shifts changes bytes.
 */
#include "scaler/tests/reference_scaler.h"

namespace orvane::test {
namespace {

std::uint32_t channel(const QImage& img, std::int64_t x, std::int64_t y, int c)
{
    const auto* row = reinterpret_cast<const std::uint32_t*>(img.constScanLine(static_cast<int>(y)));
    return (row[x] >> (8 * c)) & 0xFF;
}

bool shrinks(std::int64_t a, std::int64_t n) { return n < a; }

// Sum along a shrinking axis. read(i) gives the channel of source pixel i
// along that axis.
template <typename Read>
std::uint64_t accumulate(Read read, std::int64_t p, std::int64_t packed)
{
    // The high half is the weight of a whole pixel, the low 16 bits that of the first, partly
    // covered one.
    const std::int64_t c = packed >> 16;
    const std::int64_t w0 = packed & 0xFFFF;
    std::uint64_t sum = read(p) * w0;
    // Weights always total 16384. For 3 -> 2, entry 1 gives pixel 1 the weight 5461; the remaining
    // 10923 equals c, so the loop stops at once and pixel 2 takes it all.
    std::int64_t rest = 16384 - w0;
    for (;;) {
        ++p;
        if (rest <= c)
            break;
        sum += read(p) * c;
        rest -= c;
    }
    if (rest > 0)  // a zero weight adds nothing and may sit past the end
        sum += read(p) * rest;
    return sum;
}

}  // namespace

// Needs a and n of at least 1. Positions are 16.16 fixed point in 64 bits, since 140000 * 65536
// does not fit in 32.
ReferenceTable reference_table(std::int64_t a, std::int64_t n)
{
    ReferenceTable t;
    t.offsets.assign(n, 0);
    t.weights.assign(n, 0);
    const std::int64_t step = a * 65536 / n;
    if (n < a) {
        // Rounded up, so it is at least 1 and accumulate's loop ends. For 3 -> 2 this gives 10923;
        // with 10922, entry 1 would have 1 left over and read pixel 3 of a three-pixel row.
        const std::int64_t c = (n * 16384 + a - 1) / a;
        std::int64_t pos = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            std::int64_t off = pos >> 16;
            if (off < 0)
                off = 0;
            if (off > a - 1)
                off = a - 1;
            t.offsets[i] = off;
            t.weights[i] = c * 65536 + (((65536 - (pos & 0xFFFF)) * c) >> 16);
            pos += step;
        }
    } else {
        // Aligns pixel centres: 2 -> 4 starts at -16384 and steps by 32768, giving fractions 0,
        // 64, 192, 0.
        std::int64_t pos = a * 32768 / n - 32768;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t k = pos >> 16;
            std::int64_t off = k < 0 ? 0 : k;
            if (off > a - 1)
                off = a - 1;
            t.offsets[i] = off;
            // Weight 0 outside the outer centres keeps reference_scale from reading offset + 1
            // past the edge.
            t.weights[i] = (k < 0 || k >= a - 1) ? 0 : ((pos >> 8) & 0xFF);
            pos += step;
        }
    }
    return t;
}

QImage reference_scale(const QImage& src, QSize size)
{
    const std::int64_t sw = src.width(), sh = src.height();
    const std::int64_t tw = size.width(), th = size.height();
    const ReferenceTable xt = reference_table(sw, tw);
    const ReferenceTable yt = reference_table(sh, th);
    const bool x_down = shrinks(sw, tw), y_down = shrinks(sh, th);
    const bool opaque = src.format() == QImage::Format_RGB32;

    QImage out(size, src.format());
    for (std::int64_t y = 0; y < th; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < tw; ++x) {
            const std::int64_t sx = xt.offsets[x], sy = yt.offsets[y];
            std::uint32_t px = 0;
            for (int c = 0; c < 4; ++c) {
                std::uint64_t v = 0;
                if (!x_down && !y_down) {
                    const std::uint64_t fx = xt.weights[x], fy = yt.weights[y];
                    auto P = [&](std::int64_t cx, std::int64_t cy) -> std::uint64_t {
                        return channel(src, cx, cy, c);
                    };
                    if (fy == 0 && fx == 0)
                        v = P(sx, sy);
                    else if (fy == 0)
                        v = (P(sx, sy) * (256 - fx) + P(sx + 1, sy) * fx) >> 8;
                    else if (fx == 0)
                        v = (P(sx, sy) * (256 - fy) + P(sx, sy + 1) * fy) >> 8;
                    else {
                        // Each column is cut to 8 bits before the horizontal blend; blending the
                        // other way round can change the last bit.
                        const std::uint64_t l = (P(sx, sy) * (256 - fy) + P(sx, sy + 1) * fy) >> 8;
                        const std::uint64_t r = (P(sx + 1, sy) * (256 - fy) + P(sx + 1, sy + 1) * fy) >> 8;
                        v = (l * (256 - fx) + r * fx) >> 8;
                    }
                } else if (x_down && y_down) {
                    auto H = [&](std::int64_t r) {
                        return accumulate([&](std::int64_t i) -> std::uint64_t { return channel(src, i, r, c); },
                                          sx, xt.weights[x]) >> 4;
                    };
                    // Two 14-bit weights make 28 bits: 4 go after each row and 24 here, so a
                    // uniform 255 stays 255.
                    v = accumulate([&](std::int64_t r) { return H(r); }, sy, yt.weights[y]) >> 24;
                } else if (x_down) {
                    auto row_acc = [&](std::int64_t r) {
                        return accumulate([&](std::int64_t i) -> std::uint64_t { return channel(src, i, r, c); },
                                          sx, xt.weights[x]);
                    };
                    const std::uint64_t fy = yt.weights[y];
                    std::uint64_t h = row_acc(sy);
                    // The blend works on the full 14-bit sums. With fy at 0, row sy + 1 may not
                    // exist.
                    if (fy > 0)
                        h = (h * (256 - fy) + row_acc(sy + 1) * fy) >> 8;
                    v = h >> 14;
                } else {
                    auto col_acc = [&](std::int64_t col) {
                        return accumulate([&](std::int64_t i) -> std::uint64_t { return channel(src, col, i, c); },
                                          sy, yt.weights[y]);
                    };
                    const std::uint64_t fx = xt.weights[x];
                    std::uint64_t s = col_acc(sx);
                    if (fx > 0)
                        s = (s * (256 - fx) + col_acc(sx + 1) * fx) >> 8;
                    v = s >> 14;
                }
                if (v > 255)
                    v = 255;
                // Without a shrinking axis, the top byte of RGB32 is interpolated like the
                // colours.
                if (c == 3 && opaque && (x_down || y_down))
                    v = 255;
                px |= static_cast<std::uint32_t>(v) << (8 * c);
            }
            row[x] = px;
        }
    }
    return out;
}

}  // namespace orvane::test
