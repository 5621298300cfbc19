// The area kernel with SSE4.1's 32-bit multiply; built with -msse4.1 and
// only called when the processor has it.
#include "scaler/fast_kernels.h"

#include <smmintrin.h>

namespace orvane::media {
namespace {

#include "scaler/fast_kernels_body.h"

struct Mul32 {
    static __m128i mul(__m128i v, __m128i w) { return _mm_mullo_epi32(v, w); }
};

struct Ops : Rows128<Ssse3Pairs>, AreaRows128<Mul32> {};

}  // namespace

void area_kernel_sse41(const FastFrame& f, const AreaPlan& plan) { run_area<Ops>(f, plan); }

}  // namespace orvane::media
