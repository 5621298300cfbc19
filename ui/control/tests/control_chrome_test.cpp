// The control window's frame widgets as they render: title bar, outline ring,
// toast, route button and the sync glow.
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/control/control_outline.h"
#include "ui/control/control_title_bar.h"
#include "ui/control/control_toast.h"
#include "ui/control/dwm_frame.h"
#include "ui/control/route_button.h"
#include "ui/control/sync_glow_effect.h"
#include "ui/control/system_move.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QMainWindow>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane::ui;
using namespace orvane::test;

namespace {

// Neutral colours come back as their own channel value, so a grey such as #fafafa reads as 250.
int grey(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// Halves go up, so 8.5 gives 9; the expected pixels and positions below are all rounded this way.
int round_up_half(double v)
{
    return int(std::floor(v + 0.5));
}

}  // namespace

TEST(ControlTitleBarTest, PaintsAStripWithAHairlineRule)
{
    QWidget* host = make_host(QSize(300, 100));
    auto* bar = new TitleBar(host, {});
    bar->setGeometry(0, 0, 300, 38);
    bar->show();
    const QImage image = grab_image(bar);
    EXPECT_EQ(pixel(image, 150, 10), QColor("#fafafa"));
    // Row 36 is still plain strip, so the rule may take only the last of the 38 rows. There 232 *
    // 0.9 + 250 * 0.1 = 233.8 gives an expected grey of 234.
    EXPECT_EQ(pixel(image, 150, 36), QColor("#fafafa"));
    // 0.9 of the last row: #e8e8e8 over the strip.
    EXPECT_NEAR(grey(image, 150, 37), round_up_half(0xe8 * 0.9 + 0xfa * 0.1), 1);
    host->close();
}

// The mouse events go to the native window, not to the bar, so they have to find their way through
// the canvas to the widget inside it.
TEST(ControlTitleBarTest, PressMovesTheCanvasHostAndDoubleClickToggles)
{
    auto window = std::make_unique<QMainWindow>(nullptr, Qt::FramelessWindowHint);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    int toggles = 0;
    auto* bar = new TitleBar(page, [&] { ++toggles; });
    bar->setFixedHeight(38);
    layout->addWidget(bar);
    layout->addStretch(1);
    auto* canvas = new WindowCanvas(page, QSize(400, 300), window.get());
    window->setCentralWidget(canvas);
    window->setGeometry(100, 100, 400, 300);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWindow* native = window->windowHandle();
    ASSERT_EQ(bar->window(), page);  // the bar lives in the canvas's scene

    // The right button goes first, while the count is still zero, to show that it asks for no
    // move.
    QTest::mousePress(native, Qt::RightButton, Qt::NoModifier, QPoint(200, 15));
    QTest::mouseRelease(native, Qt::RightButton, Qt::NoModifier, QPoint(200, 15));
    EXPECT_EQ(system_move_requests(native), 0);
    // The request count is checked rather than the move itself, as the system may refuse it. The
    // 500 ms wait before the press sets it apart from the right click.
    QTest::mousePress(native, Qt::LeftButton, Qt::NoModifier, QPoint(200, 15), 500);
    EXPECT_EQ(system_move_requests(native), 1);
    QTest::mouseRelease(native, Qt::LeftButton, Qt::NoModifier, QPoint(200, 15));
    EXPECT_EQ(toggles, 0);
    QTest::mouseDClick(native, Qt::LeftButton, Qt::NoModifier, QPoint(200, 15));
    EXPECT_EQ(toggles, 1);
    // The count stays at 1 from the left double click, so a right one must not toggle.
    QTest::mouseDClick(native, Qt::RightButton, Qt::NoModifier, QPoint(200, 15), 500);
    EXPECT_EQ(toggles, 1);
}

TEST(ControlTitleBarTest, TheFrameAttributesAreAskedForWithoutTheLibrary)
{
    // The counter belongs to the whole process and other tests may have raised it, so only the
    // difference is checked.
    const int before = dwm_frame_attribute_requests();
    apply_dwm_frame_attributes(0);
    EXPECT_EQ(dwm_frame_attribute_requests(), before + 1);
}

TEST(ControlOutlineTest, ARingAlongTheEdgeLeavingTheVideosPartOut)
{
    QWidget* host = make_host(QSize(300, 200));
    auto* outline = new ControlOutline(host);
    outline->setGeometry(host->rect());
    outline->show();
    EXPECT_EQ(outline->objectName(), "controlWindowOutline");
    // The outline covers the whole host, so without this attribute it would take the clicks meant
    // for the widgets beneath.
    EXPECT_TRUE(outline->testAttribute(Qt::WA_TransparentForMouseEvents));

    // rgba(17, 17, 17, 18) over white, 0.9 of a pixel.
    const int ring = round_up_half(255 - (255 - 17) * 18 / 255.0 * 0.9);
    // The ring's expected grey works out at 240: 238 * 18 / 255 is 16.8, and 0.9 of that, 15.12,
    // comes off 255.
    QImage image = grab_image(host);
    EXPECT_NEAR(grey(image, 150, 0), ring, 1);
    EXPECT_NEAR(grey(image, 150, 199), ring, 1);
    EXPECT_NEAR(grey(image, 0, 100), ring, 1);
    // One row further in is plain white already, because the ring is thinner than a pixel.
    EXPECT_EQ(grey(image, 150, 1), 255);
    EXPECT_EQ(grey(image, 150, 100), 255);
    EXPECT_EQ(grey(image, 0, 0), 255);  // outside the rounded corner

    // The lower half becomes the video's: the outline leaves it out and
    // hands it over as an image.
    const QImage part = render_outline_image(outline, QRect(0, 100, 300, 100), 1.5);
    // Rendering the part also records it as the excluded area, so the one call does both halves of
    // the handover.
    EXPECT_EQ(outline->excluded_rect(), QRect(0, 100, 300, 100));
    // The image is in device pixels: 300 x 100 at a ratio of 1.5 makes 450 x 150. The ring is then
    // 0.9 * 1.5 = 1.35 device pixels wide, more than one full row.
    EXPECT_EQ(part.size(), QSize(450, 150));
    EXPECT_DOUBLE_EQ(part.devicePixelRatio(), 1.5);
    EXPECT_NEAR(qAlpha(part.pixel(225, 149)), 18, 1);  // the last row lies wholly in the ring
    EXPECT_EQ(qAlpha(part.pixel(225, 75)), 0);
    EXPECT_EQ(qAlpha(part.pixel(0, 149)), 0);
    // Polls until the bottom edge has lost its ring while the top edge keeps it, since the repaint
    // need not have happened when the render call returns.
    ASSERT_TRUE(wait_until([&] {
        const QImage now = grab_image(host);
        return grey(now, 150, 199) == 255 && std::abs(grey(now, 150, 0) - ring) <= 1;
    }));
    host->close();
}

TEST(ControlToastTest, FadesRisingInAndSinkingOut)
{
    QWidget* host = make_host(QSize(593, 1008));
    auto* toast = new ControlToast(host);
    toast->setFont(orvane::ui::components::make_ui_font(toast, 13.75 / 1.32, 50));
    toast->setText(QStringLiteral("同步已关闭"));
    toast->resize(toast->sizeHint());
    const QRawFont raw = orvane::ui::components::ui_raw_font(toast->font(), toast);
    // The font was asked for at 13.75 / 1.32, so this shows that the canvas scale is multiplied
    // back in.
    EXPECT_NEAR(raw.pixelSize(), 13.75, 0.05);
    // At exactly 13.75 the sum is 19.25 + 19.8 = 39.05, which rounds up to a height of 40.
    EXPECT_EQ(toast->height(), int(std::ceil(raw.pixelSize() * 1.4 + 19.8)));
    QVariantAnimation* animation = toast->findChild<QVariantAnimation*>("controlToastAnimation");
    ASSERT_EQ(animation, toast->animation());
    EXPECT_EQ(animation->duration(), 180);

    toast->show();
    toast->fade_to(1.0);
    // Pausing takes the clock away from the animation, so each setCurrentTime below gives an
    // exact, repeatable moment of the fade.
    animation->pause();
    const int x = (593 - toast->width()) / 2;
    // At rest the toast is centred with 53 pixels below it; a height of 40 would put its top at
    // 915.
    const int rest = 1008 - toast->height() - 53;
    animation->setCurrentTime(0);
    EXPECT_EQ(toast->pos(), QPoint(x, rest + 9));  // round(8.8)
    animation->setCurrentTime(90);
    const double half = toast->opacity();
    EXPECT_GT(half, 0.5);  // the ease curve runs ahead
    // Position and opacity come from the same value. At an opacity of 0.8, for example, the toast
    // would sit 0.2 * 8.8 = 1.76, so 2 pixels, below its rest.
    EXPECT_EQ(toast->pos(), QPoint(x, rest + round_up_half((1 - half) * 8.8)));
    animation->setCurrentTime(180);
    EXPECT_EQ(toast->pos(), QPoint(x, rest));
    animation->stop();

    // Dark rounded body with white text, nothing at its corner.
    const QImage image = grab_image(host).copy(toast->geometry());
    // Sampled 4 pixels in from the left at mid height, where there is body but no text.
    EXPECT_TRUE(close_to(pixel(image, 4, toast->height() / 2), QColor("#111111"), 2));
    EXPECT_GT(count_near(image, Qt::white, 30, QRect(10, 0, toast->width() - 20, toast->height())), 20);
    EXPECT_EQ(pixel(image, 0, 0), QColor(Qt::white));

    // A fade-in during a fade-out turns back from where it was, and the
    // toast stays; a finished fade-in never hides it.
    toast->fade_to(0.0);
    animation->pause();
    animation->setCurrentTime(60);
    const double mid = toast->opacity();
    // The opacity must lie strictly between the ends, or the next check could not tell a turn back
    // from a fresh start.
    ASSERT_GT(mid, 0.0);
    ASSERT_LT(mid, 1.0);
    toast->fade_to(1.0);
    // The new fade begins at the opacity reached so far, so the toast does not jump when its
    // direction changes.
    EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), mid);
    ASSERT_TRUE(wait_until([&] { return animation->state() == QAbstractAnimation::Stopped; }));
    EXPECT_TRUE(toast->isVisible());
    EXPECT_DOUBLE_EQ(toast->opacity(), 1.0);
    // A fade-out left to finish does hide the toast, unlike the interrupted one above.
    toast->fade_to(0.0);
    ASSERT_TRUE(wait_until([&] { return !toast->isVisible(); }));
    EXPECT_DOUBLE_EQ(toast->opacity(), 0.0);
    host->close();
}

