// The fast kernels on 256-bit vectors; built with -mavx2 and only called
// when the processor and the system support AVX2.
#include "scaler/fast_kernels.h"

#include <immintrin.h>

namespace orvane::media {
namespace {

#include "scaler/fast_kernels_body.h"

using Base = Rows128<Ssse3Pairs>;

// Scales rows for run_area and run_bilinear with 256-bit vectors. For area scaling, area_h_row
// sums a source row across, mul_row and mul_add_row build up the weighted rows in acc, and
// finish_row adds the last one and writes pixels. For bilinear, bilinear_v_row mixes two source
// rows and bilinear_h_row then mixes columns. No state is kept here: results pass through the
// plan's scratch rows, which must be 32-byte aligned for the aligned loads and stores. Ends too
// short for a full vector go to Base or a 128-bit step.
struct Ops : Base {
    // Two target columns at a time where each has a single pair of taps
    // (every column when shrinking to half or more).
    static void area_h_row(const std::uint32_t* src, const AreaPlan& plan, std::uint32_t* h, int width)
    {
        const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        int x = 0;
        while (x + 2 <= width) {
            const int p = plan.pair_start[x];
            // Both columns must own exactly one pair. If not, Base does column x alone and the
            // test is repeated from x + 1, so a vector step can begin at an odd x. Reading
            // pair_start[x + 2] is in range because the array has width + 1 entries.
            if (plan.pair_start[x + 1] != p + 1 || plan.pair_start[x + 2] != p + 2) {
                Base::area_h_row(src, plan, h, x + 1, x);
                ++x;
                continue;
            }
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + plan.pair_columns[p]));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + plan.pair_columns[p + 1]));
            // Puts the two neighbours of each channel side by side, column x in the low half and x
            // + 1 in the high half, so that one madd gives left * weight + right * weight per
            // channel.
            const __m256i v = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi64(a, b), interleave));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.pair_weights + 4 * p));
            // A column's weights total at most 16384, and 255 * 16384 >> 4 is 261120, which leaves
            // room for the row weights in 32 bits. The store is unaligned because x may be odd.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 4 * x), _mm256_srli_epi32(_mm256_madd_epi16(v, w), 4));
            x += 2;
        }
        if (x < width)
            Base::area_h_row(src, plan, h, width, x);
    }

    static void mul_row(std::uint32_t* dst, const std::uint32_t* h, std::uint32_t w, int n)
    {
        const __m256i wv = _mm256_set1_epi32(static_cast<int>(w));
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(h + i));
            _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_mullo_epi32(v, wv));
        }
        // n is four times the width, so what remains is nothing or exactly one pixel of four
        // lanes.
        if (i < n) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h + i));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm_mullo_epi32(v, _mm256_castsi256_si128(wv)));
        }
    }

    // Relies on mul_row having set dst for the first tap of this target row; before that it holds
    // sums of an earlier row.
    static void mul_add_row(std::uint32_t* dst, const std::uint32_t* h, std::uint32_t w, int n)
    {
        const __m256i wv = _mm256_set1_epi32(static_cast<int>(w));
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(h + i));
            auto* d = reinterpret_cast<__m256i*>(dst + i);
            _mm256_store_si256(d, _mm256_add_epi32(_mm256_load_si256(d), _mm256_mullo_epi32(v, wv)));
        }
        if (i < n) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h + i));
            auto* d = reinterpret_cast<__m128i*>(dst + i);
            _mm_store_si128(d, _mm_add_epi32(_mm_load_si128(d), _mm_mullo_epi32(v, _mm256_castsi256_si128(wv))));
        }
    }

    static void finish_row(std::uint32_t* out, const std::uint32_t* acc, const std::uint32_t* h, std::uint32_t w,
                           int width, std::uint32_t alpha_or)
    {
        const __m256i wv = _mm256_set1_epi32(static_cast<int>(w));
        const __m256i alpha = _mm256_set1_epi32(static_cast<int>(alpha_or));
        // Two pixels' channels, >> 24.
        auto channels = [&](int x) {
            __m256i v = _mm256_mullo_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(h + 4 * x)), wv);
            if (acc)
                v = _mm256_add_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + 4 * x)));
            // The shift must be logical: the largest sum, 261120 * 16384 = 4278190080, has its top
            // bit set and has to become 255.
            return _mm256_srli_epi32(v, 24);
        };
        // packs/packus work per 128-bit half: the halves hold pixels
        // 0 2 4 6 and 1 3 5 7, which the permute puts back in order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i lo = _mm256_packs_epi32(channels(x), channels(x + 2));
            const __m256i hi = _mm256_packs_epi32(channels(x + 4), channels(x + 6));
            const __m256i px = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(px, alpha));
        }
        const __m128i wv128 = _mm256_castsi256_si128(wv);
        // Up to seven pixels remain. Each starts 16 bytes after the one before, so the aligned
        // 128-bit loads still hold.
        for (; x < width; ++x) {
            __m128i v = _mm_mullo_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(h + 4 * x)), wv128);
            if (acc)
                v = _mm_add_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(acc + 4 * x)));
            out[x] = pack_pixel(_mm_srli_epi32(v, 24)) | alpha_or;
        }
    }

    static void bilinear_v_row(const std::uint32_t* r0, const std::uint32_t* r1, int fy, std::uint16_t* row, int n)
    {
        auto* out = reinterpret_cast<__m256i*>(row);
        auto widen = [](const std::uint32_t* p) {
            return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        };
        int i = 0;
        if (fy == 0) {
            for (; i + 4 <= n; i += 4)
                _mm256_store_si256(out + i / 4, widen(r0 + i));
        } else {
            // The weights total 256, so a sum is at most 65280 and fits an unsigned 16-bit lane.
            // With fy 64, channels 200 and 100 give 200 * 192 + 100 * 64 = 44800, and >> 8 gives
            // 175.
            const __m256i w0 = _mm256_set1_epi16(static_cast<short>(256 - fy));
            const __m256i w1 = _mm256_set1_epi16(static_cast<short>(fy));
            for (; i + 4 <= n; i += 4) {
                const __m256i sum =
                    _mm256_add_epi16(_mm256_mullo_epi16(widen(r0 + i), w0), _mm256_mullo_epi16(widen(r1 + i), w1));
                _mm256_store_si256(out + i / 4, _mm256_srli_epi16(sum, 8));
            }
        }
        if (i < n)
            Base::bilinear_v_row(r0 + i, r1 + i, fy, row + 4 * i, n - i);
    }

    static void bilinear_h_row(const std::uint16_t* row, const BilinearPlan& plan, std::uint32_t* out, int width)
    {
        // Columns sx and sx + 1 of two target pixels, one per 128-bit half.
        auto sums = [&](int x) {
            // Each load takes two source pixels. At the last source column the second lies past
            // the picture, in the spare pixels that run_fast_bilinear adds to the scratch row.
            const __m256i v = _mm256_setr_m128i(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * plan.x_offsets[x])),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * plan.x_offsets[x + 1])));
            const __m256i pairs = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.x_weights + 4 * x));
            return _mm256_srli_epi32(_mm256_madd_epi16(pairs, w), 8);
        };
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i lo = _mm256_packs_epi32(sums(x), sums(x + 2));
            const __m256i hi = _mm256_packs_epi32(sums(x + 4), sums(x + 6));
            const __m256i px = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), px);
        }
        if (x < width)
            Base::bilinear_h_row(row, plan, out, width, x);
    }
};

}  // namespace

void area_kernel_avx2(const FastFrame& f, const AreaPlan& plan) { run_area<Ops>(f, plan); }
void bilinear_kernel_avx2(const FastFrame& f, const BilinearPlan& plan) { run_bilinear<Ops>(f, plan); }

}  // namespace orvane::media
