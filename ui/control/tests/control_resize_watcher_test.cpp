// The edge resize on real top-level windows under Xvfb: cursors over the band,
// the aspect-keeping drag about the centre, its limits, the remembered height.
#include "ui/control/control_resize_watcher.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "ui/control/control_geometry.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane::ui;
using orvane::test::wait_until;

namespace {

// Builds a window with a watcher on it and drives it two ways: send() hands it synthetic events at
// global points, so a result can be checked on the next line, while hover() goes through the
// native window and needs a wait.
class ResizeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { qInstallMessageHandler(orvane::test::capture_log_message); }
    void TearDown() override
    {
        // The window goes first, so that whatever its destruction logs still reaches the capture
        // handler. The log is cleared last, because the tests count exact numbers of lines and
        // leftovers would spoil the next count.
        window_.reset();
        qInstallMessageHandler(nullptr);
        orvane::test::clear_log();
    }

    // A shown frameless window of `size` at `pos`, designed at `design`,
    // with one child covering it (as the canvas covers the control window).
    void open(QSize size, QPoint pos = QPoint(200, 100), QSize design = kControlPortraitDesignSize)
    {
        window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window_->setProperty("windowDesignSize", design);
        child_ = new QWidget(window_.get());
        child_->setGeometry(0, 0, size.width(), size.height());
        child_->setCursor(Qt::PointingHandCursor);
        plain_ = new QWidget(window_.get());
        // Created after child_ and so stacked above it: in the lower-right quarter the pointer
        // meets plain_, elsewhere child_. It gets no cursor, which makes it the counterpart to
        // child_ with its pointing hand.
        plain_->setGeometry(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2);
        watcher_ = new ControlResizeWatcher(window_.get(), [this] { ++begins_; });
        window_->setGeometry(QRect(pos, size));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The window system may place the window late. The tests derive press points and the
        // centre from geometry(), so it has to be settled before they start.
        ASSERT_TRUE(wait_until([&] { return window_->geometry() == QRect(pos, size); }));
    }

    // A mouse event at a global point, delivered to the window.
    void send(QEvent::Type type, QPointF global, Qt::MouseButton button = Qt::LeftButton,
              Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // The local position comes from where the window is at this moment. A drag moves the
        // window under the pointer, so callers keep global points fixed and leave the conversion
        // to this line.
        const QPointF local = global - QPointF(window_->geometry().topLeft());
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &event);
    }

    // The pointer through the window system, at a point of the window.
    void hover(QPoint local) { QTest::mouseMove(window_->windowHandle(), local); }

    // Halves the size in integers, as around() does, so the two undo each other exactly.
    // QRect::center() would differ for even sizes: a height of 1008 gives 504 here but 503 there.
    // A 593 x 1008 window at (400, 200) has its centre at (696, 704).
    QPoint centre() const
    {
        const QRect g = window_->geometry();
        return g.topLeft() + QPoint(g.width() / 2, g.height() / 2);
    }

    orvane::test::IsolatedEnvironment env_;  // the drags store their height
    std::unique_ptr<QWidget> window_;
    // Owned by window_ through the Qt parent, like plain_; both pointers dangle once window_ is
    // reset.
    QWidget* child_ = nullptr;
    QWidget* plain_ = nullptr;
    ControlResizeWatcher* watcher_ = nullptr;
    int begins_ = 0;
};

QRect around(QPoint centre, QSize size)
{
    return QRect(centre - QPoint(size.width() / 2, size.height() / 2), size);
}

// Rounds halves up, computing in double. For the portrait design 1042 x 593 / 1008 = 613.002 gives
// 613, and a height of 432 gives 254.
int width_for(int height, QSize design)
{
    return int(std::floor(height * double(design.width()) / design.height() + 0.5));
}

}  // namespace

