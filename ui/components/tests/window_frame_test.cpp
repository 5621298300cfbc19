// The window frame on real windows: corner clip sizes and masks, the
// composition shape and clip, the border ring and the window background.
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"

#include "app/diagnostics/preview_stage_table.h"
#include "sys/dcomp/tests/composition_fixture.h"
#include "sys/gl_faults.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/tests/kit_test_util.h"

#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane::ui;
using orvane::test::close_to;
using orvane::test::grab_image;
using orvane::test::pixel;
using orvane::test::wait_until;

namespace {

// A shown frameless white window.
std::unique_ptr<QWidget> white_window(QSize size = QSize(300, 200))
{
    // The background is set before show(), so the first exposed frame is already white. The window
    // is top-level without a parent, so the returned pointer alone owns it.
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    set_window_background(window.get(), Qt::white);
    window->resize(size);
    window->move(120, 90);
    window->show();
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void. A window that is not exposed in time marks the test failed but is still
    // returned.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// The mask the clip should have: edge strips e thick, corner squares c wide.
QRegion expected_mask(QSize size, int e, int c, bool lower_left_only)
{
    const int w = size.width();
    const int h = size.height();
    // The four strips overlap at the corners, which a region union absorbs. For 300 x 200 with e =
    // 1 they are row 0, row 199, column 0 and column 299.
    QRegion r = QRegion(0, 0, w, e) + QRegion(0, h - e, w, e) + QRegion(0, 0, e, h) + QRegion(w - e, 0, e, h);
    // The lower-left square belongs to both variants; the other three are added only when all
    // corners are rounded.
    r += QRegion(0, h - c, c, c);
    if (!lower_left_only)
        r += QRegion(0, 0, c, c) + QRegion(w - c, 0, c, c) + QRegion(w - c, h - c, c, c);
    return r;
}

// The region of every row of the fully painted mask, from first to last
// pixel that is not transparent.
QRegion scanned_rows(const QImage& mask)
{
    // Each painted row adds one rectangle. QRegion joins neighbouring rows with equal spans into
    // one band, so the result can be compared with a region that was built in bands from the
    // start.
    QRegion region;
    for (int y = 0; y < mask.height(); ++y) {
        // -1 means that no painted pixel has been found in this row yet. Since last moves on with
        // every painted pixel, transparent gaps inside a row are counted as covered.
        int first = -1;
        int last = -1;
        for (int x = 0; x < mask.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) != 0) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        // A fully transparent row adds nothing. Both ends are inclusive, hence the + 1: first 3
        // and last 7 give a width of 5.
        if (first >= 0)
            region += QRect(first, y, last - first + 1, 1);
    }
    return region;
}

}  // namespace

// The radius is 18.48 times the content scale, so 0.5 gives 9.24. A maximised window has radius 0
// and a hidden clip, though the clip object still exists and still spans the window.
TEST(WindowFrame, RadiusFollowsContentScaleAndState)
{
    struct Case {
        // A QVariant rather than a double, so that a case can also stand for a window without a
        // scale.
        QVariant scale;
        bool maximized;
        double radius;
        bool visible;
    } cases[] = {
        {1.0, false, 18.48, true},
        {0.5, false, 9.24, true},
        {1.0, true, 0.0, false},
        {QVariant(), false, 18.48, true},
    };
    for (const Case& c : cases) {
        auto window = white_window();
        // Setting an invalid QVariant removes a dynamic property, so the last case runs without
        // windowContentScale and expects the same radius as scale 1.0.
        window->setProperty("windowContentScale", c.scale);
        update_window_frame(window.get(), nullptr, c.maximized);
        WindowCornerClip* clip = find_corner_clip(window.get());
        ASSERT_NE(clip, nullptr);
        EXPECT_DOUBLE_EQ(clip->radius(), c.radius);
        EXPECT_DOUBLE_EQ(clip->property("orvaneClipRadius").toDouble(), c.radius);
        EXPECT_EQ(clip->isVisible(), c.visible);
        EXPECT_EQ(clip->geometry(), window->rect());
    }
    // A null window must be accepted without a crash; there is no result to check.
    update_window_frame(nullptr, nullptr, false);  // nothing to do
}

