/*
 * Drives ConnectionSpinner by hand and checks its texts, visibility, stall detection, arc
 * animation and painted pixels. The fixture stops the application-wide timer and gives its spinner
 * a fake clock, so stall time passes there when advance moves `now` and calls tick. Input goes in
 * through set_state, note_activity and the suppress and pause switches; results come back through
 * getters, a counter of visibility changes and captured log lines. The pixel tests render the
 * widget into an image and use card_layout to find the ring, icon and texts, so the layout has to
 * be read for the same state and size as the picture.
 */
#include "ui/video/connection_spinner.h"

#include "tests/support/log_capture.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using orvane::ui::ConnectionSpinner;

namespace {

// The pixel checks compare these shades for exact equality, so a colour changed in the widget has
// to change here too.
const QColor kRing("#e4e4e4");
const QColor kArc("#111111");
const QColor kIcon("#c4c4c4");
const QColor kDetail("#b8b8b8");

// The spinner rendered on its own (no window background).
QImage render(ConnectionSpinner& spinner)
{
    // One image pixel per widget unit, so coordinates from card_layout can index the image
    // directly.
    QImage image(spinner.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags replace Qt's default of window background plus children. What the widget
    // leaves unpainted therefore stays transparent, which the state 0 test relies on.
    spinner.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Returns the bounding box of the pixels that match `colour` exactly, or a null rectangle if none
// do. Blended edge pixels do not match. A null `within` means the whole image; any other area must
// lie inside the image.
QRect pixels_of(const QImage& image, const QColor& colour, const QRect& within = QRect())
{
    const QRect area = within.isNull() ? image.rect() : within;
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour.rgba())
                box |= QRect(x, y, 1, 1);
    return box;
}

// The counters are declared before the spinner, so they exist before it is built and outlive it.
// Its clock and listener lambdas read and write them through `this`.
class SpinnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared timer would turn the arc under the tests' feet.
        ConnectionSpinner::shared_timer()->stop();
        spinner.resize(600, 400);
        spinner.set_clock([this] { return now; });
        spinner.set_device_id(QStringLiteral("dev-1"));
        spinner.set_visibility_listener([this] { ++changes; });
        // The message handler is global to the process. Clearing the log after installing it keeps
        // lines from an earlier test out of the comparisons.
        qInstallMessageHandler(orvane::test::capture_log_message);
        orvane::test::clear_log();
    }
    void TearDown() override
    {
        // A null handler restores Qt's default one. The timer is shared by all spinners, so it has
        // to run again for code outside this fixture.
        qInstallMessageHandler(nullptr);
        ConnectionSpinner::shared_timer()->start();
    }
    void advance(int ticks)
    {
        // The clock moves before the tick, so the n-th tick sees exactly n * 100 ms gone by. The
        // step equals the shared timer's interval, which SpinnerTimer checks.
        for (int i = 0; i < ticks; ++i) {
            now += 100;
            spinner.tick();
        }
    }

    qint64 now = 100000;
    int changes = 0;
    ConnectionSpinner spinner;
};

}  // namespace