TEST(RouteButtonTest, TwoLinesOnTheirBaselinesAndARingThatDarkensOnHover)
{
    QWidget* host = make_host(QSize(200, 120));
    auto* button = new RouteButton(host);
    EXPECT_EQ(button->sizeHint(), QSize(40, 38));
    button->setFixedHeight(38);
    button->move(80, 40);
    button->show();
    const QRawFont raw = orvane::ui::components::ui_raw_font(button->font(), button);
    EXPECT_NEAR(raw.pixelSize(), 8.55, 0.05);
    // Parks the pointer away from the button, which starts at (80, 40), so that the first images
    // show it at rest.
    move_mouse(host, QPoint(5, 5));

    // Baselines of two lines 1.8 apart, centred in the height.
    const double f = raw.pixelSize() * 1.4;
    auto baseline = [&](int i) {
        // Repeats the sum of paintEvent for a height of 38. With f at 11.97 the second line stands
        // 13.77 below the first before rounding.
        return round_up_half((f - raw.ascent() - raw.descent()) / 2 + i * (f + 1.8) + (38 - 2 * f - 1.8) / 2) +
               round_up_half(raw.ascent());
    };
    // The text's ink inside the ring: last row and darkest grey.
    auto ink = [&](const QString& text) {
        button->setText(text);
        const QImage image = grab_image(button);
        // Rows are scanned from the top, so the last hit is the lowest inked row; -1 would mean no
        // ink. The scan keeps clear of the edges because the ring is itself darker than 230.
        int last = -1;
        int darkest = 255;
        for (int y = 2; y < 36; ++y)
            for (int x = 5; x < 35; ++x)
                if (grey(image, x, y) < 230) {
                    last = y;
                    darkest = std::min(darkest, grey(image, x, y));
                }
        return std::make_pair(last, darkest);
    };
    // The empty second line leaves only the upper one to measure, and "x" has no part below the
    // baseline to disturb the lowest row.
    const auto upper = ink(QStringLiteral("xx\n"));
    EXPECT_NEAR(upper.first, baseline(0) - 1, 1);  // "x" stands on its baseline
    // Strokes this small never reach their full colour: grey never darker
    // than #9a9a9a, the second line far darker.
    EXPECT_GE(upper.second, 0x9a - 2);
    EXPECT_LT(upper.second, 0x9a + 24);
    // The empty first line still takes its place, which pushes the text down to the second
    // baseline and gives it the dark colour.
    const auto lower = ink(QStringLiteral("\nxx"));
    EXPECT_NEAR(lower.first, baseline(1) - 1, 1);
    EXPECT_LT(lower.second, 0x9a - 60);
    // A single line is the grey upper one.
    EXPECT_EQ(ink(QStringLiteral("xx")), upper);

    // Resting: white with a light ring.
    button->setText(QStringLiteral("xx\nxx"));
    QImage image = grab_image(button);
    EXPECT_EQ(pixel(image, 4, 19), QColor("#ffffff"));
    const QColor rest_ring("#c9cbd0");
    // The ring covers 0.9 of the edge row and white the rest, 25.5 of 255. For red that is 201 *
    // 0.9 + 25.5 = 206.4, so 206.
    EXPECT_TRUE(close_to(pixel(image, 20, 0),
                         QColor(round_up_half(rest_ring.red() * 0.9 + 25.5), round_up_half(rest_ring.green() * 0.9 + 25.5),
                                round_up_half(rest_ring.blue() * 0.9 + 25.5)),
                         2))
        << pixel(image, 20, 0).name().toStdString();

    // Hovered: #fafafa with a dark ring.
    move_mouse_to_centre(button);
    // Hover is polled because the button's state follows the pointer only once the enter event has
    // been handled.
    ASSERT_TRUE(wait_until([&] { return button->underMouse(); }));
    image = grab_image(button);
    EXPECT_EQ(pixel(image, 4, 19), QColor("#fafafa"));
    // Expected grey is 17 * 0.9 + 250 * 0.1 = 40.3, so 40; the remaining tenth now comes from the
    // hover fill.
    EXPECT_NEAR(grey(image, 20, 0), round_up_half(17 * 0.9 + 0xfa * 0.1), 2);
    host->close();
}

