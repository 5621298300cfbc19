#pragma once

namespace orvane::ui::d3d_video {

// The video program (GLSL 3.30 core): one triangle from gl_VertexID that
// covers the view, and a pixel stage that converts the source (NV12 frame or
// premultiplied image) to RGB, fits and turns it, blurs it under the glass
// mask, lays the edge and overlay layers on top, cuts the coverage shape,
// rounds dragged corners and writes premultiplied alpha. Textures: video,
// coverage, edge, overlay, glass, video_u, video_v on units 0 to 6; the block
// `Layout` on binding 0.
extern const char* const kVideoVertexShader;
// The pixel stage's body, compiled after "#version 330 core" and, for views
// with a glass mask, "#define GLASS_BLUR". Software GL runs both sides of a
// branch, so views without glass get the program without the 25-tap blur,
// and views without an edge, overlay or coverage image (a preview tile) the
// one compiled with "#define NO_LAYERS", which leaves out those three
// samples: a missing edge or overlay is clear and a missing coverage opaque,
// so the pixels are the same.
extern const char* const kVideoPixelShader;

}  // namespace orvane::ui::d3d_video
