#pragma once

#include <QImage>
#include <QSize>

#if defined(QUENLOW_BUILDING)
#define QUENLOW_EXPORT __attribute__((visibility("default")))
#else
#define QUENLOW_EXPORT
#endif

namespace orvane::media {

// Scales a control picture smoothly into box (area averaging where it
// shrinks, bilinear where it grows), honouring mode like QSize::scale.
// Accepts RGB32, ARGB32 and ARGB32_Premultiplied; ARGB32 comes back
// premultiplied. A source already at the target size comes back as is.
// Null source, empty box, other formats or a failed allocation give a null
// image.
QUENLOW_EXPORT QImage scale_control_image(const QImage& source, const QSize& box,
                                          Qt::AspectRatioMode mode);

}  // namespace orvane::media