TEST(WindowFrame, CornerPreferenceIsRequestedOncePerWindow)
{
    auto window = white_window();
    // The counter is not tied to this window and other tests may have raised it, so only the
    // difference is compared. Two updates with different states must add exactly one request.
    const int before = window_corner_preference_requests();
    update_window_frame(window.get(), nullptr, false);
    update_window_frame(window.get(), nullptr, true);
    EXPECT_EQ(window_corner_preference_requests(), before + 1);
    EXPECT_TRUE(window->property("windowFramePreferenceApplied").toBool());
}

TEST(WindowFrame, ClipMaskCoversCornerSquaresAndEdgeStripsOnly)
{
    for (bool lower_left : {false, true}) {
        auto window = white_window();
        WindowCornerClip* clip = set_corner_clip(window.get(), 18.48, lower_left, 0);
        // With radius 18.48 and inset 0 the strips are 1 pixel thick and the squares 20 wide,
        // which is the radius rounded up plus one pixel.
        EXPECT_EQ(clip->mask(), expected_mask(window->size(), 1, 20, lower_left)) << lower_left;
        EXPECT_FALSE(clip->mask().contains(QPoint(150, 100)));
        // The squares cover 0 to 19 in both directions, so this point lies just inside the
        // uncovered middle.
        EXPECT_FALSE(clip->mask().contains(QPoint(21, 21)));
        // A resize keeps the clip over the whole window.
        window->resize(320, 240);
        // The clip may follow the resize only once events have been handled, so its geometry is
        // awaited before the mask is compared.
        EXPECT_TRUE(wait_until([&] { return clip->geometry() == window->rect(); }));
        EXPECT_EQ(clip->mask(), expected_mask(QSize(320, 240), 1, 20, lower_left));
    }
    auto window = white_window();
    WindowCornerClip* inset = set_corner_clip(window.get(), 10, false, 2.5);
    // The inset widens both parts: 2.5 rounds up to 3, plus one gives strips of 4; 10 + 2.5 rounds
    // up to 13, plus one gives squares of 14.
    EXPECT_EQ(inset->mask(), expected_mask(window->size(), 4, 14, false));
}

// Read from the window's backing store, which is what Qt hands to the X
// server: QWidget::grab() repaints children without their composition mode,
// so the erased corners only show there.
// Where a compositor blends them with what lies below.
TEST(WindowFrame, CornersOfAWhiteWindowAreTransparent)
{
    // The compositor starts before the window is created, and the test waits until translucency is
    // reported as shown. Without that the corners are cut by the X server instead of being erased
    // in the backing store.
    orvane::test::XCompositor compositor;
    ASSERT_TRUE(wait_until([] { return translucent_windows_shown(); }));
    auto window = white_window();
    update_window_frame(window.get(), nullptr, false);
    QImage image;
    ASSERT_TRUE(wait_until([&] {
        // ARGB32 gives pixel() a real alpha channel to read. The image may still be null or
        // unpainted on early tries, so both are checked before the wait ends.
        image = orvane::sys::test::backing_store_image(window.get()).convertToFormat(QImage::Format_ARGB32);
        return !image.isNull() && qAlpha(image.pixel(0, 0)) == 0;
    }));
    const int w = window->width() - 1;
    const int h = window->height() - 1;
    // The outermost pixels lie beyond the arc, and so does (2, 2): its centre is 15.98 from the
    // arc's centre on each axis, about 22.6 away, which is more than the radius of 18.48.
    for (QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h), QPoint(2, 2)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // Just past the 18.48 arc, in the middle of the top edge and in the middle of the window,
    // nothing may be erased.
    EXPECT_EQ(pixel(image, 20, 20), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 150, 0), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 150, 100), QColor(Qt::white));
}

