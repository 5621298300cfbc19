// The fast kernels for any x86-64 processor (SSE2).
#include "scaler/fast_kernels.h"

#include <emmintrin.h>

namespace orvane::media {
namespace {

#include "scaler/fast_kernels_body.h"

// 32-bit products without SSE4.1's mullo: two 32x32->64 multiplies.
struct Mul32 {
    static __m128i mul(__m128i v, __m128i w)
    {
        const __m128i even = _mm_mul_epu32(v, w);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), w);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
};

struct Ops : Rows128<Sse2Pairs>, AreaRows128<Mul32> {};

}  // namespace

void area_kernel_sse2(const FastFrame& f, const AreaPlan& plan) { run_area<Ops>(f, plan); }
void bilinear_kernel_sse2(const FastFrame& f, const BilinearPlan& plan) { run_bilinear<Ops>(f, plan); }

}  // namespace orvane::media
