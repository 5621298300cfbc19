#pragma once

#include "scaler/axis_table.h"

#include <QColorSpace>
#include <QImage>

namespace orvane::media {

// Which build of the kernels runs: SSE2 16-bit multiply-adds, or plain
// per-channel loops with the same arithmetic (for comparison in tests).
enum class KernelFlavor { sse2, scalar };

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