// Without a compositor the erased corners would show black: the X server
// cuts them from the window, and gives them back when the window loses its
// corners (maximised) or a compositor starts blending them.
TEST(WindowFrame, WithoutACompositorTheXServerCutsTheCorners)
{
    // A compositor from an earlier test may still be going away, so its absence is awaited rather
    // than assumed.
    ASSERT_TRUE(wait_until([] { return !translucent_windows_shown(); }));
    auto window = white_window();
    // A scale of 0.75 gives a radius of 13.86, so the arcs end well within the 20 rows scanned
    // below.
    window->setProperty("windowContentScale", 0.75);
    update_window_frame(window.get(), nullptr, false);
    // The shape is read from the X server on every call, so the same lambda serves to wait for the
    // cut and, negated, for its removal.
    const auto cut = [&] { return !orvane::sys::test::x_shape_of(window.get()).contains(QPoint(0, 0)); };
    ASSERT_TRUE(wait_until(cut));
    const QRegion shape = orvane::sys::test::x_shape_of(window.get());
    const int w = window->width() - 1;
    const int h = window->height() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    for (QPoint kept : {QPoint(150, 0), QPoint(0, 100), QPoint(w, 100), QPoint(150, h), QPoint(150, 100)})
        EXPECT_TRUE(shape.contains(kept)) << kept.x() << "," << kept.y();
    // What the cut keeps is painted whole, also when painted again: a
    // half-erased pixel on the arc would show dark on the screen.
    window->repaint();
    EXPECT_TRUE(wait_until([&] {
        const QImage image = orvane::sys::test::grab_screen(window.get()).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return false;
        // The first and last pixel of each band are the ones next to the arc, where a partly
        // erased pixel would appear. Only the top 20 rows are looked at, and the comparison is
        // exact, without tolerance.
        for (const QRect& band : shape)
            for (int y = band.top(); y <= band.bottom() && y < 20; ++y)
                for (int x : {band.left(), band.right()})
                    if (image.pixel(x, y) != qRgb(255, 255, 255))
                        return false;
        return true;
    }));

    // Maximising sets the radius to 0, which must restore the full shape; going back must cut it
    // again. This shows that the shape follows the state in both directions.
    update_window_frame(window.get(), nullptr, true);
    ASSERT_TRUE(wait_until([&] { return !cut(); }));
    update_window_frame(window.get(), nullptr, false);
    ASSERT_TRUE(wait_until(cut));

    // The compositor starts while the window is already open, so the change from cutting to
    // blending has to happen without another frame update.
    orvane::test::XCompositor compositor;
    ASSERT_TRUE(wait_until([] { return translucent_windows_shown(); }));
    EXPECT_TRUE(wait_until([&] { return !cut(); }));
    // Painted transparent instead.
    EXPECT_TRUE(wait_until([&] {
        const QImage image = orvane::sys::test::backing_store_image(window.get()).convertToFormat(QImage::Format_ARGB32);
        return !image.isNull() && qAlpha(image.pixel(0, 0)) == 0 && qAlpha(image.pixel(w, h)) == 0;
    }));
    // Stopped explicitly instead of at the end of the scope, so that the window is still there to
    // show the cut coming back.
    ASSERT_TRUE(compositor.stop());
    EXPECT_TRUE(wait_until(cut));
}

TEST(WindowFrame, WindowWithVideoDeviceNeverShowsTheClip)
{
    auto window = white_window();
    // The property goes on the native window before the first frame update, so the clip is created
    // with it already in place.
    window->windowHandle()->setProperty("orvaneDCompVideoDevice", qulonglong(0x1234));
    update_window_frame(window.get(), nullptr, false);
    WindowCornerClip* clip = find_corner_clip(window.get());
    // isHidden() reports the widget's own hidden state, whatever the visibility of its parent. A
    // direct set_corner_clip() with a new radius must not change it either.
    EXPECT_TRUE(clip->isHidden());
    set_corner_clip(window.get(), 30, true, 1);
    EXPECT_TRUE(clip->isHidden());

    // Suspended is for good, too.
    auto other = white_window();
    update_window_frame(other.get(), nullptr, false);
    hide_corner_clip(other.get());
    update_window_frame(other.get(), nullptr, false);
    EXPECT_TRUE(find_corner_clip(other.get())->isHidden());
}

