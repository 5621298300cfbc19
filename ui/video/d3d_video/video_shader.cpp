/*
 * Holds the two GLSL sources that draw a view in one pass. The vertex stage spans the target with
 * a single triangle and hands interpolated uv to the pixel stage. That stage picks a source
 * colour, then applies blur, layers and shape in that order, with defines deciding which of these
 * steps are compiled in.
 */
#include "ui/video/d3d_video/video_shader.h"

namespace orvane::ui::d3d_video {

// No vertex buffer is read. IDs 0, 1 and 2 give uv (0,0), (2,0) and (0,2), hence positions
// (-1,-1), (3,-1) and (-1,3); clipping leaves exactly the square where uv runs from 0 to 1.
const char* const kVideoVertexShader = R"(#version 330 core
out vec2 uv;
void main()
{
    uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    // Row 0 of the target is the view's top row, so uv.y = 0 lands there.
    gl_Position = vec4(2.0 * uv.x - 1.0, 2.0 * uv.y - 1.0, 0.0, 1.0);
}
)";

// Layout holds only vec4 members, so std140 adds no padding and the caller's data must keep this
// order. Positive rotation turns clockwise: local (0,0) reads t (0,1), the source's bottom-left.
// The NV12 clamps stop at the outer texel centres. The blur weights sum to 1 along each axis, so
// flat colour keeps its brightness. For the corners, r = 10 gives full alpha half a unit inside a
// straight edge (10.5 - 9.5) and none at the corner point, where the length is about 14.1.
const char* const kVideoPixelShader = R"(
layout(std140) uniform Layout {
    vec4 video_rect;
    vec4 ink_rotation;
    vec4 source_mode;
    vec4 glass_kernel;
    vec4 nv12_size;
    vec4 nv12_chroma;
    vec4 nv12_matrix;
    vec4 nv12_range;
};
uniform sampler2D video;     // unit 0, linear
uniform sampler2D coverage;  // unit 1, nearest
uniform sampler2D edge;      // unit 2, nearest
uniform sampler2D overlay;   // unit 3, nearest
uniform sampler2D glass;     // unit 4, nearest
uniform sampler2D video_u;   // unit 5, linear
uniform sampler2D video_v;   // unit 6, linear
in vec2 uv;
out vec4 colour;

// Built with NV12_SOURCE for pictures in NV12 planes (source mode 2), without
// it for an RGBA picture (mode 1) or none (mode 0).
vec3 nv12_colour(vec2 t)
{
    vec2 p = t * nv12_size.xy - 0.5;
    vec2 luma_at = (clamp(p, vec2(0.0), nv12_size.xy - 1.0) + 0.5) * nv12_size.zw;
    vec2 c = clamp((p - nv12_chroma.xy) * 0.5, vec2(0.0), ceil(nv12_size.xy * 0.5) - 1.0);
    vec2 chroma_at = (c + 0.5) * (nv12_size.zw * 2.0);
    float y = (texture(video, luma_at).r - nv12_range.x) * nv12_range.y;
    vec2 cbcr = (vec2(texture(video_u, chroma_at).r, texture(video_v, chroma_at).r) - 128.0 / 255.0) * nv12_range.z;
    vec4 m = nv12_matrix;
    return clamp(vec3(y + m.x * cbcr.y, y - m.y * cbcr.x - m.z * cbcr.y, y + m.w * cbcr.x), 0.0, 1.0);
}

vec3 source_colour(vec2 l)
{
    vec3 rgb = ink_rotation.xyz;
    vec2 local = (l - video_rect.xy) / video_rect.zw;
    if (source_mode.x != 0.0 && all(greaterThanEqual(local, vec2(0.0))) && all(lessThanEqual(local, vec2(1.0)))) {
        vec2 t = local;
        if (ink_rotation.w > 0.0)
            t = vec2(local.y, 1.0 - local.x);
        else if (ink_rotation.w < 0.0)
            t = vec2(1.0 - local.y, local.x);
#ifdef NV12_SOURCE
        rgb = nv12_colour(t);
#else
        vec4 s = texture(video, t);
        rgb = s.rgb + ink_rotation.xyz * (1.0 - s.a);
#endif
    }
    return rgb;
}

void main()
{
    vec3 rgb = source_colour(uv);
#ifdef GLASS_BLUR
    float material = texture(glass, uv).a;
    if (material > 0.0) {
        float w[5] = float[5](0.05448868, 0.24420134, 0.40261995, 0.24420134, 0.05448868);
        vec3 blurred = vec3(0.0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                blurred += source_colour(uv + vec2(float(x - 2), float(y - 2)) * glass_kernel.xy) * w[x] * w[y];
        rgb = rgb + (blurred - rgb) * material;
    }
#endif
#ifdef NO_LAYERS
    // No edge or overlay (clear) and no coverage mask (opaque).
    float alpha = 1.0;
#else
    vec4 border = texture(edge, uv);
    rgb = rgb * (1.0 - border.a) + border.rgb;
    vec4 controls = texture(overlay, uv);
    rgb = rgb * (1.0 - controls.a) + controls.rgb;
    float alpha = texture(coverage, uv).a;
#endif
    if (source_mode.y > 0.0) {
        float r = source_mode.y;
        vec2 corner = (abs(uv - 0.5) - 0.5) * source_mode.zw + r;
        alpha *= clamp(r + 0.5 - length(max(corner, vec2(0.0))), 0.0, 1.0);
    }
    colour = vec4(rgb * alpha, alpha);
}
)";

}  // namespace orvane::ui::d3d_video
