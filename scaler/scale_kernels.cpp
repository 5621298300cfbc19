/*
 * Scales 32-bit images in fixed point, by area averaging on an axis that shrinks and bilinear
 * mixing on one that does not. scale_image checks the input, settles the target size and pixel
 * format, builds one table per axis and hands them to run_scale_kernel. That picks per-pixel
 * templates, written once over ScalarLanes or Sse2Lanes, or flattens the tables into plans for the
 * row kernels. Area weights total 16384 per axis and bilinear weights 256, and the shifts between
 * steps keep each sum within 32 bits.
 */
#include "scaler/scale_kernels.h"

#include "scaler/fast_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvane::media {
namespace {

// Per-channel arithmetic on the four channels (B, G, R, A) of one pixel,
// each in an unsigned 32-bit lane.
struct ScalarLanes {
    using V = std::array<std::uint32_t, 4>;

    static V unpack(std::uint32_t px)
    {
        return {px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF, px >> 24};
    }
    // px channels (<= 255) times a weight of at most 16384.
    static V mul_px(std::uint32_t px, int w) { return mul(unpack(px), static_cast<std::uint32_t>(w)); }
    // Lanes of at most 255 times a weight of at most 256.
    static V mul_small(V v, int w) { return mul(v, static_cast<std::uint32_t>(w)); }
    // Products wrap silently at 32 bits, so callers must shift first where needed. The largest use
    // is 261120 * 16384 in area_xy, which just fits.
    static V mul(V v, std::uint32_t w) { return {v[0] * w, v[1] * w, v[2] * w, v[3] * w}; }
    static V add(V a, V b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
    static V shr(V v, int s) { return {v[0] >> s, v[1] >> s, v[2] >> s, v[3] >> s}; }
    static std::uint32_t pack(V v)
    {
        std::uint32_t px = 0;
        // Runs from alpha down to blue so that blue ends in the lowest byte. The clamp keeps a
        // large lane from spilling into its neighbour.
        for (int c = 3; c >= 0; --c)
            px = (px << 8) | std::min<std::uint32_t>(v[c], 255);
        return px;
    }
};

// Offers the same operations as ScalarLanes, so the templates below take either; both must give
// the same bits.
struct Sse2Lanes {
    using V = __m128i;

    static V unpack(std::uint32_t px)
    {
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), zero), zero);
    }
    // Each 32-bit lane holds a value below 2^15 in its low half and zero in
    // its high half, so one multiply-add gives value * w per lane.
    static V mul_px(std::uint32_t px, int w) { return _mm_madd_epi16(unpack(px), _mm_set1_epi32(w)); }
    static V mul_small(V v, int w) { return _mm_madd_epi16(v, _mm_set1_epi32(w)); }
    static V mul(V v, std::uint32_t w)
    {
        const __m128i wv = _mm_set1_epi32(static_cast<int>(w));
        // _mm_mul_epu32 multiplies lanes 0 and 2 only, so lanes 1 and 3 are moved down for a
        // second multiply. The low halves of the four products are then put back in order, which
        // loses nothing while each product fits 32 bits.
        const __m128i even = _mm_mul_epu32(v, wv);
        const __m128i odd = _mm_mul_epu32(_mm_srli_si128(v, 4), wv);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V shr(V v, int s) { return _mm_srl_epi32(v, _mm_cvtsi32_si128(s)); }
    static std::uint32_t pack(V v)
    {
        // Lanes are at most 255 here; the saturating packs clamp like the
        // scalar build.
        const __m128i words = _mm_packs_epi32(v, v);
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    }
};

// One shrinking-axis entry unrolled: the first source pixel with weight w0,
// `middle` whole pixels with weight c, then one pixel with weight rest (none
// when rest is 0).
struct Span {
    int first = 0;
    int w0 = 0;
    int c = 0;
    // A count, not an index: the pixel that takes rest is first + middle + 1.
    int middle = 0;
    int rest = 0;
};