TEST(WindowFrame, BandScannedShapeEqualsTheFullMaskScan)
{
    // An odd size makes the 1.5 ratio land on halves: 181 x 97 becomes 271.5 x 145.5, which qRound
    // turns into 272 x 146. One window serves all the combinations, so each call must replace the
    // geometry of the previous one.
    auto window = white_window(QSize(181, 97));
    for (double ratio : {1.0, 1.5}) {
        for (double radius : {0.0, 9.24, 18.48}) {
            for (bool lower_left : {false, true}) {
                WindowCornerClip* clip = set_corner_clip(window.get(), radius, lower_left, 0);
                const QImage mask = render_corner_mask(window.get(), window->rect(), ratio);
                const QSize device(qRound(181 * ratio), qRound(97 * ratio));
                ASSERT_EQ(mask.size(), device);
                // The reference looks at every pixel of the rendered mask, while shape_region()
                // computes its result from the device size and ratio. Both must agree, down to how
                // the area is split into rectangles.
                const QRegion full = scanned_rows(mask);
                const QRegion banded = clip->shape_region(device, ratio);
                EXPECT_EQ(banded, full) << "ratio " << ratio << " radius " << radius << " lower-left " << lower_left;
                EXPECT_EQ(banded.rectCount(), full.rectCount());
            }
        }
    }
}

TEST(WindowFrame, BorderRingIsDrawnAtTheContentScale)
{
    struct Case {
        double scale;
        bool maximized;
    } cases[] = {{1.0, false}, {2.0, false}, {1.0, true}};
    const QColor ring_colour("#c9cbd0");
    for (const Case& c : cases) {
        auto window = white_window(QSize(200, 160));
        window->setProperty("windowContentScale", c.scale);
        if (c.maximized)
            window->setWindowState(Qt::WindowMaximized);
        // The ring is created with 1.0 in every case, so the two-pixel stroke at scale 2.0 has to
        // come from the window's content scale.
        WindowBorderRing* ring = create_border_ring(window.get(), 1.0);
        update_window_frame(window.get(), ring, c.maximized);
        // This comes after the update, which sets up the clip, and the clip stays hidden from then
        // on. Otherwise its erased corners would mix with the ring pixels sampled below.
        hide_corner_clip(window.get());  // the ring alone
        ring->show();
        QImage image;
        ASSERT_TRUE(wait_until([&] {
            image = grab_image(window.get());
            return close_to(pixel(image, 100, 0), ring_colour, 2);
        }));
        // The stroke is as many pixels wide as the scale: at 2.0 rows 0 and 1 carry the ring
        // colour and row 2 must be white again.
        const int width = int(c.scale);
        for (int y = 0; y < width; ++y)
            EXPECT_TRUE(close_to(pixel(image, 100, y), ring_colour, 2)) << y;
        EXPECT_EQ(pixel(image, 100, width), QColor(Qt::white));
        EXPECT_TRUE(close_to(pixel(image, 0, 80), ring_colour, 2));
        // Square corners run straight to the corner; round ones leave it.
        EXPECT_EQ(close_to(pixel(image, 3, 0), ring_colour, 2), c.maximized);
        EXPECT_EQ(close_to(pixel(image, 0, 3), ring_colour, 2), c.maximized);
        if (c.maximized)
            continue;
        // The stroke crosses the diagonal where the arc of radius
        // s x 18.48 - s / 2 does: the darkest pixel of the diagonal.
        const double r = c.scale * 18.48 - c.scale / 2;
        const double crossing = c.scale / 2 + r - r / std::sqrt(2.0);
        // Red is enough to compare darkness, since the ring is darker than the white background in
        // every channel. On a tie the pixel nearer the corner wins.
        int darkest = 0;
        for (int k = 1; k < 20; ++k)
            if (pixel(image, k, k).red() < pixel(image, darkest, darkest).red())
                darkest = k;
        // Pixel k has its centre at k + 0.5. One pixel of tolerance allows for antialiasing, which
        // spreads the stroke over neighbouring pixels.
        EXPECT_LE(std::abs(darkest + 0.5 - crossing), 1.0) << "scale " << c.scale << " darkest " << darkest;
        EXPECT_EQ(pixel(image, int(crossing) + 4, int(crossing) + 4), QColor(Qt::white));
    }
}

