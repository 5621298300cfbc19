// The cloud-disk window's shadow on a real frameless window: where it sits,
// when it shows, what it paints (against a full-size slow blur) and when it
// blurs again.
#include "ui/shell/cloud_window_shadow.h"

#include "tests/support/file_environment.h"
#include "tests/support/shadow_reference.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui;
using orvane::test::wait_until;

namespace {

// A shadow is translucency only: it shows where a compositor runs.
const auto* const composited = orvane::test::add_file_environment(__FILE__, new orvane::test::CompositedSuite);

const QColor kInk(0x11, 0x11, 0x11);

// The window owns the shadow, so shadow_ is valid only as long as the current window_.
class CloudShadowTest : public ::testing::Test {
protected:
    // May be called again within a test. The new window replaces the old one, whose shadow goes
    // with it as its child, and shadow_ is then set anew.
    void open(QSize size, QPoint pos = QPoint(400, 300), double scale = 1.0)
    {
        window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        // Set before the shadow exists, so the shadow finds the right scale at its first layout.
        window_->setProperty("windowContentScale", scale);
        shadow_ = new CloudWindowShadow(window_.get());
        window_->setGeometry(QRect(pos, size));
        // Giving the window a geometry must not bring up the shadow; only showing the window does.
        ASSERT_FALSE(shadow_->isVisible());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(wait_until([&] { return window_->geometry() == QRect(pos, size) && shadow_->isVisible(); }));
    }

    // Reads the window's geometry at the time of the call, so it stays right after a move. For 700
    // by 500 at (400, 300) with 139, 105 and 173 the shadow is at (261, 195) and measures 978 by
    // 778.
    QRect expected(int h, int t, int b) const { return window_->geometry().adjusted(-h, -t, h, b); }

    QImage painted() { return orvane::test::paint_transparent(shadow_); }

    std::unique_ptr<QWidget> window_;
    CloudWindowShadow* shadow_ = nullptr;
};

}  // namespace

TEST(CloudShadowMetrics, ExtentsBoxAndCoreAtScaleOne)
{
    const ShadowMetrics m = cloud_shadow_metrics(1, 1);
    EXPECT_EQ(m.side, 139);
    // Top and bottom differ from the side by 34 in opposite directions, which is the shadow's
    // drop.
    EXPECT_EQ(m.top, 105);
    EXPECT_EQ(m.bottom, 173);
    EXPECT_EQ(m.box, 86);
    EXPECT_DOUBLE_EQ(m.core_length, 359);
    EXPECT_DOUBLE_EQ(m.opacity, 0.3);
    // The box is rounded after the device ratio is applied: doubling the rounded 86 would give
    // 172.
    EXPECT_EQ(cloud_shadow_metrics(1, 2).box, 173);
    const ShadowMetrics half = cloud_shadow_metrics(0.5, 1);
    EXPECT_EQ(half.side, 70);  // ceil(69.296875)
    EXPECT_EQ(half.top, 53);
    EXPECT_EQ(half.bottom, 87);
}

