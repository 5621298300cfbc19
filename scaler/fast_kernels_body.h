// The fast kernels' loops, included by each instruction-set build inside an
// anonymous namespace: everything here gets internal linkage and is
// compiled for that file's instruction set. An including file defines
// `Ops`, the row operations of its set, then includes this file.
//
// The arithmetic is the portable kernels' to the bit: every sum is an
// unsigned 32-bit (or, for bilinear, 16-bit) quantity that never overflows,
// so computing whole rows at a time changes no result.

template <typename Ops>
void run_area(const FastFrame& f, const AreaPlan& plan)
{
    std::uint32_t* h = plan.scratch_h;
    std::uint32_t* cached = plan.scratch_cached;
    std::uint32_t* acc = plan.scratch_acc;
    int cached_row = -1;
    for (int y = 0; y < f.height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(f.dst + y * f.dst_bpl);
        const int begin = plan.row_start[y];
        const int end = plan.row_start[y + 1];
        for (int t = begin; t < end; ++t) {
            const int r = plan.rows[t];
            // The last source row of one target row is often the first of
            // the next: its horizontal sums are kept.
            if (r != cached_row) {
                Ops::area_h_row(f.src + r * f.src_stride, plan, h, f.width);
                std::uint32_t* swap = cached;
                cached = h;
                h = swap;
                cached_row = r;
            }
            const auto w = static_cast<std::uint32_t>(plan.row_weights[t]);
            if (t == end - 1)
                Ops::finish_row(out, t == begin ? nullptr : acc, cached, w, f.width, f.alpha_or);
            else if (t == begin)
                Ops::mul_row(acc, cached, w, f.width * 4);
            else
                Ops::mul_add_row(acc, cached, w, f.width * 4);
        }
    }
}

template <typename Ops>
void run_bilinear(const FastFrame& f, const BilinearPlan& plan)
{
    int last_sy = -1;
    int last_fy = -1;
    for (int y = 0; y < f.height; ++y) {
        const int sy = plan.y_offsets[y];
        const int fy = plan.y_fractions[y];
        if (sy != last_sy || fy != last_fy) {
            const std::uint32_t* r0 = f.src + sy * f.src_stride;
            const std::uint32_t* r1 = fy > 0 ? r0 + f.src_stride : r0;
            Ops::bilinear_v_row(r0, r1, fy, plan.scratch_row, plan.source_width);
            last_sy = sy;
            last_fy = fy;
        }
        Ops::bilinear_h_row(plan.scratch_row, plan, reinterpret_cast<std::uint32_t*>(f.dst + y * f.dst_bpl),
                            f.width);
    }
}

// Four 32-bit sums of at most 255 each to one pixel.
inline std::uint32_t pack_pixel(__m128i v)
{
    const __m128i words = _mm_packs_epi32(v, v);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Neighbouring pixels p[0] and p[1] as 16-bit lanes B0 B1 G0 G1 R0 R1 A0 A1,
// with SSE2 only.
struct Sse2Pairs {
    static __m128i pair(const std::uint32_t* p)
    {
        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    }
};

#ifdef __SSSE3__
// The same with one byte shuffle.
struct Ssse3Pairs {
    static __m128i pair(const std::uint32_t* p)
    {
        const __m128i order = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
        return _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), order);
    }
};
#endif