TEST(WindowFrame, BackgroundIsTrustedOnlyWhenOpaqueWithoutEffect)
{
    auto window = white_window();
    QWindow* native = window->windowHandle();
    native->setProperty("orvaneDCompVideoDevice", qulonglong(7));
    set_window_background(window.get(), QColor(255, 255, 255, 255));
    EXPECT_TRUE(native->property("orvaneDCompBackgroundProvided").toBool());
    // One step below full alpha must already withdraw the flag, so there is no threshold for
    // nearly opaque colours.
    set_window_background(window.get(), QColor(255, 255, 255, 254));
    EXPECT_FALSE(native->property("orvaneDCompBackgroundProvided").toBool());
    // The window takes ownership of the effect. The colour set next is fully opaque, so the effect
    // alone must keep the flag false.
    window->setGraphicsEffect(new QGraphicsOpacityEffect);
    set_window_background(window.get(), QColor(255, 255, 255, 255));
    EXPECT_FALSE(native->property("orvaneDCompBackgroundProvided").toBool());
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    // The inactive colour group is checked because a window that loses focus paints from it and
    // must keep the same background.
    EXPECT_EQ(window->palette().color(QPalette::Inactive, QPalette::Window), QColor(Qt::white));
}

// --- with the composition layer ------------------------------------------------

