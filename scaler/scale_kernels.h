#pragma once

#include "scaler/axis_table.h"

#include <QColorSpace>
#include <QImage>

#include <vector>

namespace orvane::media {

// Which build of the kernels runs: plain per-channel loops (for comparison
// in tests), SSE2, or the wider SSE4.1 and AVX2 builds of the shrinking and
// growing kernels. Every build gives the same bytes.
enum class KernelFlavor { sse2, scalar, sse41, avx2 };

// The builds this processor can run, scalar and sse2 first.
std::vector<KernelFlavor> supported_kernel_flavors();
// The fastest of them; what the library's export uses.
KernelFlavor best_kernel_flavor();
const char* kernel_flavor_name(KernelFlavor flavor);

// Fills target from source with the kernel the two axis tables call for.
// Both images are Format_RGB32 or both Format_ARGB32_Premultiplied; the
// tables map source width/height to target width/height.
void run_scale_kernel(const QImage& source, QImage& target, const AxisTable& x_table,
                      const AxisTable& y_table, KernelFlavor flavor);

// The whole scaling rule behind the library's export, with the kernel build
// selectable.
QImage scale_image(const QImage& source, const QSize& box, Qt::AspectRatioMode mode,
                   KernelFlavor flavor);

}  // namespace orvane::media
