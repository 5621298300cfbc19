#pragma once

#include "ui/video/d3d_video/present_layout.h"

#include <QPointF>

#include <array>

namespace orvane::ui::d3d_video {

// The shader's constant block `Layout`: eight vec4 (std140, 128 bytes).
struct LayoutBlock {
    std::array<float, 4> video_rect{};    // fitted video: left, top, width, height as view fractions
    std::array<float, 4> ink_rotation{};  // ink rgb, quarter turn (+1, 0, -1)
    std::array<float, 4> source_mode{};   // 0 none / 1 image / 2 NV12, corner radius, view width, height
    std::array<float, 4> glass_kernel{};  // blur tap step in uv
    std::array<float, 4> nv12_size{};     // frame width, height, 1 / texture width, 1 / texture height
    std::array<float, 4> nv12_chroma{};   // chroma sample offset in luma pixels
    std::array<float, 4> nv12_matrix{};   // Cr->R, Cb->G, Cr->G, Cb->B
    std::array<float, 4> nv12_range{};    // black level, luma scale, chroma scale
};
static_assert(sizeof(LayoutBlock) == 128, "Layout is eight vec4");

// The chroma sample offset for an FFmpeg chroma location (0..6).
QPointF chroma_offset_for(int location);

// The block for one draw of the layout: nv12_texture is the NV12 shader
// texture's size (the decoder surface's full size), chroma_offset the last
// import's choice.
LayoutBlock make_layout_block(const PresentLayout& layout, QSize nv12_texture, QPointF chroma_offset);

}  // namespace orvane::ui::d3d_video
