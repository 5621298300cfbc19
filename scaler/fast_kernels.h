#pragma once

// The vector builds of the two kernels that matter for speed: area
// averaging on both axes (shrinking) and bilinear on both axes (growing).
// Each instruction-set build lives in its own source file compiled for that
// set, so these declarations use plain pointers only: nothing inline is
// shared between files built with different instruction sets.

#include <cstddef>
#include <cstdint>

namespace orvane::media {

struct FastFrame {
    const std::uint32_t* src;
    std::ptrdiff_t src_stride;  // in pixels
    unsigned char* dst;
    std::ptrdiff_t dst_bpl;
    int width;   // target
    int height;  // target
    std::uint32_t alpha_or;
};

// Area averaging. Horizontal taps go in pairs of neighbouring source
// columns (a lone tap is paired with a neighbour at weight 0); vertical taps
// are listed per target row.
struct AreaPlan {
    const std::int32_t* pair_start;    // width + 1 entries
    const std::int32_t* pair_columns;  // the left column of each pair
    const std::int32_t* pair_weights;  // left weight | right weight << 16, four copies per pair
    const std::int32_t* row_start;     // height + 1 entries
    const std::int32_t* rows;          // source row of each vertical tap
    const std::int32_t* row_weights;
    // Scratch of width * 4 entries each, 32-byte aligned.
    std::uint32_t* scratch_h;
    std::uint32_t* scratch_cached;
    std::uint32_t* scratch_acc;
};

// Bilinear growth.
struct BilinearPlan {
    const std::int32_t* x_offsets;
    const std::int32_t* x_weights;  // (256 - f) | f << 16, four copies per column
    const std::int32_t* y_offsets;
    const std::int32_t* y_fractions;
    int source_width;
    // (source_width + 2) * 4 16-bit entries, 32-byte aligned; the entries past
    // the row are zero.
    std::uint16_t* scratch_row;
};

void area_kernel_sse2(const FastFrame& f, const AreaPlan& plan);
void area_kernel_sse41(const FastFrame& f, const AreaPlan& plan);
void area_kernel_avx2(const FastFrame& f, const AreaPlan& plan);
void bilinear_kernel_sse2(const FastFrame& f, const BilinearPlan& plan);
void bilinear_kernel_avx2(const FastFrame& f, const BilinearPlan& plan);

}  // namespace orvane::media