std::vector<Span> spans_of(const AxisTable& table, int source_length)
{
    std::vector<Span> spans(table.offsets.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Span& s = spans[i];
        s.first = table.offsets[i];
        s.w0 = first_weight(table.weights[i]);
        s.c = whole_weight(table.weights[i]);
        int rest = 16384 - s.w0;
        // Needs a positive c to end. With w0 and c both 6554, 9830 is left: one whole pixel, then
        // rest 3276. The test is strict, so with both at 8192 the second pixel becomes rest and
        // middle stays 0.
        while (rest > s.c) {
            rest -= s.c;
            ++s.middle;
        }
        s.rest = rest;
        // The weights never reach past the last source pixel; keep the reads
        // inside the row even if a table ever said otherwise.
        const int last = source_length - 1;
        if (s.first + s.middle > last)
            s.middle = std::max(0, last - s.first);
        // Comes after the cut of middle, on which it depends. Weight dropped here is not given to
        // another pixel, so totals never pass 16384 and the 32-bit bounds still hold.
        if (s.rest > 0 && s.first + s.middle + 1 > last)
            s.rest = 0;
    }
    return spans;
}

// Sums the span's pixels from p, along a row with stride 1 or down a column with the row stride.
// The result is not shifted: up to 255 * 16384 = 4177920 per lane.
template <typename L>
typename L::V accumulate(const std::uint32_t* p, std::ptrdiff_t stride, const Span& s)
{
    const std::uint32_t* q = p + s.first * stride;
    typename L::V sum = L::mul_px(*q, s.w0);
    for (int j = 0; j < s.middle; ++j) {
        q += stride;
        sum = L::add(sum, L::mul_px(*q, s.c));
    }
    // The next pixel may lie outside the image when rest is 0, so it is read only under this test.
    if (s.rest > 0)
        sum = L::add(sum, L::mul_px(q[stride], s.rest));
    return sum;
}

struct Frame {
    const uchar* src;
    std::ptrdiff_t src_stride;  // in pixels
    uchar* dst;
    std::ptrdiff_t dst_bpl;
    int width;
    int height;
    std::uint32_t alpha_or;  // 0xFF000000 for RGB32 targets of the area kernels

    // src_stride counts pixels, so the cast comes before the step; dst_bpl counts bytes, so
    // dst_row steps first and casts after.
    const std::uint32_t* src_row(int r) const
    {
        return reinterpret_cast<const std::uint32_t*>(src) + r * src_stride;
    }
    std::uint32_t* dst_row(int r) const { return reinterpret_cast<std::uint32_t*>(dst + r * dst_bpl); }
};

// Takes the next column or row only when its fraction is above 0, so a table entry on the last
// pixel with fraction 0 reads nothing beyond the image.
template <typename L>
void bilinear_up(const Frame& f, const AxisTable& xt, const AxisTable& yt)
{
    for (int y = 0; y < f.height; ++y) {
        const int sy = yt.offsets[y];
        const int fy = yt.weights[y];
        const std::uint32_t* r0 = f.src_row(sy);
        const std::uint32_t* r1 = fy > 0 ? f.src_row(sy + 1) : r0;
        std::uint32_t* out = f.dst_row(y);
        for (int x = 0; x < f.width; ++x) {
            const int sx = xt.offsets[x];
            const int fx = xt.weights[x];
            if (fy == 0 && fx == 0) {
                out[x] = r0[sx];
            } else if (fy == 0) {
                out[x] = L::pack(L::shr(L::add(L::mul_px(r0[sx], 256 - fx), L::mul_px(r0[sx + 1], fx)), 8));
            } else if (fx == 0) {
                out[x] = L::pack(L::shr(L::add(L::mul_px(r0[sx], 256 - fy), L::mul_px(r1[sx], fy)), 8));
            } else {
                // Mixes vertically first and drops to 8 bits before mixing across, the same order
                // as the row kernels. Changing the order could change the rounding: 100 and 101 at
                // half give 100, not 100.5.
                const auto left = L::shr(L::add(L::mul_px(r0[sx], 256 - fy), L::mul_px(r1[sx], fy)), 8);
                const auto right =
                    L::shr(L::add(L::mul_px(r0[sx + 1], 256 - fy), L::mul_px(r1[sx + 1], fy)), 8);
                out[x] = L::pack(L::shr(L::add(L::mul_small(left, 256 - fx), L::mul_small(right, fx)), 8));
            }
        }
    }
}