TEST_F(CloudShadowTest, FollowsTheWindowOnlyInNormalState)
{
    open(QSize(700, 500));
    EXPECT_EQ(shadow_->geometry(), expected(139, 105, 173));
    EXPECT_EQ(shadow_->objectName(), "cloudDiskWindowShadow");
    EXPECT_EQ(shadow_->parentWidget(), window_.get());
    const Qt::WindowFlags flags = shadow_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    // The flags and attributes together keep the shadow out of the way: input passes through it,
    // and showing it neither takes the focus nor activates it.
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(shadow_->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(shadow_->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(shadow_->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shadow_->windowHandle()->property("orvaneAtomicLayeredResize").toBool());
    EXPECT_FALSE(window_->isActiveWindow() && shadow_->isActiveWindow());

    window_->move(200, 250);
    // The extents stay the same and only the position follows.
    ASSERT_TRUE(wait_until([&] { return shadow_->geometry() == expected(139, 105, 173); }));

    window_->showMaximized();
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
    window_->showNormal();
    ASSERT_TRUE(wait_until([&] { return shadow_->isVisible(); }));
    window_->showMinimized();
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
    window_->showNormal();
    // Placed explicitly after the restore, so the check does not depend on where the window
    // manager puts it.
    window_->setGeometry(QRect(QPoint(500, 320), QSize(700, 500)));
    ASSERT_TRUE(wait_until([&] { return shadow_->isVisible() && shadow_->geometry() == expected(139, 105, 173); }));
    window_->hide();
    ASSERT_TRUE(wait_until([&] { return !shadow_->isVisible(); }));
}

TEST_F(CloudShadowTest, OnlyTheContentScaleRelaysIt)
{
    open(QSize(700, 500));
    // Knock the shadow out of place: an unrelated property leaves it there,
    // the content scale alone puts it back at the new scale.
    const QRect away(10, 10, 50, 50);
    shadow_->setGeometry(away);
    window_->setProperty("someOtherProperty", 3);
    // Gives a relayout queued by mistake the chance to run before the shadow is found still out of
    // place.
    QCoreApplication::processEvents();
    EXPECT_EQ(shadow_->geometry(), away);
    window_->setProperty("windowContentScale", 0.5);
    // No waiting here: the shadow reacts within the setProperty call itself.
    EXPECT_DOUBLE_EQ(shadow_->scale(), 0.5);
    EXPECT_EQ(shadow_->geometry(), expected(70, 53, 87));
}

TEST_F(CloudShadowTest, PaintMatchesAFullSizeBlurAndLeavesTheWindowClear)
{
    // Below the core cap (nothing stretches) and above it (the middle slice
    // stretches).
    for (const QSize size : {QSize(300, 200), QSize(760, 520)}) {
        open(size);
        const double d = shadow_->devicePixelRatioF();
        const ShadowMetrics m = cloud_shadow_metrics(1, d);
        const QImage image = painted();
        const QImage reference = orvane::test::reference_shadow(size, m, d, kInk);
        ASSERT_EQ(image.size(), reference.size());
        // One alpha level is left for rounding between the stretched image and the full-size blur.
        EXPECT_LE(orvane::test::max_alpha_difference(image, reference), 1) << size.width() << "x" << size.height();

        // Nothing inside the window's rounded rectangle.
        QImage inside(image.size(), QImage::Format_ARGB32_Premultiplied);
        inside.fill(Qt::transparent);
        {
            QPainter p(&inside);
            p.scale(d, d);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawRoundedRect(QRectF(m.side, m.top, size.width(), size.height()), m.radius, m.radius);
        }
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(inside.pixel(x, y)) == 255 && qAlpha(image.pixel(x, y)) != 0)
                    ++covered;
        EXPECT_EQ(covered, 0);

        // The darkest point lies below the window (the shadow drops), in
        // #111111 at no more than 0.3.
        const QPoint darkest = orvane::test::darkest_point(image);
        const QRgb top = image.pixel(darkest);
        EXPECT_GT(qAlpha(top), 20);
        EXPECT_LE(qAlpha(top), qRound(0.3 * 255));
        EXPECT_GE(darkest.y(), (m.top + size.height()) * d);
        // The colour is premultiplied: at alpha 76 the red of 0x11 comes to 17 * 76 / 255, about
        // 5.
        EXPECT_NEAR(qRed(top), 0x11 * qAlpha(top) / 255.0, 1);
        EXPECT_EQ(qRed(top), qBlue(top));
    }
}

TEST_F(CloudShadowTest, MovingNeverBlursAndACoreChangeBlursOnce)
{
    open(QSize(800, 600));
    painted();
    // Taken after a first paint, so the initial blur is already counted and only further ones
    // show.
    const int builds = shadow_->image_builds();
    ASSERT_GE(builds, 1);
    for (const QPoint to : {QPoint(300, 200), QPoint(600, 400)}) {
        window_->move(to);
        ASSERT_TRUE(wait_until([&] { return shadow_->geometry() == expected(139, 105, 173); }));
        painted();
    }
    // Bigger, still above the cap both ways: the same core.
    window_->resize(900, 700);
    // 278 is the side extent of 139 on both sides.
    ASSERT_TRUE(wait_until([&] { return shadow_->width() == 900 + 278; }));
    painted();
    // 800 by 600 and 900 by 700 both exceed the core length of 359, so the existing image is
    // stretched and not blurred again.
    EXPECT_EQ(shadow_->image_builds(), builds);
    // Below the cap: a new core, blurred once however often it paints.
    window_->resize(300, 200);
    ASSERT_TRUE(wait_until([&] { return shadow_->width() == 300 + 278; }));
    painted();
    painted();
    // Two paints but one more build: the second paint reuses the image.
    EXPECT_EQ(shadow_->image_builds(), builds + 1);
}
