/*
 * Scales with the processor's best kernel flavor, which is looked up once and then kept.
 */
#include "scaler/scale_control_image.h"

#include "scaler/scale_kernels.h"

namespace orvane::media {

QImage scale_control_image(const QImage& source, const QSize& box, Qt::AspectRatioMode mode)
{
    static const KernelFlavor flavor = best_kernel_flavor();
    return scale_image(source, box, mode, flavor);
}

}  // namespace orvane::media
