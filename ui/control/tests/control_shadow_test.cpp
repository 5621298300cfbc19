// The control window's drop shadow: its geometry around the window, its blur
// against a slow reference, its cache, at the screen's device pixel ratio
// (this binary also runs with QT_SCALE_FACTOR=1.5).
#include "ui/control/control_window_shadow.h"

#include "tests/support/file_environment.h"
#include "tests/support/shadow_reference.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "ui/control/control_geometry.h"

#include <QPainter>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane::ui;
using orvane::test::max_alpha_difference;
using orvane::test::reference_shadow;
using orvane::test::wait_until;

namespace {

// A shadow is translucency only: it shows where a compositor runs.
const auto* const composited = orvane::test::add_file_environment(__FILE__, new orvane::test::CompositedSuite);

// Holds a bare frameless window and the shadow attached to it, so the shadow is tested without a
// real control window. Calling open again replaces both.
class ShadowTest : public ::testing::Test {
protected:
    // The design size is set before the shadow is created, since the shadow's scale is the
    // window's size relative to it. The asserts here end only this helper, not the calling test,
    // as fatal GoogleTest failures return from the current function.
    void open(QSize size, QPoint pos = QPoint(300, 120))
    {
        window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window_->setProperty("windowDesignSize", kControlPortraitDesignSize);
        shadow_ = new ControlWindowShadow(window_.get());
        window_->setGeometry(QRect(pos, size));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The window system applies geometry asynchronously, so both the final rectangle and the
        // shadow's appearance are awaited before a test measures anything.
        ASSERT_TRUE(wait_until([&] { return window_->geometry() == QRect(pos, size) && shadow_->isVisible(); }));
    }

    QImage painted() { return orvane::test::paint_transparent(shadow_); }

    std::unique_ptr<QWidget> window_;
    ControlWindowShadow* shadow_ = nullptr;
};

}  // namespace

TEST(ShadowMetricsTest, BoxSizesFollowTheDeviationAndRatio)
{
    EXPECT_EQ(shadow_metrics(1, 1).box, 51);
    EXPECT_EQ(shadow_metrics(1, 1.5).box, 76);
    const ShadowMetrics m = shadow_metrics(1, 1);
    // The margins describe a blur reaching 81 on each side and dropped by 23: 81 - 23 = 58 above
    // and 81 + 23 = 104 below.
    EXPECT_EQ(m.side, 81);
    EXPECT_EQ(m.top, 58);
    EXPECT_EQ(m.bottom, 104);
    // At half scale the same sums give 40.5, 29 and 52, and fractions round up so the blur's edge
    // is not cut off.
    const ShadowMetrics half = shadow_metrics(0.5, 1);
    EXPECT_EQ(half.side, 41);  // ceil(40.5)
    EXPECT_EQ(half.top, 29);
    EXPECT_EQ(half.bottom, 52);
}