TEST_F(SpinnerTest, TitlesAndTexts)
{
    spinner.set_state(1, QStringLiteral("正在连接…"));
    // An empty text leaves the previous one in place, and state 5 then takes its general title.
    spinner.set_state(5, QString());
    EXPECT_EQ(spinner.status_text(), QStringLiteral("正在连接…"));
    EXPECT_EQ(spinner.title_text(), QStringLiteral("正在重启"));

    // In state 5 the title also depends on the status text: the factory reset text selects a
    // different title from the restart one.
    spinner.set_state(5, QStringLiteral("正在恢复出厂设置"));
    EXPECT_EQ(spinner.title_text(), QStringLiteral("正在还原"));
    spinner.set_tile_layout(true);
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("约 10 分钟内恢复"));

    struct Row {
        int state;
        QString title;
    };
    // 42 and -3 stand for values outside the known states; they fall back to the connecting title
    // instead of leaving it blank.
    const Row rows[] = {{1, "连接中…"}, {3, "连接中…"}, {4, "连接中…"}, {6, "连接中…"},
                        {7, "设备离线"}, {8, "连接失败"}, {42, "连接中…"}, {-3, "连接中…"}};
    for (const Row& row : rows) {
        spinner.set_state(row.state, QStringLiteral("x"));
        EXPECT_EQ(spinner.title_text(), row.title) << row.state;
    }

    spinner.set_tile_layout(false);
    spinner.set_state(7, QStringLiteral("设备离线"));
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("请联系管理员处理"));
    spinner.set_state(1, QStringLiteral("正在连接…"));
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("正在建立画面通道"));
    // In state 8 the caller's text is passed through as the detail, in both layouts. State 3 below
    // ignores its retry countdown and shows the general line.
    spinner.set_state(8, QStringLiteral("信令超时"));
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("信令超时"));
    spinner.set_tile_layout(true);
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("信令超时"));
    spinner.set_state(3, QStringLiteral("连接中断，3 秒后重试"));
    EXPECT_EQ(spinner.detail_text(), QStringLiteral("正在建立画面通道"));
}

TEST_F(SpinnerTest, SuppressionAndTheListener)
{
    EXPECT_FALSE(spinner.is_showing());  // no text yet
    // A state without any text is not enough to show the card, so the listener stays silent.
    spinner.set_state(1, QString());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(spinner.isHidden());

    spinner.set_state(1, QStringLiteral("正在连接…"));
    spinner.set_state(3, QStringLiteral("重试"));
    EXPECT_EQ(changes, 1);  // once per change of showing, not per call
    EXPECT_FALSE(spinner.isHidden());

    spinner.set_suppressed(true);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(spinner.isHidden());
    // States 1, 3 and 4 respect the suppression, and the listener count stays at 2 through all of
    // them.
    for (int state : {1, 3, 4}) {
        spinner.set_state(state, QStringLiteral("t"));
        EXPECT_TRUE(spinner.suppressed());
        EXPECT_TRUE(spinner.isHidden()) << state;
    }
    EXPECT_EQ(changes, 2);
    // States 5 to 8 lift the suppression themselves. It is set again in each round because the
    // previous state has just cleared it.
    for (int state : {5, 6, 7, 8}) {
        spinner.set_suppressed(true);
        spinner.set_state(state, QStringLiteral("t"));
        EXPECT_FALSE(spinner.suppressed()) << state;
        EXPECT_FALSE(spinner.isHidden()) << state;
    }
    spinner.set_suppressed(false);  // no change
    spinner.reset();
    EXPECT_FALSE(spinner.is_showing());
    EXPECT_TRUE(spinner.isHidden());
}

TEST_F(SpinnerTest, StallWatch)
{
    spinner.set_state(1, QStringLiteral("正在连接…"));
    // The reset enters state 0 and also counts as activity at the current time: no note_activity
    // follows, yet the stall below is measured from here.
    spinner.reset();
    changes = 0;
    advance(50);  // exactly 5000 ms
    EXPECT_EQ(spinner.state(), 0);
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[spinner]")).isEmpty());

    // The limit is exclusive. 50 ticks give 5000 ms and no stall, while the 51st gives 5100 ms,
    // the figure in the log line.
    advance(1);
    EXPECT_EQ(spinner.state(), 2);
    EXPECT_EQ(spinner.status_text(), QStringLiteral("连接中断"));
    EXPECT_EQ(spinner.title_text(), QStringLiteral("连接中断"));
    EXPECT_FALSE(spinner.isHidden());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[spinner]")),
              QStringList {QStringLiteral("[spinner] stalled no-data-ms= 5100 device= dev-1")});
    advance(20);  // still interrupted, logged once
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[spinner]")).size(), 1);

    orvane::test::clear_log();
    // Activity ends the stall, hides the card and logs one resume line. The second call finds
    // nothing to end, so neither the listener nor the log sees it.
    spinner.note_activity();
    EXPECT_EQ(spinner.state(), 0);
    EXPECT_TRUE(spinner.isHidden());
    EXPECT_EQ(changes, 2);
    spinner.note_activity();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[spinner]")),
              QStringList {QStringLiteral("[spinner] resumed device= dev-1")});
}

