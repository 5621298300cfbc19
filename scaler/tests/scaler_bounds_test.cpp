// Built with AddressSanitizer: every source row is fenced by poisoned bytes,
// so a kernel that reads one pixel outside the source stops the test.
#include "scaler/scale_kernels.h"

#include <sanitizer/asan_interface.h>

#include <gtest/gtest.h>

#include <vector>

namespace orvane::media {
namespace {

class FencedImage {
public:
    // Rows are a multiple of 8 bytes long with at least 16 spare: w = 3 puts 12 pixel bytes in a
    // row of 32. AddressSanitizer can poison the tail of an 8-byte granule but not just its head,
    // so each row must begin on a granule.
    FencedImage(int w, int h, QImage::Format format)
        : bpl_(((4 * w + 7) / 8) * 8 + 16), buffer_(kGuard * 2 + std::size_t(bpl_) * h)
    {
        uchar* base = buffer_.data() + kGuard;
        // Must come before the poisoning, since it also writes the padding and guards.
        for (std::size_t i = 0; i < buffer_.size(); ++i)
            buffer_[i] = static_cast<uchar>(i * 37);
        ASAN_POISON_MEMORY_REGION(buffer_.data(), kGuard);
        for (int y = 0; y < h; ++y)
            ASAN_POISON_MEMORY_REGION(base + std::size_t(y) * bpl_ + 4 * w, bpl_ - 4 * w);
        ASAN_POISON_MEMORY_REGION(base + std::size_t(bpl_) * h, kGuard);
        image_ = QImage(base, w, h, bpl_, format);
    }
    // Runs before buffer_ is destroyed, so no manual marks stay on the memory it returns.
    ~FencedImage() { ASAN_UNPOISON_MEMORY_REGION(buffer_.data(), buffer_.size()); }
    const QImage& image() const { return image_; }

private:
    static constexpr std::size_t kGuard = 64;
    int bpl_;
    // image_ points into this buffer without owning it. bpl_ has to be declared earlier because it
    // sizes the buffer.
    std::vector<uchar> buffer_;
    QImage image_;
};

void scale_all_ways(int sw, int sh, int tw, int th)
{
    for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        FencedImage src(sw, sh, format);
        for (KernelFlavor flavor : supported_kernel_flavors()) {
            const QImage out = scale_image(src.image(), QSize(tw, th), Qt::IgnoreAspectRatio, flavor);
            ASSERT_EQ(out.size(), QSize(tw, th));
        }
    }
}

TEST(ScalerBounds, EveryPairingOfSmallSizes)
{
    // Nine pixels is one more than an AVX2 register holds.
    for (int sw = 1; sw <= 9; ++sw)
        for (int sh = 1; sh <= 9; ++sh)
            for (int tw = 1; tw <= 9; ++tw)
                for (int th = 1; th <= 9; ++th)
                    scale_all_ways(sw, sh, tw, th);
}

TEST(ScalerBounds, OddLargeSizes)
{
    // Together these cover all four mixes of shrinking and growing axes, and sides beyond 65535.
    scale_all_ways(1001, 777, 333, 1555);
    scale_all_ways(777, 1001, 1555, 333);
    scale_all_ways(4097, 3, 12289, 2);
    scale_all_ways(1079, 1919, 541, 961);
    scale_all_ways(20000, 3, 19999, 5);
    scale_all_ways(140000, 1, 135000, 1);
    scale_all_ways(100000, 1, 200000, 1);
    scale_all_ways(1, 70001, 1, 65537);
}

}  // namespace
}  // namespace orvane::media