TEST_F(ShadowTest, FollowsTheWindowAndHidesWithIt)
{
    open(QSize(593, 1008));
    // Makes sure the scaled run really has the 1.5 ratio; otherwise it would just repeat the plain
    // run.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        EXPECT_DOUBLE_EQ(shadow_->devicePixelRatioF(), 1.5);
    }
    const double s = 1.0;
    EXPECT_DOUBLE_EQ(shadow_->scale(), s);
    // The expected margins are the same at both ratios, because widget geometry is in logical
    // pixels.
    EXPECT_EQ(shadow_->geometry(), window_->geometry().adjusted(-81, -58, 81, 104));
    EXPECT_TRUE(shadow_->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(shadow_->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(shadow_->objectName(), "controlWindowShadow");
    EXPECT_TRUE(shadow_->windowHandle()->property("orvaneAtomicLayeredResize").toBool());

    // Half the design size: margins ceil(40.5), ceil(29), ceil(52).
    window_->setGeometry(QRect(QPoint(200, 150), QSize(297, 504)));
    // The width grows by 41 on both sides, 297 + 82 = 379, and the height by 29 above and 52
    // below, 504 + 81 = 585.
    ASSERT_TRUE(wait_until([&] { return shadow_->geometry() == QRect(200 - 41, 150 - 29, 297 + 82, 504 + 29 + 52); }));

    window_->showMinimized();
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
    window_->showNormal();
    window_->setGeometry(QRect(QPoint(400, 100), QSize(593, 1008)));
    ASSERT_TRUE(wait_until([&] {
        return shadow_->isVisible() && shadow_->geometry() == QRect(400 - 81, 100 - 58, 593 + 162, 1008 + 162);
    }));
    window_->hide();
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
}

TEST_F(ShadowTest, PaintedShadowMatchesASlowFullSizeBlur)
{
    for (const QSize size : {QSize(593, 1008), QSize(40, 60)}) {
        open(size);
        const double d = shadow_->devicePixelRatioF();
        const QImage image = painted();
        const QImage reference = reference_shadow(size, shadow_metrics(shadow_->scale(), d), d, QColor(17, 17, 17));
        ASSERT_EQ(image.size(), reference.size());
        // One alpha level of difference is allowed for rounding between the fast and the slow
        // blur.
        EXPECT_LE(max_alpha_difference(image, reference), 1) << size.width() << "x" << size.height() << " at " << d;

        // Dark, and nothing under the window itself.
        const ShadowMetrics m = shadow_metrics(shadow_->scale(), d);
        // The metrics' margins are logical, so the window's centre is multiplied by the ratio to
        // index the image. For the large window at ratio 1 that is x = 81 + 296 = 377 and y = 58 +
        // 504 = 562.
        const QPoint inside = QPoint(qRound((m.side + size.width() / 2) * d), qRound((m.top + size.height() / 2) * d));
        EXPECT_EQ(qAlpha(image.pixel(inside)), 0);
        // The darkest point lies below the window's middle (the shadow
        // drops), in rgb(17, 17, 17).
        const QPoint darkest = orvane::test::darkest_point(image);
        const QRgb top = image.pixel(darkest);
        EXPECT_GT(qAlpha(top), 5);
        EXPECT_GT(darkest.y(), inside.y());
        // The pixels hold premultiplied colour, so red is 17 scaled by alpha: an alpha of 60 gives
        // about 4.
        EXPECT_NEAR(qRed(top), 17 * qAlpha(top) / 255.0, 1);
        EXPECT_EQ(qRed(top), qBlue(top));
    }
}

TEST_F(ShadowTest, TheBlurIsReusedWhileTheScaleStays)
{
    open(QSize(593, 1008));
    // The first paint fills the cache, so the count taken next is the baseline for the resizes.
    painted();
    const int builds = shadow_->image_builds();
    ASSERT_GE(builds, 1);
    for (int width : {650, 800, 1100}) {
        window_->resize(width, 1008);  // still limited by the height: scale 1
        ASSERT_TRUE(wait_until([&] { return shadow_->width() == width + 162; }));
        painted();
    }
    EXPECT_EQ(shadow_->image_builds(), builds);
    window_->resize(297, 504);
    ASSERT_TRUE(wait_until([&] { return shadow_->width() == 297 + 82; }));
    painted();
    // The scale drops to 0.5, which needs exactly one new blur.
    EXPECT_EQ(shadow_->image_builds(), builds + 1);
}

// Without a compositor the shadow would be a black frame around the window:
// the window goes without it, and gets it back when a compositor starts.
TEST_F(ShadowTest, GoesAwayWithTheCompositorAndComesBackWithIt)
{
    open(QSize(593, 1008));
    orvane::test::XCompositor* compositor = orvane::test::CompositedSuite::compositor();
    ASSERT_TRUE(compositor->stop());
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
    // Moving the window normally makes the shadow follow; without a compositor it must not bring
    // the shadow back. The short spin gives a wrong reappearance time to show.
    window_->move(320, 140);
    orvane::test::spin_for(100);
    EXPECT_FALSE(shadow_->isVisible());
    ASSERT_TRUE(compositor->start());
    ASSERT_TRUE(wait_until([&] { return shadow_->isVisible(); }));
    // The shadow has to take the position the window moved to while it was hidden, not the one it
    // had before.
    EXPECT_EQ(shadow_->geometry(), window_->geometry().adjusted(-81, -58, 81, 104));
}