TEST_F(SpinnerTest, NoStallWithoutActivitySuppressedOrPaused)
{
    // Live but never any activity.
    spinner.reset();
    spinner.set_stall_watch_paused(false);  // clears the activity
    // 200 ticks are 20 s, four times the limit, yet there is no activity time to measure from.
    advance(200);
    EXPECT_EQ(spinner.state(), 0);

    spinner.note_activity();
    spinner.set_suppressed(true);
    advance(100);
    EXPECT_EQ(spinner.state(), 0);
    // No tick runs between this call and the pause below, so the activity that is now 10 s old is
    // not judged in between.
    spinner.set_suppressed(false);

    spinner.set_stall_watch_paused(true);
    // Activity noted during the pause is dropped on resuming; otherwise the first tick after the
    // pause would report a stall 10 s long.
    spinner.note_activity();
    advance(100);
    EXPECT_EQ(spinner.state(), 0);
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[spinner]")).isEmpty());

    // Unpaused, the watch waits for the next activity, then fires.
    spinner.set_stall_watch_paused(false);
    advance(100);
    EXPECT_EQ(spinner.state(), 0);
    spinner.note_activity();
    advance(51);
    EXPECT_EQ(spinner.state(), 2);
}

TEST_F(SpinnerTest, ArcPhases)
{
    // State 4 advances 8 phases a tick and wraps at 36: after 32 comes 40 - 36 = 4. State 1
    // advances 4, so its ninth tick lands on 0. The clock stands still here, which shows that the
    // phase follows ticks and not time.
    spinner.set_state(4, QStringLiteral("切换线路"));
    QList<int> phases;
    for (int i = 0; i < 6; ++i) {
        spinner.tick();
        phases << spinner.phase();
    }
    EXPECT_EQ(phases, (QList<int> {8, 16, 24, 32, 4, 12}));

    ConnectionSpinner other;
    other.set_state(1, QStringLiteral("正在连接…"));
    phases.clear();
    for (int i = 0; i < 9; ++i) {
        other.tick();
        phases << other.phase();
    }
    EXPECT_EQ(phases, (QList<int> {4, 8, 12, 16, 20, 24, 28, 32, 0}));
}

// Uses no fixture, because the fixture stops the very timer whose running state is checked here.
TEST(SpinnerTimer, OneSharedTimerOnTheApplication)
{
    QTimer* timer = ConnectionSpinner::shared_timer();
    ConnectionSpinner a;
    ConnectionSpinner b;
    EXPECT_EQ(ConnectionSpinner::shared_timer(), timer);
    EXPECT_EQ(timer->parent(), qApp);
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_TRUE(timer->isActive());
    // Both turn on the same timeouts.
    a.set_state(1, QStringLiteral("a"));
    b.set_state(4, QStringLiteral("b"));
    // Emits the timeout directly instead of waiting 100 ms. No event loop runs in this test, so
    // the timer cannot add a tick of its own, and one emission moves both spinners by their own
    // steps.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(a.phase(), 4);
    EXPECT_EQ(b.phase(), 8);

    // Recreated when destroyed.
    delete timer;
    QTimer* again = ConnectionSpinner::shared_timer();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isActive());
}

// The ring's colour at `degrees` (Qt's angles: counter-clockwise from three
// o'clock) on the middle of the ring's stroke.
QColor ring_at(const QImage& image, const ConnectionSpinner::CardLayout& card, double degrees)
{
    const QPointF centre = card.icon.center();
    // Half the icon width less half the stroke gives the middle of the stroke: (43.8 - 3.9) / 2 =
    // 19.95 on a 600 wide card. Sampling there avoids blended edges.
    const double radius = (card.icon.width() - card.ring_width) / 2;
    const double rad = degrees * M_PI / 180;
    // The sine is subtracted because image rows grow downwards while Qt's angles grow
    // counter-clockwise.
    return QColor(image.pixel(QPointF(centre.x() + radius * std::cos(rad), centre.y() - radius * std::sin(rad)).toPoint()));
}