TEST(ControlGeometry, FitsTheDesignSizeOfEachOrientation)
{
    struct Case {
        int orientation;
        double scale;
        QSize area;
        QSize expected;
    };
    // The scale applies first, then the area limits the result with the aspect kept. Half scale
    // turns 593 into 296.5, rounded up to 297. An area of 800 x 504 is limited by height and gives
    // 297 x 504; 508 x 1000 in landscape is limited by width and gives 508 x 292. Neither side
    // falls below 1, even at scale 0.
    const Case cases[] = {
        {Portrait, 1.0, QSize(2560, 1440), QSize(593, 1008)},
        {Portrait, 485.0 / 970, QSize(2560, 1440), QSize(297, 504)},
        {Portrait, 970.0 / 970, QSize(2560, 1440), QSize(593, 1008)},
        {Landscape, 1.0, QSize(1920, 1040), QSize(1017, 584)},
        {Landscape, 1040.0 / 584, QSize(1920, 1040), QSize(1811, 1040)},
        {Portrait, 1.0, QSize(800, 504), QSize(297, 504)},
        {Landscape, 1.0, QSize(508, 1000), QSize(508, 292)},
        {Portrait, 1.0, QSize(1, 1), QSize(1, 1)},
        {Portrait, 0.0, QSize(2560, 1440), QSize(1, 1)},
        {7, 1.0, QSize(2560, 1440), QSize(593, 1008)},  // anything but 1 is portrait
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_control_window_size(c.orientation, c.scale, c.area), c.expected)
            << c.orientation << " " << c.scale << " " << c.area.width() << "x" << c.area.height();
}

TEST(ControlGeometry, PullsARectangleBackInsideTheArea)
{
    // The size stays and only the position moves, each axis by itself. In the first case the right
    // edge would be at 2393, so x becomes 1327; in the second, x rises from -40 to 0 while y falls
    // from 700 to 536.
    const QRect area(0, 0, 1920, 1040);
    EXPECT_EQ(clamp_into_area(QRect(1800, 100, 593, 504), area), QPoint(1920 - 593, 100));
    EXPECT_EQ(clamp_into_area(QRect(-40, 700, 593, 504), area), QPoint(0, 1040 - 504));
    EXPECT_EQ(clamp_into_area(QRect(100, -5, 593, 504), area), QPoint(100, 0));
    EXPECT_EQ(clamp_into_area(QRect(100, 50, 593, 504), area), QPoint(100, 50));
}

TEST_F(ResizeWatcherTest, TheBandIsSevenDesignPixelsAtLeastOne)
{
    open(QSize(297, 504));
    EXPECT_EQ(watcher_->band_width(), 4);  // 3.5 rounds up
    window_->resize(593, 1008);
    ASSERT_TRUE(wait_until([&] { return window_->height() == 1008; }));
    EXPECT_EQ(watcher_->band_width(), 7);
    // 7 x 12 / 1008 is about 0.08 and would round to no band at all; the lower limit of 1 keeps
    // the edge there to grab.
    window_->resize(8, 12);
    ASSERT_TRUE(wait_until([&] { return window_->height() == 12; }));
    EXPECT_EQ(watcher_->band_width(), 1);
}