template <typename L>
void area_xy(const Frame& f, const std::vector<Span>& xs, const std::vector<Span>& ys)
{
    for (int y = 0; y < f.height; ++y) {
        const Span& sy = ys[y];
        std::uint32_t* out = f.dst_row(y);
        for (int x = 0; x < f.width; ++x) {
            const Span& sx = xs[x];
            // Dropping 4 bits here and 24 at the end undoes both weights of 14 bits. For a flat
            // channel of 100: 1638400 >> 4 = 102400, times 16384 is 1677721600, and >> 24 gives
            // 100 again.
            auto row_sum = [&](int r) { return L::shr(accumulate<L>(f.src_row(r), 1, sx), 4); };
            int r = sy.first;
            auto v = L::mul(row_sum(r), static_cast<std::uint32_t>(sy.w0));
            for (int j = 0; j < sy.middle; ++j)
                v = L::add(v, L::mul(row_sum(++r), static_cast<std::uint32_t>(sy.c)));
            // r now stands on the last middle row, or on the first row when there is none, so the
            // rest row is the next one.
            if (sy.rest > 0)
                v = L::add(v, L::mul(row_sum(r + 1), static_cast<std::uint32_t>(sy.rest)));
            out[x] = L::pack(L::shr(v, 24)) | f.alpha_or;
        }
    }
}

template <typename L>
void area_x_bilinear_y(const Frame& f, const std::vector<Span>& xs, const AxisTable& yt)
{
    for (int y = 0; y < f.height; ++y) {
        const int sy = yt.offsets[y];
        const int fy = yt.weights[y];
        const std::uint32_t* r0 = f.src_row(sy);
        std::uint32_t* out = f.dst_row(y);
        for (int x = 0; x < f.width; ++x) {
            auto h = accumulate<L>(r0, 1, xs[x]);
            if (fy > 0) {
                const auto h1 = accumulate<L>(f.src_row(sy + 1), 1, xs[x]);
                // These lanes are wider than 16 bits, so the full mul is needed rather than
                // mul_small. 4177920 * 256 still fits 32 bits, and >> 8 returns to the 14-bit
                // scale.
                h = L::shr(L::add(L::mul(h, static_cast<std::uint32_t>(256 - fy)),
                                  L::mul(h1, static_cast<std::uint32_t>(fy))),
                           8);
            }
            out[x] = L::pack(L::shr(h, 14)) | f.alpha_or;
        }
    }
}

template <typename L>
void area_y_bilinear_x(const Frame& f, const AxisTable& xt, const std::vector<Span>& ys)
{
    const std::uint32_t* base = f.src_row(0);
    for (int y = 0; y < f.height; ++y) {
        std::uint32_t* out = f.dst_row(y);
        for (int x = 0; x < f.width; ++x) {
            const int sx = xt.offsets[x];
            const int fx = xt.weights[x];
            // Walks down column sx: the stride is a whole source row, and the span's first selects
            // the starting row.
            auto s = accumulate<L>(base + sx, f.src_stride, ys[y]);
            if (fx > 0) {
                const auto s1 = accumulate<L>(base + sx + 1, f.src_stride, ys[y]);
                s = L::shr(L::add(L::mul(s, static_cast<std::uint32_t>(256 - fx)),
                                  L::mul(s1, static_cast<std::uint32_t>(fx))),
                           8);
            }
            out[x] = L::pack(L::shr(s, 14)) | f.alpha_or;
        }
    }
}

// Only shrinking tables go through spans_of, because their weights hold a packed first and whole
// weight, while the others hold plain fractions of 256.
template <typename L>
void run(const Frame& f, const AxisTable& xt, const AxisTable& yt, int sw, int sh)
{
    if (!xt.shrinking && !yt.shrinking)
        bilinear_up<L>(f, xt, yt);
    else if (xt.shrinking && yt.shrinking)
        area_xy<L>(f, spans_of(xt, sw), spans_of(yt, sh));
    else if (xt.shrinking)
        area_x_bilinear_y<L>(f, spans_of(xt, sw), yt);
    else
        area_y_bilinear_x<L>(f, xt, spans_of(yt, sh));
}

// Scratch rows for the vector kernels, 32-byte aligned.
template <typename T>
class AlignedScratch {
public:
    explicit AlignedScratch(std::size_t count) : storage_(count + 32 / sizeof(T), T{})
    {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        // Moves up to the next multiple of 32 within the extra 32 bytes. An address 16 past a
        // boundary skips 16 bytes, four 32-bit elements; the outer % 32 makes an aligned address
        // skip none.
        data_ = storage_.data() + ((32 - address % 32) % 32) / sizeof(T);
    }
    T* data() { return data_; }

private:
    std::vector<T> storage_;
    // Points into storage_, so it is valid only while this object keeps that buffer.
    T* data_ = nullptr;
};