// Pixels that are not the background inside `rect`.
int ink_in(const QImage& image, const QRectF& rect, const QColor& background)
{
    int count = 0;
    // Rounds outwards to whole pixels, then clips to the image, since QImage::pixel needs valid
    // coordinates.
    const QRect area = rect.toAlignedRect() & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) != background.rgba();
    return count;
}

TEST_F(SpinnerTest, FixedLayoutPixels)
{
    spinner.set_state(1, QStringLiteral("正在连接…"));
    // The angles below hold for phase 0 only; a single tick in state 1 would already turn the arc
    // by 40 degrees.
    ASSERT_EQ(spinner.phase(), 0);
    QImage image = render(spinner);
    const ConnectionSpinner::CardLayout card = spinner.card_layout();
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor("#fbfbfb"));
    // 7.3 % of the width, centred; the ring 0.65 % wide.
    EXPECT_NEAR(card.icon.width(), 0.073 * 600, 1e-9);
    EXPECT_NEAR(card.icon.center().x(), 300, 1e-9);
    EXPECT_NEAR(card.ring_width, 3.9, 1e-9);
    // Phase 0: the arc covers the quarter from three to twelve o'clock.
    for (double degrees : {20.0, 45.0, 70.0})
        EXPECT_EQ(ring_at(image, card, degrees), kArc) << degrees;
    // The sample angles keep clear of 0 and 90 degrees, where the arc ends and colours may blend.
    for (double degrees : {135.0, 180.0, 225.0, 270.0, 315.0})
        EXPECT_EQ(ring_at(image, card, degrees), kRing) << degrees;
    // Title and detail lie under the ring.
    EXPECT_GT(ink_in(image, card.title, QColor("#fbfbfb")), 20);
    EXPECT_GT(ink_in(image, card.detail, QColor("#fbfbfb")), 20);
    EXPECT_GT(card.title.top(), card.icon.bottom());
    EXPECT_GT(card.detail.top(), card.title.top());

    // Three ticks later (120 degrees clockwise) the arc runs from four to one o'clock.
    for (int i = 0; i < 3; ++i)
        spinner.tick();
    image = render(spinner);
    // 12 phases of 10 degrees move the arc from 0..90 to -120..-30, so -75 is its middle and 45 is
    // bare ring again.
    EXPECT_EQ(ring_at(image, card, -75), kArc);
    EXPECT_EQ(ring_at(image, card, 45), kRing);

    for (int state : {5, 7}) {
        spinner.set_state(state, QStringLiteral("t"));
        EXPECT_EQ(QColor(render(spinner).pixel(2, 2)), QColor("#f7f7f7")) << state;
    }
}

TEST_F(SpinnerTest, FixedLayoutPortraitHasThePill)
{
    spinner.resize(300, 600);
    spinner.set_state(1, QStringLiteral("正在连接…"));
    const QImage image = render(spinner);
    EXPECT_EQ(QColor(image.pixel(150, 11)), kArc);  // pill at y 5.5 to 16.5
    EXPECT_EQ(QColor(image.pixel(150, 2)), QColor("#fbfbfb"));
    const ConnectionSpinner::CardLayout card = spinner.card_layout();
    // The share used for the wide card would give 0.073 * 300 = 21.9, so a portrait card has a
    // size of its own.
    EXPECT_NEAR(card.icon.width(), 25.2, 1e-9);
    EXPECT_EQ(ring_at(image, card, 225), kRing);
}

