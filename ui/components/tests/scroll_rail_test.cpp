/*
 * Drives a rail that floats over an area's right edge and uses a hidden scroll bar as its model. A
 * change of the bar's value fades the rail in and starts the hide timer, and dragging the handle
 * writes a value back to the bar. The fixture ends the fade and fires the timer by hand, so tests
 * do not sit through the real durations; they wait only for the pointer to enter or leave. A probe
 * widget under the rail counts the clicks that get through.
 */
#include "ui/components/design_px.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/tests/kit_test_util.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Records the presses that reach it.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        // Accepting stops the event here; an ignored press would travel on to the parent widget.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        ++releases;
        event->accept();
    }
};

class ScrollRailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = make_host(QSize(400, 500));
        area = new QWidget(host);
        area->setGeometry(20, 20, 300, 400);
        // Later children of a widget stack above earlier ones, so the probe is created before the
        // rail and ends up beneath it.
        below = new Probe(area);
        below->setGeometry(area->rect());
        area->show();
        below->show();
        slider = new QScrollBar(Qt::Vertical, host);  // never shown: the model
        rail = new ScrollRail(slider, area);
    }
    void TearDown() override { host->close(); }

    // Runs the fade to its end without waiting.
    void finish_fade()
    {
        // Moving a running animation to its full duration gives the end value and stops it. A fade
        // that is not running is left alone.
        if (rail->fade().state() == QAbstractAnimation::Running)
            rail->fade().setCurrentTime(rail->fade().duration());
    }
    void fire_hide_timer()
    {
        ASSERT_TRUE(rail->hide_timer().isActive());
        // Stopped first, so the real timeout cannot arrive a second time later in the test.
        rail->hide_timer().stop();
        // timeout is a private signal that code outside QTimer cannot emit, so it is invoked by
        // name.
        QMetaObject::invokeMethod(&rail->hide_timer(), "timeout");
    }
    // In the rail's coordinates, and snapped to whole pixels as a mouse position must be.
    QPoint handle_centre() { return snap_rect(rail->handle_rect()).toRect().center(); }

    QPointer<QWidget> host;
    QWidget* area = nullptr;
    Probe* below = nullptr;
    QScrollBar* slider = nullptr;
    ScrollRail* rail = nullptr;
};

}  // namespace

TEST_F(ScrollRailTest, FloatsOverTheRightEdge)
{
    slider->setRange(0, 0);
    EXPECT_FALSE(rail->isVisible());  // nothing to scroll
    slider->setRange(0, 1600);
    ASSERT_TRUE(rail->isVisible());
    // The rail sits at 300 - 5.265625 - 7.90625 = 286.828125 and is 400 - 2 * 10.546875 =
    // 378.90625 high. The widget takes the enclosing whole pixels, (286, 10) with size 9 by 380.
    const QRectF exact(300 - 5.265625 - 7.90625, 10.546875, 7.90625, 378.90625);
    EXPECT_EQ(rail->geometry(), exact.toAlignedRect());
    EXPECT_TRUE(fuzzy_equal(rail->track(), exact.translated(-QPointF(rail->geometry().topLeft()))))
        << rail->track().x() << " " << rail->track().y();

    // It follows the area's size.
    area->resize(200, 300);
    EXPECT_EQ(rail->geometry(),
              QRectF(200 - 5.265625 - 7.90625, 10.546875, 7.90625, 300 - 2 * 10.546875).toAlignedRect());
}

TEST_F(ScrollRailTest, HandleLengthAndOffset)
{
    slider->setRange(0, 1600);
    slider->setValue(800);
    QRectF handle = rail->handle_rect();
    EXPECT_DOUBLE_EQ(handle.height(), 76);
    // Half the range means half the free travel: (378.90625 - 76) / 2 is 151.45, placed on the
    // whole pixel 151.
    EXPECT_DOUBLE_EQ(handle.top() - rail->track().top(), 151);
    EXPECT_DOUBLE_EQ(handle.left(), rail->track().left());
    EXPECT_DOUBLE_EQ(handle.width(), 7.90625);
    slider->setValue(1600);
    // The whole-pixel offset can miss the track's end by up to half a pixel.
    EXPECT_NEAR(rail->handle_rect().bottom(), rail->track().bottom(), 0.5);

    slider->setRange(0, 100000);
    // The handle stops shrinking at this length, so it can still be grabbed however long the range
    // is.
    EXPECT_DOUBLE_EQ(rail->handle_rect().height(), 36.953125);

    // Start a drag, then lose the range: the rail goes and the drag ends.
    slider->setRange(0, 1600);
    slider->setValue(0);
    finish_fade();
    QTest::mousePress(rail, Qt::LeftButton, Qt::NoModifier, handle_centre());
    ASSERT_TRUE(rail->dragging());
    // The drag holds the mouse grab. It must be given up when the range vanishes, or the hidden
    // rail would go on receiving the pointer.
    EXPECT_EQ(QWidget::mouseGrabber(), rail);
    slider->setRange(0, 0);
    EXPECT_TRUE(rail->handle_rect().isNull());
    EXPECT_FALSE(rail->isVisible());
    EXPECT_EQ(rail->opacity(), 0.0);
    EXPECT_FALSE(rail->dragging());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(rail->hide_timer().isActive());
    // Lets up the button pressed above, so that the press is not carried into another test.
    QTest::mouseRelease(area, Qt::LeftButton);
}

