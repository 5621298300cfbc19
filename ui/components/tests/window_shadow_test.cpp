// The soft window shadow's blur: three box passes by running sums against a
// direct sum, for odd and even boxes, and the reach of each pass.
#include "ui/components/window_shadow.h"

#include "tests/support/shadow_reference.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

using namespace orvane::ui;

TEST(WindowShadowBlur, PassReachesAreSymmetricForOddBoxesAndShiftedForEven)
{
    using Passes = std::array<std::pair<int, int>, 3>;
    EXPECT_EQ(box_passes(86), (Passes{{{42, 43}, {43, 42}, {43, 43}}}));
    EXPECT_EQ(box_passes(173), (Passes{{{86, 86}, {86, 86}, {86, 86}}}));
    EXPECT_EQ(box_passes(1), (Passes{{{0, 0}, {0, 0}, {0, 0}}}));
    EXPECT_EQ(box_passes(2), (Passes{{{0, 1}, {1, 0}, {1, 1}}}));
}

TEST(WindowShadowBlur, RunningSumsMatchTheDirectBoxes)
{
    const int w = 37;
    const int h = 23;
    // Boxes shorter, near and far longer than the image.
    for (int box : {1, 2, 6, 7, 51, 86, 173}) {
        std::vector<double> slow(size_t(w) * h);
        std::vector<float> fast(slow.size());
        for (size_t i = 0; i < slow.size(); ++i)
            fast[i] = float(slow[i] = QRandomGenerator::global()->bounded(256));
        slow = orvane::test::slow_box_blur(slow, w, h, box);
        blur_three_boxes(fast.data(), w, h, box);
        for (size_t i = 0; i < slow.size(); ++i)
            ASSERT_NEAR(fast[i], slow[i], 1e-3) << "box " << box << " at " << i;
    }
}

TEST(WindowShadowBlur, BoxLengthApproximatesTheDeviation)
{
    EXPECT_EQ(gaussian_box_length(27), 51);
    EXPECT_EQ(gaussian_box_length(0.1), 0);
    // Six half boxes, twice the radius and drop rounded up, and 5.
    EXPECT_DOUBLE_EQ(shadow_core_length(86, 13.1875, 34.125, 1), 359);
    EXPECT_DOUBLE_EQ(shadow_core_length(173, 13.1875, 34.125, 2), (6 * 86 + 2 * 95 + 5) / 2.0);
}