TEST_F(ResizeWatcherTest, EdgeCursorsReplaceAndGiveBackTheWidgetsOwn)
{
    open(QSize(297, 504));
    const int w = 297;
    const int h = 504;
    struct Case {
        QPoint at;
        Qt::CursorShape shape;
    };
    // These points stay clear of the lower-right quarter, where plain_ would receive the pointer
    // instead. At this size the band is 4 pixels, so offsets of 1 and 2 lie within it.
    const Case on_child[] = {
        {{1, 1}, Qt::SizeFDiagCursor},     {{w - 2, 1}, Qt::SizeBDiagCursor}, {{1, h / 4}, Qt::SizeHorCursor},
        {{w / 4, 2}, Qt::SizeVerCursor},   {{1, h - 2}, Qt::SizeBDiagCursor},
    };
    for (const Case& c : on_child) {
        hover(c.at);
        ASSERT_TRUE(wait_until([&] { return child_->cursor().shape() == c.shape; }))
            << c.at.x() << "," << c.at.y() << " shows " << child_->cursor().shape();
    }
    // Off the band the child's own pointing hand comes back.
    hover(QPoint(w / 4, h / 4));
    ASSERT_TRUE(wait_until([&] { return child_->cursor().shape() == Qt::PointingHandCursor; }));
    // The shape alone can't tell an own cursor from an inherited one; this attribute can. It must
    // be set again for child_ and cleared again for plain_.
    EXPECT_TRUE(child_->testAttribute(Qt::WA_SetCursor));

    // The lower-right child had no cursor of its own: it gets none back.
    EXPECT_FALSE(plain_->testAttribute(Qt::WA_SetCursor));
    hover(QPoint(w - 2, h - 2));
    ASSERT_TRUE(wait_until([&] { return plain_->cursor().shape() == Qt::SizeFDiagCursor; }));
    // Still over plain_, so the shape has to change from corner to edge without the pointer
    // entering another widget.
    hover(QPoint(w / 2 + 20, h - 2));
    ASSERT_TRUE(wait_until([&] { return plain_->cursor().shape() == Qt::SizeVerCursor; }));
    hover(QPoint(w - 40, h - 40));
    ASSERT_TRUE(wait_until([&] { return !plain_->testAttribute(Qt::WA_SetCursor); }));
    // With its own cursor unset, plain_ inherits from its parent. That is the window with its
    // arrow, not child_, which is only a sibling.
    EXPECT_EQ(plain_->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(child_->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ResizeWatcherTest, DraggingTheRightEdgeGrowsAboutTheCentre)
{
    open(QSize(593, 1008), QPoint(400, 200));
    const QPoint anchor = centre();
    // right() is the last column inside the window, so this is one pixel further in and well
    // within the 7-pixel band. Mid-height keeps it away from the corners.
    const QPointF press(window_->geometry().right() - 1, anchor.y());
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(watcher_->resizing());
    EXPECT_EQ(begins_, 1);
    send(QEvent::MouseMove, press + QPointF(10, 0), Qt::NoButton, Qt::LeftButton);
    // 2 x 10 / (593 / 1008) = 33.997 more height.
    const QSize expected(width_for(1042, kControlPortraitDesignSize), 1042);
    EXPECT_EQ(window_->geometry(), around(anchor, expected));
    // The widget reports its new geometry at once, the native window only when the change has gone
    // through, hence the wait here and none above.
    ASSERT_TRUE(wait_until([&] { return window_->windowHandle()->geometry() == around(anchor, expected); }));
    EXPECT_EQ(window_->property("controlManualCanvasHeight").toInt(), 1003);  // round(1042 x 970 / 1008)

    const QStringList moves = orvane::test::logged("[control-resize] move");
    ASSERT_EQ(moves.size(), 1);
    // The space after the equals sign comes from QDebug, which separates streamed items. The texts
    // below also follow Qt's own debug format for QRect and QFlags.
    EXPECT_TRUE(moves[0].contains("requested_height= 1042")) << moves[0].toStdString();
    EXPECT_TRUE(moves[0].contains("native_pixels= QRect(")) << moves[0].toStdString();
    EXPECT_TRUE(moves[0].contains("dpr= 1")) << moves[0].toStdString();
    EXPECT_TRUE(moves[0].contains("buttons= QFlags<Qt::MouseButton>(LeftButton)")) << moves[0].toStdString();
    ASSERT_EQ(orvane::test::logged("[control-resize] begin").size(), 1);
}

TEST_F(ResizeWatcherTest, CornerDragsProjectOnTheDiagonal)
{
    open(QSize(593, 1008), QPoint(400, 200));
    const double a = 593.0 / 1008;
    const QPoint anchor = centre();
    const QPointF corner(window_->geometry().right() - 1, window_->geometry().bottom() - 1);
    struct Case {
        QPointF by;
        int height;
    };
    // The height changes by 2 x (dx x a + dy) / (a x a + 1), the pointer's way projected on the
    // diagonal (a, 1) and doubled because the centre stays put. For (0, 15) that is 30 / 1.346 =
    // 22.29, so 1030.
    const Case cases[] = {
        {QPointF(1, -a) * 20, 1008},        // across the diagonal: nothing
        {QPointF(a, 1) * 20, 1008 + 40},    // along it: twice the vertical part
        {QPointF(0, 15), 1008 + qRound(2 * 15 / (a * a + 1))},
    };
    send(QEvent::MouseButtonPress, corner);
    for (const Case& c : cases) {
        // Offsets count from the press, not from the previous move: the third case expects 1008 +
        // 22 although the second had reached 1048.
        send(QEvent::MouseMove, corner + c.by, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(window_->geometry(), around(anchor, QSize(width_for(c.height, kControlPortraitDesignSize), c.height)))
            << c.by.x() << "," << c.by.y();
    }
    // The top-left corner pulls the other way.
    send(QEvent::MouseButtonRelease, corner, Qt::LeftButton, Qt::NoButton);
    // Read after the release, since the next drag starts from the height the last case left
    // behind.
    const int before = window_->height();
    const QPointF top_left(window_->geometry().left() + 1, window_->geometry().top() + 1);
    send(QEvent::MouseButtonPress, top_left);
    send(QEvent::MouseMove, top_left - QPointF(a, 1) * 10, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window_->height(), before + 20);
}

TEST_F(ResizeWatcherTest, HeightStaysBetweenTheMinimumAndTheRoomAroundTheCentre)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    open(QSize(593, 1008), QPoint(300, 150));
    const QPoint c = centre();
    const QPointF press(c.x(), window_->geometry().bottom() - 1);
    send(QEvent::MouseButtonPress, press);
    // Down by far more than the screen: as high as the centre allows.
    send(QEvent::MouseMove, press + QPointF(0, 3000), Qt::NoButton, Qt::LeftButton);
    // The room is the least of three heights: twice the shorter way from the centre up or down,
    // twice the shorter way sideways turned into a height by the aspect, and the area's own
    // height. The + 1 is there because bottom() and right() name the last pixel inside.
    const int room = std::min({2 * std::min(area.bottom() - c.y() + 1, c.y() - area.top()),
                               int(std::floor(2.0 * std::min(area.right() - c.x() + 1, c.x() - area.left()) /
                                              (593.0 / 1008))),
                               area.height()});
    // A window already taller than the room keeps its starting height as the limit. In an area of
    // 1920 x 1040 at the origin the centre (596, 654) leaves 2 x 386 = 772, so the limit would
    // stay 1008.
    EXPECT_EQ(watcher_->maximum_height(), std::max(1008, room));
    EXPECT_EQ(window_->height(), std::max(1008, room));
    // Up by far more: down to 432, never less.
    send(QEvent::MouseMove, press - QPointF(0, 3000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window_->height(), 432);
    EXPECT_EQ(window_->geometry(), around(c, QSize(width_for(432, kControlPortraitDesignSize), 432)));
    // A release with any button ends the drag.
    send(QEvent::MouseButtonRelease, press, Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(watcher_->resizing());

    // A window already smaller than 432 may shrink no further than it is.
    const int small = 300;
    window_->setGeometry(QRect(QPoint(300, 150), QSize(width_for(small, kControlPortraitDesignSize), small)));
    ASSERT_TRUE(wait_until([&] { return window_->height() == small; }));
    // At height 300 the band is only 7 x 300 / 1008 = 2.08, so 2 pixels; the press goes on the
    // very last row.
    const QPointF bottom(centre().x(), window_->geometry().bottom());
    send(QEvent::MouseButtonPress, bottom);
    send(QEvent::MouseMove, bottom - QPointF(0, 100), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(watcher_->minimum_height(), small);
    EXPECT_EQ(window_->height(), small);
}

TEST_F(ResizeWatcherTest, LandscapeDragsKeepTheLandscapeAspect)
{
    open(QSize(1017, 584), QPoint(300, 300), kControlLandscapeDesignSize);
    const QPoint anchor = centre();
    const QPointF press(window_->geometry().left() + 1, anchor.y());
    send(QEvent::MouseButtonPress, press);
    send(QEvent::MouseMove, press - QPointF(50, 0), Qt::NoButton, Qt::LeftButton);
    // 100 / 1.741 = 57.42 gives 57, so h is 641 and the width 1116.
    const int h = 584 + qRound(2 * 50 / (1017.0 / 584));
    EXPECT_EQ(window_->geometry(), around(anchor, QSize(width_for(h, kControlLandscapeDesignSize), h)));
    // The remembered height is on a scale where 970 stands for the full design height, 584 here
    // and 1008 in portrait: 641 becomes 1065.
    EXPECT_EQ(window_->property("controlManualCanvasHeight").toInt(), qRound(h * 970.0 / 584));
}

TEST_F(ResizeWatcherTest, AMoveFromElsewhereReanchorsTheDrag)
{
    open(QSize(593, 1008), QPoint(400, 200));
    const QPointF press(window_->geometry().right() - 1, centre().y());
    send(QEvent::MouseButtonPress, press);
    send(QEvent::MouseMove, press + QPointF(10, 0), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(window_->height(), 1042);

    const QRect elsewhere(QPoint(100, 120), QSize(500, 850));
    // Moves and resizes the window in the middle of the drag, without the pointer.
    window_->setGeometry(elsewhere);
    ASSERT_TRUE(wait_until([&] { return window_->geometry() == elsewhere; }));
    // Lets events still queued from that change arrive before the next pointer move.
    QCoreApplication::processEvents();
    // From here on the drag counts from the last pointer and the new centre.
    send(QEvent::MouseMove, press + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
    // Only the last 10 pixels count: 850 + 34 = 884 about (350, 545). Counted from the press, 20
    // pixels would have added 68 to 1008.
    EXPECT_EQ(window_->geometry(), around(elsewhere.topLeft() + QPoint(250, 425),
                                          QSize(width_for(884, kControlPortraitDesignSize), 884)));
}

TEST_F(ResizeWatcherTest, AReleasedDragIsRememberedThroughTheWindowSystem)
{
    open(QSize(593, 1008), QPoint(400, 200));
    QWindow* native = window_->windowHandle();
    const QPoint press(592, 600);  // on the right band, in the window
    QTest::mousePress(native, Qt::LeftButton, Qt::NoModifier, press);
    ASSERT_TRUE(watcher_->resizing());
    // Taken once, before the window moves: the steps are offsets from this fixed screen point.
    const QPoint global = native->mapToGlobal(press);
    // Each step is mapped from the window's place as the window system has
    // it: the drag moves the window, and a step mapped from a place not yet
    // confirmed lands elsewhere.
    const auto confirmed = [&] { return native->geometry() == window_->geometry(); };
    for (int step = 1; step <= 4; ++step) {
        const QPoint to = global + QPoint(-25 * step, 0);
        QTest::mouseMove(native, native->mapFromGlobal(to));
        ASSERT_TRUE(wait_until(confirmed));
    }
    const QPoint end = native->mapFromGlobal(global + QPoint(-100, 0));
    QTest::mouseRelease(native, Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_FALSE(watcher_->resizing());
    // The right edge goes 100 pixels inwards, so the width loses 200 and the height 339.97,
    // rounded to 340. That leaves 668, stored as 643.
    const int h = 1008 - qRound(200 / (593.0 / 1008));
    EXPECT_EQ(window_->height(), h);
    QSettings settings(QSettings::UserScope, "Tarvossa", "Tarvossa");
    EXPECT_EQ(settings.value("controlWindow/portraitCanvasHeight").toInt(), qRound(h * 970.0 / 1008));
    EXPECT_TRUE(QFile::exists(settings.fileName()));
    // Shows that the settings were redirected into the test's own config directory, away from
    // those of the user running it.
    EXPECT_TRUE(settings.fileName().startsWith(env_.config_home())) << settings.fileName().toStdString();
    ASSERT_EQ(orvane::test::logged("[control-resize] end").size(), 1);
}