class ComposedFrame : public ::testing::Test {
protected:
    // One device thread is shared by all tests of the suite, while each test builds its own window
    // on it.
    static void SetUpTestSuite() { devices_ = new orvane::sys::test::DeviceThread; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    // Faults are cleared both before and after each test, so one armed by a test that stopped
    // early cannot reach the next.
    void SetUp() override { orvane::sys::clear_gl_faults(); }
    void TearDown() override
    {
        orvane::sys::clear_gl_faults();
        // A test may leave the timing window open after reset_preview_stages(); closing it here
        // keeps later tests from recording samples.
        close_preview_stage_window();
    }

    std::unique_ptr<QWidget> composed_window()
    {
        auto window = white_window(QSize(260, 180));
        // The function is looked up by name at run time. It needs the native window, which exists
        // because white_window() has already shown the widget.
        auto enable =
            orvane::sys::platform_function_as<orvane::sys::EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
        EXPECT_EQ(enable(window->windowHandle(), devices_->device()), orvane::sys::kHrOk);
        EXPECT_TRUE(window->windowHandle()->property("orvaneDCompActive").toBool());
        return window;
    }

    static orvane::sys::test::DeviceThread* devices_;
};

orvane::sys::test::DeviceThread* ComposedFrame::devices_ = nullptr;

TEST_F(ComposedFrame, ShapeThenClipInDevicePixelsOncePerKey)
{
    auto window = composed_window();
    QWindow* native = window->windowHandle();
    reset_preview_stages();
    // Enabling composition may already have caused calls on this window, so the counts below are
    // relative to this point.
    const auto before = orvane::sys::window_clip_calls(native);
    WindowCornerClip* clip = set_corner_clip(window.get(), 12.5, true, 3);
    auto calls = orvane::sys::window_clip_calls(native);
    EXPECT_EQ(calls.shape, before.shape + 1);
    EXPECT_EQ(calls.clip, before.clip + 1);
    const double ratio = window->devicePixelRatioF();
    const auto recorded = orvane::sys::window_clip(native);
    // The clip is inset by 3 on every side, leaving 254 x 174 of the 260 x 180 window, then scaled
    // to device pixels. The shape checked below keeps the full device size.
    EXPECT_EQ(recorded.rect, QRectF(3 * ratio, 3 * ratio, (260 - 6) * ratio, (180 - 6) * ratio));
    EXPECT_DOUBLE_EQ(recorded.radius, 12.5 * ratio);
    EXPECT_TRUE(recorded.lower_left_only);
    const QSize device(qRound(260 * ratio), qRound(180 * ratio));
    EXPECT_EQ(orvane::sys::window_shape_size(native), device);
    EXPECT_EQ(orvane::sys::window_shape(native), clip->shape_region(device, ratio));
    EXPECT_EQ(preview_stage_table().stages[StageWindowCornerShape].count, 1u);

    // The same key again: no call, no sample; paints neither.
    set_corner_clip(window.get(), 12.5, true, 3);
    clip->repaint();
    EXPECT_EQ(orvane::sys::window_clip_calls(native).shape, calls.shape);
    EXPECT_EQ(orvane::sys::window_clip_calls(native).clip, calls.clip);
    EXPECT_EQ(preview_stage_table().stages[StageWindowCornerShape].count, 1u);

    // One pixel more: both again.
    window->resize(261, 180);
    update_window_frame(window.get(), nullptr, false);
    calls = orvane::sys::window_clip_calls(native);
    EXPECT_TRUE(wait_until([&] { return orvane::sys::window_clip_calls(native).shape >= before.shape + 2; }));
    EXPECT_EQ(orvane::sys::window_clip(native).radius, 18.48 * ratio);
    EXPECT_EQ(preview_stage_table().stages[StageWindowCornerShape].count, 2u);

    // No timing window: no sample.
    close_preview_stage_window();
    // A new radius makes a new key, so an unchanged sample count shows that the closed timing
    // window, not a repeated key, kept it from being recorded.
    set_corner_clip(window.get(), 5, false, 0);
    EXPECT_EQ(preview_stage_table().stages[StageWindowCornerShape].count, 2u);
}

TEST_F(ComposedFrame, MissingShapeFunctionIsReportedAndRetried)
{
    auto window = composed_window();
    QWindow* native = window->windowHandle();
    const auto before = orvane::sys::window_clip_calls(native);
    // The fault is armed only after composition is enabled, so it hits the shape call made by
    // set_corner_clip().
    orvane::sys::arm_gl_fault("orvaneSetDCompShape", orvane::sys::kHrFail);
    WindowCornerClip* clip = set_corner_clip(window.get(), 18.48, false, 0);
    EXPECT_EQ(native->property("orvaneDCompError").toLongLong(), -2147467262LL);
    // The shape is applied first, so its failure must also stop the clip call. The empty key marks
    // the geometry as not applied, which is what makes the next paint try again.
    EXPECT_EQ(orvane::sys::window_clip_calls(native).clip, before.clip);
    EXPECT_TRUE(clip->applied_key().isEmpty());

    // The next paint tries again.
    orvane::sys::disarm_gl_fault("orvaneSetDCompShape");
    // repaint() paints at once instead of queueing an event, so the counts can be checked
    // directly. The retry must make exactly one call of each kind.
    clip->repaint();
    EXPECT_EQ(orvane::sys::window_clip_calls(native).shape, before.shape + 1);
    EXPECT_EQ(orvane::sys::window_clip_calls(native).clip, before.clip + 1);
    EXPECT_FALSE(clip->applied_key().isEmpty());

    // A missing clip function fails the same way, without storing the key.
    orvane::sys::arm_gl_fault("orvaneSetDCompClip", orvane::sys::kHrFail);
    // The earlier error is still on the window; resetting it proves that the value read below was
    // written by this second failure.
    native->setProperty("orvaneDCompError", qlonglong(0));
    // A radius of 10 makes a new key; with the old one no call would be attempted and the fault
    // would not be met.
    set_corner_clip(window.get(), 10, false, 0);
    EXPECT_EQ(native->property("orvaneDCompError").toLongLong(), -2147467262LL);
    // The recorded clip must still be the last one that succeeded, not the radius of 10 that
    // failed.
    EXPECT_EQ(orvane::sys::window_clip(native).radius, 18.48 * window->devicePixelRatioF());
}
