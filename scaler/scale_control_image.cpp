#include "scaler/scale_control_image.h"

#include "scaler/scale_kernels.h"

namespace orvane::media {

QImage scale_control_image(const QImage& source, const QSize& box, Qt::AspectRatioMode mode)
{
    return scale_image(source, box, mode, KernelFlavor::sse2);
}

}  // namespace orvane::media