TEST(SyncGlowTest, RisesFallsAndStopsWithTheSwitch)
{
    QWidget* host = make_host(QSize(200, 120));
    auto* sync = new QPushButton(host);
    sync->setCheckable(true);
    sync->setGeometry(80, 40, 40, 38);
    // A flat white button on the white host leaves the halo as the only thing that can darken the
    // pixels around it.
    sync->setStyleSheet("QPushButton { background: white; border: none; }");
    auto* glow = new SyncGlowEffect(sync);
    sync->show();
    EXPECT_EQ(sync->graphicsEffect(), glow);
    // The reach of 4.5 is added on each side, so 40 x 38 grows by 9 both ways to 49 x 47.
    EXPECT_EQ(glow->boundingRectFor(QRectF(0, 0, 40, 38)), QRectF(-4.5, -4.5, 49, 47));
    QVariantAnimation* animation = glow->findChild<QVariantAnimation*>("controlSyncGlowAnimation");
    ASSERT_EQ(animation, glow->animation());
    EXPECT_EQ(animation->duration(), 900);
    EXPECT_EQ(animation->loopCount(), -1);

    sync->setChecked(true);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    // Paused so that the level is read at chosen times and not at whatever the clock has reached.
    animation->pause();
    animation->setCurrentTime(225);
    const double early = glow->level();
    animation->setCurrentTime(450);
    // The ease curve is symmetric, so half the time gives half the level.
    EXPECT_NEAR(glow->level(), 0.5, 0.01);
    EXPECT_GT(glow->level(), early);
    // 1125 ms is 225 ms into the second loop, so the level must mirror the one read at 225 ms in
    // the first.
    animation->setCurrentTime(900 + 225);  // the second loop falls
    EXPECT_NEAR(glow->level(), 1 - early, 1e-9);
    // With endless looping, 900 ms already counts as the start of the second loop, where the value
    // 0 is turned into a level of 1.
    animation->setCurrentTime(900);
    EXPECT_DOUBLE_EQ(glow->level(), 1.0);

    // At the top: rgba(17, 17, 17, 61) reaching 4.5 px around the switch.
    QImage image = grab_image(host);
    // Works out at 198: 238 * 61 / 255 is 56.9, taken off 255.
    const int halo = round_up_half(255 - (255 - 17) * 61 / 255.0);
    // Points 3 pixels outside the switch lie within the reach of 4.5, while those 6 pixels out
    // must stay white.
    EXPECT_NEAR(grey(image, 80 - 3, 59), halo, 1);
    EXPECT_NEAR(grey(image, 100, 40 + 38 + 3), halo, 1);
    EXPECT_EQ(grey(image, 80 - 6, 59), 255);
    EXPECT_EQ(grey(image, 100, 40 + 38 + 6), 255);

    sync->setChecked(false);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    // Switching off at the very top proves that the level is cleared at once instead of fading
    // down.
    EXPECT_DOUBLE_EQ(glow->level(), 0.0);
    image = grab_image(host);
    EXPECT_EQ(grey(image, 80 - 3, 59), 255);
    host->close();
}