// The taps of a shrinking axis entry: w0 on the first pixel, c on each of
// `middle` more, then `rest` on the next one when it is not 0.
template <typename Visit>
void visit_taps(const Span& s, Visit&& visit)
{
    // Visits pixels in rising order without gaps; run_fast_area relies on this when it joins two
    // taps into one pair.
    visit(s.first, s.w0);
    for (int j = 1; j <= s.middle; ++j)
        visit(s.first + j, s.c);
    if (s.rest > 0)
        visit(s.first + s.middle + 1, s.rest);
}

void run_fast_area(const FastFrame& f, const AxisTable& xt, const AxisTable& yt, int sw, int sh,
                   KernelFlavor flavor)
{
    // A shrinking axis has at least two source columns, so every tap has a
    // neighbour inside the row.
    std::vector<std::int32_t> pair_start {0}, pair_columns, pair_weights;
    std::vector<std::pair<int, int>> taps;
    auto add_pair = [&](int left, int left_weight, int right_weight) {
        pair_columns.push_back(left);
        // One 32-bit weight pair per channel, left in the low half and right in the high half,
        // matching the order in which the kernels interleave two pixels.
        pair_weights.insert(pair_weights.end(), 4, left_weight | (right_weight << 16));
    };
    for (const Span& s : spans_of(xt, sw)) {
        taps.clear();
        visit_taps(s, [&](int column, int weight) { taps.emplace_back(column, weight); });
        for (std::size_t k = 0; k < taps.size(); k += 2) {
            const auto [column, weight] = taps[k];
            // An odd tap left over still needs two pixels to load. It takes its right neighbour
            // with weight 0, or at the end of the row its left one: with sw 5, a lone tap on
            // column 4 becomes the pair 3 and 4 with weights 0 and w.
            if (k + 1 < taps.size())
                add_pair(column, weight, taps[k + 1].second);
            else if (column + 1 < sw)
                add_pair(column, weight, 0);
            else
                add_pair(column - 1, 0, weight);
        }
        // Each entry closes one column and opens the next, so the array ends with width + 1
        // entries.
        pair_start.push_back(static_cast<std::int32_t>(pair_columns.size()));
    }
    std::vector<std::int32_t> row_start {0}, rows, row_weights;
    for (const Span& s : spans_of(yt, sh)) {
        visit_taps(s, [&](int row, int weight) {
            rows.push_back(row);
            row_weights.push_back(weight);
        });
        row_start.push_back(static_cast<std::int32_t>(rows.size()));
    }
    const std::size_t row_size = std::size_t(f.width) * 4;
    AlignedScratch<std::uint32_t> h(row_size), cached(row_size), acc(row_size);
    // Takes raw pointers, so the vectors must be complete by now: a later push_back could move
    // their storage.
    const AreaPlan plan {pair_start.data(), pair_columns.data(), pair_weights.data(), row_start.data(),
                         rows.data(),       row_weights.data(),  h.data(),            cached.data(),
                         acc.data()};
    if (flavor == KernelFlavor::avx2)
        area_kernel_avx2(f, plan);
    else if (flavor == KernelFlavor::sse41)
        area_kernel_sse41(f, plan);
    else
        area_kernel_sse2(f, plan);
}

void run_fast_bilinear(const FastFrame& f, const AxisTable& xt, const AxisTable& yt, int sw, KernelFlavor flavor)
{
    std::vector<std::int32_t> x_weights;
    x_weights.reserve(xt.weights.size() * 4);
    // For fx 64 each of the four channels gets 192 in the low half and 64 in the high half.
    for (std::int32_t fx : xt.weights)
        x_weights.insert(x_weights.end(), 4, (256 - fx) | (fx << 16));
    // The kernels load two pixels at every column offset, even when fx is 0, so the row is longer
    // than the source.
    AlignedScratch<std::uint16_t> row((std::size_t(sw) + 2) * 4);
    const BilinearPlan plan {xt.offsets.data(), x_weights.data(), yt.offsets.data(), yt.weights.data(), sw,
                             row.data()};
    // SSE4.1 shares the SSE2 kernel here, as the bilinear steps need no 32-bit multiply.
    if (flavor == KernelFlavor::avx2)
        bilinear_kernel_avx2(f, plan);
    else
        bilinear_kernel_sse2(f, plan);
}

}  // namespace