TEST_F(SpinnerTest, FailedAndOffline)
{
    spinner.set_state(8, QStringLiteral("信令超时"));
    QImage image = render(spinner);
    ConnectionSpinner::CardLayout card = spinner.card_layout();
    // A zero ring width means that an icon takes the ring's place.
    EXPECT_EQ(card.ring_width, 0);
    EXPECT_FALSE(pixels_of(image, kIcon, card.icon.toAlignedRect()).isEmpty());
    EXPECT_TRUE(pixels_of(image, kArc, card.icon.toAlignedRect()).isEmpty());
    EXPECT_EQ(spinner.title_text(), QStringLiteral("连接失败"));
    EXPECT_GT(ink_in(image, card.title, QColor("#fbfbfb")), 20);

    // The tile: a grey ring without arc, and the failure text as detail.
    spinner.set_tile_layout(true);
    image = render(spinner);
    card = spinner.card_layout();
    // ring_at needs a stroke wide enough to hold a pixel of pure ring colour, so a thin or absent
    // ring ends the test here.
    ASSERT_GT(card.ring_width, 2);
    EXPECT_TRUE(pixels_of(image, kIcon, card.icon.toAlignedRect()).isEmpty());
    for (double degrees : {45.0, 135.0, 225.0, 315.0})
        EXPECT_EQ(ring_at(image, card, degrees), kRing) << degrees;
    EXPECT_EQ(card.detail_lines, QStringList {QStringLiteral("信令超时")});
    EXPECT_GT(ink_in(image, card.detail, QColor("#fbfbfb")), 20);

    spinner.set_state(7, QStringLiteral("设备离线"));
    image = render(spinner);
    card = spinner.card_layout();
    EXPECT_FALSE(pixels_of(image, kIcon, card.icon.toAlignedRect()).isEmpty());
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor("#f7f7f7"));
}

TEST_F(SpinnerTest, TileDetailLineByDensity)
{
    spinner.resize(300, 540);
    spinner.set_tile_layout(true);
    spinner.set_state(1, QStringLiteral("正在连接…"));
    spinner.set_density(10);
    ConnectionSpinner::CardLayout card = spinner.card_layout();
    EXPECT_GT(ink_in(render(spinner), card.detail, QColor("#fbfbfb")), 20);
    spinner.set_density(15);
    card = spinner.card_layout();
    EXPECT_TRUE(card.detail_lines.isEmpty());
    // Nothing below the title.
    const QImage image = render(spinner);
    // Starts 2 pixels below the title so that the edges of its glyphs do not count as detail text.
    EXPECT_EQ(ink_in(image, QRectF(0, card.title.bottom() + 2, 300, 540 - card.title.bottom() - 2), QColor("#fbfbfb")),
              0);
}

TEST_F(SpinnerTest, TileCentresAboveTheInfoOverlay)
{
    QWidget tile;
    tile.resize(600, 400);
    ConnectionSpinner card(&tile);
    card.resize(600, 400);
    card.set_tile_layout(true);
    card.set_state(1, QStringLiteral("正在连接…"));
    const double free_centre = card.card_layout().icon.center().y();
    QWidget info(&tile);
    // The card is not handed this widget; it has to find it under their common parent, and the
    // object name is what ties the two together.
    info.setObjectName(QStringLiteral("devicePreviewInfoOverlay"));
    info.setGeometry(0, 200, 600, 200);
    // The free height shrinks from 400 to 200, so its middle rises from 200 to 100.
    EXPECT_NEAR(card.card_layout().icon.center().y(), free_centre - 100, 1e-6);
}

TEST_F(SpinnerTest, StateZeroAndUnknownStates)
{
    spinner.set_state(1, QStringLiteral("正在连接…"));
    const QImage one = render(spinner);
    spinner.set_state(42, QString());
    // No tick runs between the two renders and the empty text keeps the old one, so the pictures
    // can be compared whole.
    EXPECT_TRUE(render(spinner) == one);

    spinner.set_state(0, QString());
    const QImage none = render(spinner);
    // The box of fully transparent pixels reaches all four edges of the image, as expected when
    // state 0 paints no background.
    EXPECT_TRUE(pixels_of(none, QColor(0, 0, 0, 0)) == none.rect());
}