TEST_F(ScrollRailTest, FadesInOnMovementAndOutAfterTheTimer)
{
    slider->setRange(0, 1600);
    // Setting a range makes the rail available but does not reveal it; that takes movement or the
    // pointer.
    EXPECT_EQ(rail->opacity(), 0.0);
    EXPECT_NE(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_FALSE(rail->hide_timer().isActive());

    slider->setValue(100);
    ASSERT_EQ(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_EQ(rail->fade().duration(), 220);
    EXPECT_EQ(rail->hide_timer().interval(), 1100);
    EXPECT_TRUE(rail->hide_timer().isSingleShot());
    // Eased: ahead of linear halfway through.
    rail->fade().setCurrentTime(110);
    // 110 of 220 ms would be 0.5 on a straight line.
    EXPECT_GT(rail->opacity(), 0.6);
    EXPECT_LT(rail->opacity(), 1.0);
    // Asking for the target being animated does not restart the fade.
    rail->fade_to(1);
    // A restarted fade would stand at 0 again.
    EXPECT_EQ(rail->fade().currentTime(), 110);
    finish_fade();
    EXPECT_EQ(rail->opacity(), 1.0);

    fire_hide_timer();
    ASSERT_EQ(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_EQ(rail->fade().endValue().toReal(), 0.0);
    finish_fade();
    EXPECT_EQ(rail->opacity(), 0.0);
}

TEST_F(ScrollRailTest, PointerKeepsTheRail)
{
    slider->setRange(0, 1600);
    // Coming near fades in even without movement.
    move_mouse(rail, handle_centre());
    ASSERT_TRUE(wait_until([&] { return rail->underMouse(); }));
    // The end value tells which way the fade is heading, whatever opacity it has reached by now.
    EXPECT_EQ(rail->fade().endValue().toReal(), 1.0);
    finish_fade();
    EXPECT_TRUE(rail->handle_hovered());

    // The timer does not fade out while the pointer is on the rail.
    slider->setValue(50);
    fire_hide_timer();
    EXPECT_NE(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_EQ(rail->opacity(), 1.0);

    // Leaving while the timer runs keeps the rail until it fires.
    slider->setValue(60);
    move_mouse_off(rail);
    ASSERT_TRUE(wait_until([&] { return !rail->underMouse(); }));
    EXPECT_NE(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_EQ(rail->opacity(), 1.0);
    fire_hide_timer();
    EXPECT_EQ(rail->fade().endValue().toReal(), 0.0);

    // Leaving with no timer running fades out at once.
    move_mouse(rail, handle_centre());
    ASSERT_TRUE(wait_until([&] { return rail->underMouse(); }));
    finish_fade();
    // Unlike movement, the pointer's arrival does not start the timer. With no timeout left to
    // come, leaving has to start the fade itself.
    ASSERT_FALSE(rail->hide_timer().isActive());
    move_mouse_off(rail);
    ASSERT_TRUE(wait_until([&] { return !rail->underMouse(); }));
    ASSERT_EQ(rail->fade().state(), QAbstractAnimation::Running);
    EXPECT_EQ(rail->fade().endValue().toReal(), 0.0);
}

TEST_F(ScrollRailTest, DraggingMovesTheValueByTheWholeRange)
{
    slider->setRange(0, 1600);
    const QRectF handle = rail->handle_rect();
    // The free travel is 378.90625 - 76, rounded to 303 px. Half of it, 151 px, gives 1600 * 151 /
    // 302.90625, about 798, within 5 of the middle.
    const int travel = qRound(rail->track().height() - handle.height());
    const QPoint start = handle_centre();
    QTest::mousePress(rail, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_TRUE(rail->dragging());
    EXPECT_TRUE(rail->hide_timer().isActive());  // a press reveals
    QTest::mouseMove(rail, start + QPoint(0, travel / 2));
    EXPECT_NEAR(slider->value(), 800, 5);
    QTest::mouseMove(rail, start + QPoint(0, travel));
    EXPECT_NEAR(slider->value(), 1600 * travel / (rail->track().height() - handle.height()), 1);
    QTest::mouseRelease(rail, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, travel));
    EXPECT_FALSE(rail->dragging());
    // A press on the handle belongs to the rail and must not reach the widget beneath.
    EXPECT_EQ(below->presses, 0);

    // A track no longer than the handle divides by 1.
    area->resize(300, 40);
    slider->setValue(0);
    ASSERT_LE(rail->track().height(), rail->handle_rect().height());
    const QPoint top = rail->handle_rect().toRect().topLeft() + QPoint(3, 2);
    QTest::mousePress(rail, Qt::LeftButton, Qt::NoModifier, top);
    ASSERT_TRUE(rail->dragging());
    QTest::mouseMove(rail, top + QPoint(0, 1));
    // The area is 40 px high, so the track is 40 - 21.09375 = 18.90625, shorter than the handle's
    // least length. With a divisor of 1, a single pixel of movement covers the whole range.
    EXPECT_EQ(slider->value(), 1600);
    QTest::mouseRelease(rail, Qt::LeftButton, Qt::NoModifier, top + QPoint(0, 1));
}

TEST_F(ScrollRailTest, PressBesideTheHandleReachesTheWidgetBelow)
{
    slider->setRange(0, 1600);
    slider->setValue(0);
    finish_fade();
    // At value 0 the handle is at the top, so a point 20 px above the bottom is on the rail but
    // off the handle.
    const QPoint beside(4, rail->height() - 20);
    ASSERT_FALSE(rail->handle_rect().contains(beside));
    QTest::mouseClick(rail, Qt::LeftButton, Qt::NoModifier, beside);
    EXPECT_EQ(below->presses, 1);
    // The release must follow the press down, or the widget below would be left with a button
    // held.
    EXPECT_EQ(below->releases, 1);
    EXPECT_EQ(slider->value(), 0);  // no paging
    EXPECT_FALSE(rail->dragging());
}

TEST_F(ScrollRailTest, HandleLook)
{
    slider->setRange(0, 1600);
    slider->setValue(800);
    finish_fade();
    // The handle is known in the rail's coordinates but the image is of the area, hence the shift
    // by the rail's position.
    const QRect handle = snap_rect(rail->handle_rect()).toRect().translated(rail->geometry().topLeft());
    QImage image = grab_image(area);
    const QPoint centre = handle.center();
    EXPECT_EQ(pixel(image, centre.x(), centre.y()), QColor("#e4e4e4"));
    // Rounded corners of about 4 px; nothing drawn beside the handle.
    EXPECT_NE(pixel(image, handle.left(), handle.top()), QColor("#e4e4e4"));
    EXPECT_EQ(pixel(image, handle.left(), handle.top() + 4), QColor("#e4e4e4"));
    EXPECT_EQ(pixel(image, centre.x(), handle.top() - 2), QColor(Qt::white));
    EXPECT_EQ(pixel(image, centre.x(), handle.bottom() + 2), QColor(Qt::white));
    // The box around all ink equals the handle, so neither a track nor anything else is painted in
    // the area.
    EXPECT_EQ(ink_box(image, Qt::white), handle);

    move_mouse(rail, handle_centre());
    ASSERT_TRUE(wait_until([&] { return rail->handle_hovered(); }));
    finish_fade();
    image = grab_image(area);
    EXPECT_EQ(pixel(image, centre.x(), centre.y()), QColor("#c9c9c9"));

    // Faded out: nothing shows.
    move_mouse_off(rail);
    ASSERT_TRUE(wait_until([&] { return !rail->underMouse(); }));
    // Two paths lead to the fade-out. If the timer started by the value change still runs, leaving
    // waits for it and it is fired here; if it has run out, leaving has already started the fade.
    if (rail->hide_timer().isActive())
        fire_hide_timer();
    finish_fade();
    EXPECT_EQ(ink_box(grab_image(area), Qt::white), QRect());
}