std::vector<KernelFlavor> supported_kernel_flavors()
{
    // Ordered from the plainest to the widest set, since best_kernel_flavor takes the last. SSE2
    // belongs to every x86-64 processor and needs no test.
    std::vector<KernelFlavor> flavors {KernelFlavor::scalar, KernelFlavor::sse2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1"))
        flavors.push_back(KernelFlavor::sse41);
    if (__builtin_cpu_supports("avx2"))
        flavors.push_back(KernelFlavor::avx2);
    return flavors;
}

KernelFlavor best_kernel_flavor() { return supported_kernel_flavors().back(); }

const char* kernel_flavor_name(KernelFlavor flavor)
{
    switch (flavor) {
    case KernelFlavor::scalar: return "scalar";
    case KernelFlavor::sse2: return "SSE2";
    case KernelFlavor::sse41: return "SSE4.1";
    case KernelFlavor::avx2: return "AVX2";
    }
    return "?";
}

// Expects target to have the size the tables were built for, with both images at four bytes per
// pixel.
void run_scale_kernel(const QImage& source, QImage& target, const AxisTable& x_table,
                      const AxisTable& y_table, KernelFlavor flavor)
{
    Frame f{source.constBits(),
            source.bytesPerLine() / 4,
            target.bits(),
            target.bytesPerLine(),
            target.width(),
            target.height(),
            target.format() == QImage::Format_RGB32 ? 0xFF000000u : 0u};
    const int sw = source.width();
    const int sh = source.height();
    if (flavor == KernelFlavor::scalar) {
        run<ScalarLanes>(f, x_table, y_table, sw, sh);
        return;
    }
    // The mixed cases (one axis shrinks, the other grows) keep the SSE2
    // per-pixel build.
    const FastFrame fast {f.src_row(0), f.src_stride, f.dst, f.dst_bpl, f.width, f.height, f.alpha_or};
    if (x_table.shrinking && y_table.shrinking)
        run_fast_area(fast, x_table, y_table, sw, sh, flavor);
    else if (!x_table.shrinking && !y_table.shrinking)
        run_fast_bilinear(fast, x_table, y_table, sw, flavor);
    else
        run<Sse2Lanes>(f, x_table, y_table, sw, sh);
}

QImage scale_image(const QImage& source, const QSize& box, Qt::AspectRatioMode mode, KernelFlavor flavor)
{
    if (source.isNull() || box.width() < 1 || box.height() < 1)
        return {};
    QSize size = source.size().scaled(box, mode);
    // A very thin source can round to 0 on one side: 1000 x 1 kept in proportion within 100 x 100
    // gives 100 x 0, raised here to 100 x 1.
    size = size.expandedTo(QSize(1, 1));
    // Comes before the format check, so a source already at this size is returned unconverted,
    // whatever its format.
    if (size == source.size())
        return source;

    QImage working;
    switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        working = source;
        break;
    case QImage::Format_ARGB32:
        // Averages need premultiplied channels, otherwise the colour of transparent pixels would
        // bleed into visible ones.
        working = source.convertToFormat(QImage::Format_ARGB32_Premultiplied, Qt::AutoColor);
        if (working.isNull())
            return {};
        break;
    default:
        return {};
    }

    // The new image's pixels are uninitialised; the kernel writes each one.
    QImage result(size, working.format());
    if (result.isNull())
        return {};
    const AxisTable x_table = build_axis_table(working.width(), size.width());
    const AxisTable y_table = build_axis_table(working.height(), size.height());
    run_scale_kernel(working, result, x_table, y_table, flavor);

    // Scaling fills only the pixels, so resolution, pixel ratio, texts and colour space are
    // carried over by hand.
    result.setDotsPerMeterX(source.dotsPerMeterX());
    result.setDotsPerMeterY(source.dotsPerMeterY());
    result.setDevicePixelRatio(source.devicePixelRatio());
    const QStringList keys = source.textKeys();
    for (const QString& key : keys)
        result.setText(key, source.text(key));
    result.setColorSpace(source.colorSpace());
    return result;
}

}  // namespace orvane::media
