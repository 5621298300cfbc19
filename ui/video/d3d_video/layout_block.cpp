/*
 * Turns one view's layout into the block of floats its shader reads. make_layout_block first
 * settles the quarter turn, then fits the turned picture into the view, and from that derives the
 * rectangle, ink colour, source kind and blur step. The NV12 fields come from the hardware frame,
 * the texture size the renderer keeps and the chroma offset it got from chroma_offset_for at its
 * last import. Nothing is stored between calls, but the view size is a divisor and has to be
 * positive.
 */
#include "ui/video/d3d_video/layout_block.h"

namespace orvane::ui::d3d_video {

QPointF chroma_offset_for(int location)
{
    switch (location) {
    case 2:
        return {0.5, 0.5};
    case 3:
        return {0, 0};
    case 4:
        return {0.5, 0};
    case 5:
        return {0, 1};
    case 6:
        return {0.5, 1};
    default:  // 0 unspecified, 1 left
        return {0, 0.5};
    }
}

LayoutBlock make_layout_block(const PresentLayout& layout, QSize nv12_texture, QPointF chroma_offset)
{
    LayoutBlock b;
    const double w = layout.size.width();
    const double h = layout.size.height();
    const bool hardware = layout.has_frame();
    QSize frame = hardware ? QSize(layout.frame.width, layout.frame.height) : layout.image.size();
    if (frame.width() <= 0 || frame.height() <= 0)
        frame = QSize();

    float turn = 0;
    // A picture is turned when its orientation disagrees with the flag: with rotated off,
    // 1920x1080 gets +1 and is fitted as 1080x1920, while 1080x1920 stays as it is.
    if (!frame.isEmpty() && (frame.width() > frame.height()) != layout.rotated) {
        turn = layout.rotated ? -1.0f : 1.0f;
        frame.transpose();
    }
    const QSize view(layout.size.width(), layout.size.height());
    const QSize fitted = frame.isEmpty()
                             ? view
                             : frame.scaled(view, layout.fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // Centres the picture. A 1080x1920 picture in a 200x100 view fits as 56x100, so left is (200 -
    // 56) / 400 = 0.36 and width 0.28. With fill it grows to 200x355, top becomes -1.275 and the
    // overflow falls outside the view.
    b.video_rect = {float((w - fitted.width()) / (2 * w)), float((h - fitted.height()) / (2 * h)),
                    float(fitted.width() / w), float(fitted.height() / h)};

    const QColor ink = frame.isEmpty() ? layout.background : QColor(0x11, 0x11, 0x11);
    b.ink_rotation = {float(ink.redF()), float(ink.greenF()), float(ink.blueF()), turn};
    const float source = hardware ? 2.0f : (layout.image.isNull() ? 0.0f : 1.0f);
    b.source_mode = {source, float(layout.corner_radius), float(w), float(h)};
    b.glass_kernel = {float(layout.glass_radius / (2 * w)), float(layout.glass_radius / (2 * h)), 0, 0};
    if (hardware && nv12_texture.width() > 0 && nv12_texture.height() > 0)
        b.nv12_size = {float(layout.frame.width), float(layout.frame.height), float(1.0 / nv12_texture.width()),
                       float(1.0 / nv12_texture.height())};
    b.nv12_chroma = {float(chroma_offset.x()), float(chroma_offset.y()), 0, 0};
    if (hardware && layout.frame.colorspace == 1)
        b.nv12_matrix = {1.5748f, 0.187324f, 0.468124f, 1.8556f};
    else
        b.nv12_matrix = {1.402f, 0.344136f, 0.714136f, 1.772f};
    // Full range passes samples unchanged. Otherwise luma 16 becomes 0 and luma 235 becomes (219 /
    // 255) * (255 / 219) = 1.
    if (hardware && layout.frame.color_range == 2)
        b.nv12_range = {0, 1, 1, 0};
    else
        b.nv12_range = {float(16.0 / 255.0), float(255.0 / 219.0), float(255.0 / 224.0), 0};
    return b;
}

}  // namespace orvane::ui::d3d_video