// Row operations every x86-64 build shares (SSE2, or its VEX encoding when
// the including file is built for a wider set).
template <typename Pairs>
struct Rows128 {
    // Horizontal area sums of one source row, >> 4, for target columns
    // from..width - 1.
    static void area_h_row(const std::uint32_t* src, const AreaPlan& plan, std::uint32_t* h, int width, int from = 0)
    {
        int p = plan.pair_start[from];
        for (int x = from; x < width; ++x) {
            const int end = plan.pair_start[x + 1];
            __m128i sum = _mm_setzero_si128();
            for (; p < end; ++p) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.pair_weights + 4 * p));
                sum = _mm_add_epi32(sum, _mm_madd_epi16(Pairs::pair(src + plan.pair_columns[p]), w));
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(h + 4 * x), _mm_srli_epi32(sum, 4));
        }
    }

    // Rows r0 and r1 mixed by fy / 256, as 16-bit channels.
    static void bilinear_v_row(const std::uint32_t* r0, const std::uint32_t* r1, int fy, std::uint16_t* row, int n)
    {
        const __m128i zero = _mm_setzero_si128();
        auto* out = reinterpret_cast<__m128i*>(row);
        int i = 0;
        if (fy == 0) {
            for (; i + 4 <= n; i += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
                _mm_store_si128(out + i / 2, _mm_unpacklo_epi8(a, zero));
                _mm_store_si128(out + i / 2 + 1, _mm_unpackhi_epi8(a, zero));
            }
            for (; i < n; ++i) {
                const __m128i a = _mm_cvtsi32_si128(static_cast<int>(r0[i]));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 4 * i), _mm_unpacklo_epi8(a, zero));
            }
            return;
        }
        const __m128i w0 = _mm_set1_epi16(static_cast<short>(256 - fy));
        const __m128i w1 = _mm_set1_epi16(static_cast<short>(fy));
        auto mix = [&](__m128i a, __m128i b) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w0), _mm_mullo_epi16(b, w1)), 8);
        };
        for (; i + 4 <= n; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
            _mm_store_si128(out + i / 2, mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
            _mm_store_si128(out + i / 2 + 1, mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
        }
        for (; i < n; ++i) {
            const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(r0[i])), zero);
            const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(r1[i])), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 4 * i), mix(a, b));
        }
    }

    // One target pixel from the mixed row: columns sx and sx + 1 by fx / 256,
    // as four 32-bit sums (not yet shifted).
    static __m128i bilinear_sum(const std::uint16_t* row, const BilinearPlan& plan, int x)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * plan.x_offsets[x]));
        const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
        return _mm_madd_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.x_weights + 4 * x)));
    }

    // Target pixels from..width - 1 of one row.
    static void bilinear_h_row(const std::uint16_t* row, const BilinearPlan& plan, std::uint32_t* out, int width,
                               int from = 0)
    {
        int x = from;
        for (; x + 2 <= width; x += 2) {
            const __m128i a = _mm_srli_epi32(bilinear_sum(row, plan, x), 8);
            const __m128i b = _mm_srli_epi32(bilinear_sum(row, plan, x + 1), 8);
            const __m128i words = _mm_packs_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
        }
        if (x < width) {
            const __m128i words = _mm_packs_epi32(_mm_srli_epi32(bilinear_sum(row, plan, x), 8), _mm_setzero_si128());
            out[x] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        }
    }
};

// The vertical steps of the area kernel on 128-bit vectors; `Mul` gives
// 32-bit products of this set (each fits 32 bits).
template <typename Mul>
struct AreaRows128 {
    static void mul_row(std::uint32_t* dst, const std::uint32_t* h, std::uint32_t w, int n)
    {
        const __m128i wv = _mm_set1_epi32(static_cast<int>(w));
        for (int i = 0; i < n; i += 4) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h + i));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), Mul::mul(v, wv));
        }
    }

    static void mul_add_row(std::uint32_t* dst, const std::uint32_t* h, std::uint32_t w, int n)
    {
        const __m128i wv = _mm_set1_epi32(static_cast<int>(w));
        for (int i = 0; i < n; i += 4) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h + i));
            auto* d = reinterpret_cast<__m128i*>(dst + i);
            _mm_store_si128(d, _mm_add_epi32(_mm_load_si128(d), Mul::mul(v, wv)));
        }
    }

    // out = ((acc + h * w) >> 24) | alpha_or, acc absent for a single tap.
    static void finish_row(std::uint32_t* out, const std::uint32_t* acc, const std::uint32_t* h, std::uint32_t w,
                           int width, std::uint32_t alpha_or)
    {
        const __m128i wv = _mm_set1_epi32(static_cast<int>(w));
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(alpha_or));
        auto channels = [&](int x) {
            __m128i v = Mul::mul(_mm_load_si128(reinterpret_cast<const __m128i*>(h + 4 * x)), wv);
            if (acc)
                v = _mm_add_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(acc + 4 * x)));
            return _mm_srli_epi32(v, 24);
        };
        int x = 0;
        for (; x + 2 <= width; x += 2) {
            const __m128i words = _mm_packs_epi32(channels(x), channels(x + 1));
            const __m128i px = _mm_or_si128(_mm_packus_epi16(words, words), alpha);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), px);
        }
        if (x < width)
            out[x] = pack_pixel(channels(x)) | alpha_or;
    }
};
