// The kit's tooltips on a real X screen (2560x1440, no window manager): the
// controller swallows Qt's tooltip events and shows its own balloon.
#include "ui/components/tip_controller.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/window_canvas.h"

#include "tests/support/file_environment.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"
#include "tests/support/x_screen.h"
#include "ui/components/desktop_forms.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// The Parts' look needs a compositor; the tests of the opaque form stop it.
const auto* const composited = orvane::test::add_file_environment(__FILE__, new CompositedSuite);

// Each test gets a fresh frameless window with one button whose tooltip is "Tip". The controller
// is reached only through events sent to widgets and through the object names of its timer,
// window, body and animation, so renaming those objects breaks the helpers. The helpers step the
// delay and the fade by hand, which lets the tests check intermediate states without racing the
// clock.
class TipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The controller is installed on the application, which outlives the suite, so the flag
        // keeps a repeated suite set-up from installing a second one.
        static bool installed = false;
        if (!installed)
            install_tip_controller(qApp);
        installed = true;
    }

    void SetUp() override
    {
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setGeometry(400, 400, 400, 300);
        // The window owns the button; the fixture only watches it.
        anchor = new QPushButton(QStringLiteral("anchor"), window.get());
        anchor->setGeometry(50, 60, 100, 30);
        anchor->setToolTip(QStringLiteral("Tip"));
        window->show();
        // Tests map points to global coordinates and grab pixels, so the window has to be on
        // screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // Leave no tip behind for the next test.
        QWidget probe;
        // A press on any widget stops a pending delay and starts the fade-out of a shown tip;
        // finishing that fade then hides it. This comes before the window goes, so the dismissal
        // doesn't depend on the anchor being destroyed.
        press(&probe);
        finish_fade();
        window.reset();
    }

    static QTimer* timer() { return qApp->findChild<QTimer*>(QStringLiteral("applicationToolTipTimer")); }
    // Gives null while no tip window exists, which is why checks that may run before the first tip
    // read `tip() && tip()->isVisible()`.
    static QWidget* tip()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("applicationToolTip"))
                return w;
        return nullptr;
    }
    // Looks inside tip() without a null check, as fade() does, so the tip window must already
    // exist.
    static QWidget* body() { return tip()->findChild<QWidget*>(QStringLiteral("applicationToolTipBody")); }
    static QVariantAnimation* fade()
    {
        return tip()->findChild<QVariantAnimation*>(QStringLiteral("applicationToolTipFade"));
    }

    // Delivered synchronously, so the timer's state can be checked on the next line without
    // spinning the event loop.
    static void hover(QWidget* widget, QPoint pos)
    {
        QHoverEvent event(QEvent::HoverMove, pos, pos);
        QApplication::sendEvent(widget, &event);
    }
    static void press(QWidget* widget)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    // The 140 ms delay, run out at once.
    static void fire_timer()
    {
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(timer()->isActive());
        // Stopped first, so the real timeout can't arrive later and fire a second time.
        timer()->stop();
        // QTimer's timeout is a private signal that can't be emitted from outside, so it is
        // invoked by name; the direct connection runs the controller's slot before this returns.
        QMetaObject::invokeMethod(timer(), "timeout", Qt::DirectConnection);
    }
    static void finish_fade()
    {
        // Moving a running animation to its end stops it and emits finished, so a fade-out ends in
        // a hidden tip. An idle one is left alone.
        if (fade()->state() == QAbstractAnimation::Running)
            fade()->setCurrentTime(fade()->duration());
    }
    // Shows the tip of the widget under `pos` of `widget`, fully faded in.
    static void show_tip_at(QWidget* widget, QPoint pos)
    {
        // The hover has to arm the delay, and it doesn't for an anchor whose tip is already up.
        // Tests that show the same anchor twice therefore press and finish the fade in between.
        hover(widget, pos);
        fire_timer();
        finish_fade();
    }
    // The body's rectangle in global coordinates.
    static QRect body_global()
    {
        // Placement is measured on the body, because the tip window around it also carries the
        // shadow's margins.
        return QRect(body()->mapToGlobal(QPoint(0, 0)), body()->size());
    }

    std::unique_ptr<QWidget> window;
    // Turns null by itself when a test deletes the button.
    QPointer<QPushButton> anchor;
};

}  // namespace

TEST_F(TipTest, QtTooltipEventsAreSwallowed)
{
    QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), anchor->mapToGlobal(QPoint(5, 5)));
    // Cleared first, so the accepted state checked below must come from the event's handling.
    event.ignore();
    EXPECT_TRUE(QApplication::sendEvent(anchor, &event));
    EXPECT_TRUE(event.isAccepted());
    // Time for a tooltip of Qt's own to turn up, if one were going to.
    spin_for(50);
    EXPECT_FALSE(QToolTip::isVisible());
    int controllers = 0;
    // Each comparison adds 0 or 1; a total of 1 shows that the suite's set-up installed the
    // controller once.
    for (QObject* child : qApp->children())
        controllers += child->objectName() == QLatin1String("applicationToolTipController");
    EXPECT_EQ(controllers, 1);
}

TEST_F(TipTest, RealPointerArmsTheDelay)
{
    // (300, 250) lies off the button, which covers x 50 to 149 and y 60 to 89, so nothing may be
    // armed yet.
    QTest::mouseMove(window.get(), QPoint(300, 250));
    spin_for(30);
    EXPECT_FALSE(timer()->isActive());
    QTest::mouseMove(anchor, QPoint(20, 10));
    ASSERT_TRUE(wait_until([] { return timer()->isActive(); }));
    EXPECT_EQ(timer()->interval(), 140);
    // The delay runs in real time here, and the tip window may not exist until it ends, hence the
    // null check.
    ASSERT_TRUE(wait_until([] { return tip() && tip()->isVisible(); }));
    // The next test's window opens at the same place, so the pointer must not be left resting on
    // its anchor.
    QTest::mouseMove(window.get(), QPoint(300, 250));
}

TEST_F(TipTest, ShowsFadingInAndRisingThenAnyPressKeyOrWheelFadesItOut)
{
    struct Dismiss {
        const char* name;
        std::function<void(QWidget*)> send;
    };
    const std::vector<Dismiss> cases{
        {"press on the anchor", [](QWidget* w) { press(w); }},
        {"key", [](QWidget* w) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
             // Sent to the window and not to the anchor: a key dismisses the tip wherever it goes.
             QApplication::sendEvent(w->window(), &key);
         }},
        {"wheel", [](QWidget* w) {
             QWheelEvent wheel(QPointF(3, 3), QPointF(w->mapToGlobal(QPoint(3, 3))), QPoint(), QPoint(0, 120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(w, &wheel);
         }},
    };
    for (const Dismiss& c : cases) {
        SCOPED_TRACE(c.name);
        // The event goes to the window, but (60, 70) falls on the button at its local (10, 10), so
        // the tip is that of the child under the point.
        hover(window.get(), QPoint(60, 70));
        ASSERT_TRUE(timer()->isActive());
        ASSERT_FALSE(tip() && tip()->isVisible());
        fire_timer();
        ASSERT_TRUE(tip()->isVisible());
        EXPECT_EQ(tip()->windowOpacity(), 0.0);
        // The tip starts 2 px below its resting place; the position is kept to measure the rise at
        // the end of the fade.
        const QPoint start = tip()->pos();
        ASSERT_EQ(fade()->state(), QAbstractAnimation::Running);
        EXPECT_EQ(fade()->duration(), 120);
        fade()->setCurrentTime(120);
        EXPECT_EQ(tip()->windowOpacity(), 1.0);
        EXPECT_EQ(tip()->pos(), start - QPoint(0, 2));

        // Hovering on within the same widget changes nothing.
        hover(anchor, QPoint(30, 12));
        EXPECT_FALSE(timer()->isActive());

        c.send(anchor);
        // The same animation object runs the fade-out, so its end value tells the direction: 1 for
        // showing, 0 for hiding.
        ASSERT_EQ(fade()->state(), QAbstractAnimation::Running);
        EXPECT_EQ(fade()->endValue().toDouble(), 0.0);
        fade()->setCurrentTime(120);
        EXPECT_FALSE(tip()->isVisible());
        // The anchor is forgotten: the next hover arms again.
        hover(anchor, QPoint(30, 12));
        EXPECT_TRUE(timer()->isActive());
        // A press also cancels a delay still pending, which leaves the next case to start unarmed.
        press(window.get());
        EXPECT_FALSE(timer()->isActive());
    }
}

TEST_F(TipTest, TextIsReflowedPlainAndWrapped)
{
    // An empty `shown` skips the text check, and `lines` 0 stands for two or more lines.
    struct Case {
        QString text;
        QString shown;
        int lines;
    };
    // Eighty letters with no place to break, so the text has to stay on one line.
    const QString word = QStringLiteral("W").repeated(80);
    const std::vector<Case> cases{
        {QStringLiteral("Copy\n\n   the   code"), QStringLiteral("Copy the code"), 1},
        {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>"), 1},
        {word, word, 1},
        {QStringLiteral("a long tooltip that wraps ").repeated(6).trimmed(), QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        anchor->setToolTip(c.text);
        show_tip_at(anchor, QPoint(10, 10));
        EXPECT_LE(body()->width(), 260);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(body()->accessibleName(), c.shown);
        }
        // One line is 18.75 + 12 = 30.75 px, rounded up to 31.
        if (c.lines == 1)
            EXPECT_EQ(body()->height(), 31);
        else {
            // Several lines on the 18.75 px pitch.
            const int lines = qRound((body()->height() - 12) / 18.75);
            // Two lines, for example, take 2 * 18.75 + 12 = 49.5, so 50 px; going back, (50 - 12)
            // / 18.75 = 2.03 rounds to 2.
            EXPECT_GE(lines, 2);
            EXPECT_EQ(body()->height(), int(std::ceil(lines * 18.75 + 12)));
        }
        // The body sits 24 px in from the left and top, which leaves 24 px at the right and 30 px
        // at the bottom for the shadow.
        EXPECT_EQ(tip()->size(), body()->size() + QSize(48, 54));
        EXPECT_EQ(body()->pos(), QPoint(24, 24));
        // Without this the next hover over the same anchor would arm nothing and show_tip_at would
        // fail.
        press(anchor);
        finish_fade();
    }
    // An unbreakable word wider than a line stops at 260.
    anchor->setToolTip(word);
    show_tip_at(anchor, QPoint(10, 10));
    EXPECT_EQ(body()->width(), 260);
    press(anchor);
    finish_fade();
    // The tags of rich text are shown, not applied: wider than the bare letter.
    anchor->setToolTip(QStringLiteral("x"));
    show_tip_at(anchor, QPoint(10, 10));
    const int bare = body()->width();
    press(anchor);
    finish_fade();
    anchor->setToolTip(QStringLiteral("<b>x</b>"));
    show_tip_at(anchor, QPoint(10, 10));
    EXPECT_GT(body()->width(), bare + 20);
}

TEST_F(TipTest, BalloonIsDarkRoundedWithWhiteText)
{
    anchor->setToolTip(QStringLiteral("Copy the code"));
    show_tip_at(anchor, QPoint(10, 10));
    const QImage image = grab_image(body());
    const QColor dark("#111111");
    EXPECT_EQ(pixel(image, body()->width() - 3, body()->height() / 2), dark);
    EXPECT_EQ(pixel(image, 7, 0), dark);
    EXPECT_EQ(pixel(image, 0, 7), dark);
    // Radius 7: the very corner is outside, a pixel 3 in is inside.
    EXPECT_NE(pixel(image, 0, 0), dark);
    // With the arc's centre at (7, 7), the centre of pixel (3, 3) is 4.95 px away, inside the
    // radius; that of pixel (0, 0) is 9.19 px away.
    EXPECT_TRUE(close_to(pixel(image, 3, 3), dark, 10)) << pixel(image, 3, 3).name().toStdString();
    EXPECT_GT(count_near(image, Qt::white, 30), 10);
}

// Without a compositor the balloon is a window of its own, opaque and square,
// without the shadow's margins (which would show black), in the same place;
// it takes its translucent form back when a compositor starts.
TEST_F(TipTest, WithoutACompositorTheBalloonIsAnOpaqueWindowOfItsOwn)
{
    XCompositor* compositor = CompositedSuite::compositor();
    ASSERT_TRUE(compositor->stop());
    // The application learns of the stopped compositor through events, so the change has to be
    // waited for.
    ASSERT_TRUE(wait_until([] { return !orvane::ui::translucent_windows_shown(); }));
    anchor->setToolTip(QStringLiteral("Copy the code"));
    show_tip_at(anchor, QPoint(10, 10));
    EXPECT_EQ(tip()->size(), body()->size());
    EXPECT_EQ(body()->pos(), QPoint(0, 0));
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect b = body_global();
    EXPECT_EQ(b.left(), qRound(a.left() + a.width() * 0.5 - b.width() * 0.5));
    // QRect::bottom() is the last row inside, so + 1 gives the first row below the plate, and 8 is
    // the gap to the anchor.
    EXPECT_EQ(b.bottom() + 1 + 8, a.top());
    // Square: the very corner is plate too.
    EXPECT_EQ(pixel(grab_image(body()), 0, 0), QColor("#111111"));
    // What the X server shows: the plate, and around it the window below.
    QImage shot;
    // Painting reaches the X server some time after the show, so screenshots are retaken until the
    // plate is there; the last one stays in `shot`.
    ASSERT_TRUE(wait_until([&] {
        shot = framebuffer_screenshot();
        return QColor(shot.pixel(b.topLeft())) == QColor("#111111");
    }));
    for (const QPoint& around : {b.topLeft() - QPoint(3, 3), b.bottomRight() + QPoint(3, 3),
                                 QPoint(b.right() + 3, b.center().y())}) {
        EXPECT_GT(qGray(shot.pixel(around)), 100) << around.x() << "," << around.y();
    }
    press(anchor);
    finish_fade();

    // The compositor is shared by the tests in this file, so it must run again before the next
    // one.
    ASSERT_TRUE(compositor->start());
    ASSERT_TRUE(wait_until([] { return orvane::ui::translucent_windows_shown(); }));
    show_tip_at(anchor, QPoint(10, 10));
    EXPECT_EQ(tip()->size(), body()->size() + QSize(48, 54));
    EXPECT_EQ(body()->pos(), QPoint(24, 24));
    // The window has grown by its margins, yet the plate itself must land on the same pixels as in
    // the opaque form.
    EXPECT_EQ(body_global(), b);
}

// The balloon's window lies over the top of its anchor (the shadow's margin
// under the plate): shown there under the real pointer it must not take the
// pointer from the anchor, or it would hide and come back over and over.
TEST_F(TipTest, TheBalloonLetsThePointerThroughToItsAnchor)
{
    ASSERT_TRUE(orvane::ui::translucent_windows_shown());
    x_move(window->mapToGlobal(QPoint(300, 250)));
    // The window reaches 30 px below the plate and the plate ends 8 px above the anchor, so the
    // window covers the anchor's top 22 px; y = 5 is within them.
    ASSERT_TRUE(x_move(anchor->mapToGlobal(QPoint(20, 5))));
    ASSERT_TRUE(wait_until([] { return tip() && tip()->isVisible() && fade()->state() != QAbstractAnimation::Running; }));
    ASSERT_TRUE(tip()->geometry().contains(anchor->mapToGlobal(QPoint(20, 5))));
    int hidden = 0;
    // Thirty rounds of 20 ms make 600 ms, longer than one fade-out, delay and fade-in (120 + 140 +
    // 120 ms), so a flickering tip would be caught.
    for (int i = 0; i < 30; ++i) {
        spin_for(20);
        // A tip that is still visible but already fading out counts as hidden too.
        hidden += tip()->isVisible() && fade()->endValue().toDouble() == 1.0 ? 0 : 1;
    }
    EXPECT_EQ(hidden, 0);
    x_move(window->mapToGlobal(QPoint(300, 250)));
}

TEST_F(TipTest, PlacedAboveBelowAndInsideTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The edge positions below are worked out from this size, with no panel taking space.
    ASSERT_EQ(screen, QRect(0, 0, 2560, 1440));

    show_tip_at(anchor, QPoint(10, 10));
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QRect b = body_global();
    EXPECT_EQ(b.left(), qRound(a.left() + a.width() * 0.5 - b.width() * 0.5));
    EXPECT_EQ(b.bottom() + 1 + 8, a.top());
    press(anchor);
    finish_fade();

    // Near the top of the screen: below the anchor.
    window->move(400, 0);
    anchor->move(50, 4);
    ASSERT_TRUE(wait_until([&] { return anchor->mapToGlobal(QPoint(0, 0)).y() == 4; }));
    show_tip_at(anchor, QPoint(10, 10));
    b = body_global();
    // The anchor covers rows 4 to 33, so the plate starts at 4 + 30 - 1 + 9 = 42, with 8 free rows
    // between them.
    EXPECT_EQ(b.top(), anchor->mapToGlobal(QPoint(0, 0)).y() + anchor->height() - 1 + 9);
    press(anchor);
    finish_fade();

    // Near the right edge: 8 px from it.
    window->move(2560 - 160, 600);
    // The X server carries out the move later, and the tip is placed from the anchor's global
    // position.
    ASSERT_TRUE(wait_until([&] { return window->geometry().left() == 2560 - 160; }));
    anchor->move(110, 60);
    anchor->setToolTip(QStringLiteral("a tooltip long enough to reach over the right edge of the screen"));
    show_tip_at(anchor, QPoint(10, 10));
    b = body_global();
    // The anchor is centred on x = 2560, so a centred plate would run off the screen. It is pushed
    // left until its last column is 2551, leaving 2552 to 2559 free.
    EXPECT_EQ(b.right(), 2560 - 1 - 8);
}

TEST_F(TipTest, ItemViewsShowTheItemUnderThePointer)
{
    auto* list = new QListWidget(window.get());
    list->setGeometry(200, 20, 180, 200);
    list->setToolTip(QStringLiteral("the list"));
    auto* first = new QListWidgetItem(QStringLiteral("first"), list);
    first->setToolTip(QStringLiteral("first tip"));
    auto* second = new QListWidgetItem(QStringLiteral("second"), list);
    second->setToolTip(QStringLiteral("second tip"));
    // This row has no tooltip of its own, so the list's should show for it.
    new QListWidgetItem(QStringLiteral("third"), list);
    list->show();
    // An item view gets its pointer events on the viewport, and visualItemRect() is in the
    // viewport's coordinates.
    QWidget* viewport = list->viewport();
    const auto centre = [&](int row) { return list->visualItemRect(list->item(row)).center(); };

    show_tip_at(viewport, centre(0));
    EXPECT_EQ(body()->accessibleName(), QStringLiteral("first tip"));
    const QRect item_global(viewport->mapToGlobal(list->visualItemRect(first).topLeft()),
                            list->visualItemRect(first).size());
    // The tip is placed against the row and not against the whole viewport.
    EXPECT_EQ(body_global().bottom() + 1 + 8, item_global.top());

    // Another row of the same widget counts as a new anchor, unlike a move within one button, so
    // the delay is armed again.
    hover(viewport, centre(1));
    ASSERT_TRUE(timer()->isActive());
    fire_timer();
    finish_fade();
    EXPECT_EQ(body()->accessibleName(), QStringLiteral("second tip"));

    hover(viewport, centre(2));
    ASSERT_TRUE(timer()->isActive());
    fire_timer();
    finish_fade();
    EXPECT_EQ(body()->accessibleName(), QStringLiteral("the list"));
}

TEST_F(TipTest, WidgetsInsideAWindowCanvasGetTheirTips)
{
    auto canvas_window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    auto* content = new QWidget;
    auto* inner = new QPushButton(QStringLiteral("inner"), content);
    inner->setGeometry(100, 100, 120, 40);
    inner->setToolTip(QStringLiteral("inside the canvas"));
    auto* canvas = new orvane::ui::WindowCanvas(content, QSize(800, 600), canvas_window.get());
    auto* layout = new QVBoxLayout(canvas_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    canvas_window->setGeometry(900, 300, 400, 300);
    canvas_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas_window.get()));
    // The scale is min(400 / 800, 300 / 600) = 0.5, and the point used below is only right once it
    // has been applied.
    ASSERT_TRUE(wait_until([&] { return canvas_window->property("windowContentScale").toDouble() == 0.5; }));

    // (160, 120) in content coordinates is (80, 60) on the half-scale viewport.
    show_tip_at(canvas->viewport(), QPoint(80, 60));
    EXPECT_EQ(body()->accessibleName(), QStringLiteral("inside the canvas"));
    // Off the button, on the bare content: no tip.
    hover(canvas->viewport(), QPoint(10, 10));
    EXPECT_FALSE(timer()->isActive());
    // Leaving the button starts the fade-out; an end value of 0 shows it without waiting for the
    // tip to hide.
    EXPECT_EQ(fade()->endValue().toDouble(), 0.0);
}

TEST_F(TipTest, ChangedTextUpdatesInPlaceAndEmptyTextHides)
{
    show_tip_at(anchor, QPoint(10, 10));
    const int width = body()->width();
    // The new text must be in place when setToolTip() returns, with no new delay or fade.
    anchor->setToolTip(QStringLiteral("a much longer tooltip text"));
    EXPECT_EQ(body()->accessibleName(), QStringLiteral("a much longer tooltip text"));
    EXPECT_GT(body()->width(), width);
    EXPECT_NE(fade()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(tip()->windowOpacity(), 1.0);
    EXPECT_TRUE(tip()->isVisible());

    // Emptying the text of a shown tip dismisses it with a fade, as a press does.
    anchor->setToolTip(QString());
    ASSERT_EQ(fade()->state(), QAbstractAnimation::Running);
    finish_fade();
    EXPECT_FALSE(tip()->isVisible());
}

TEST_F(TipTest, DestroyedAnchorsNeverShowAndHideTheirTip)
{
    hover(anchor, QPoint(10, 10));
    ASSERT_TRUE(timer()->isActive());
    delete anchor.data();
    EXPECT_FALSE(timer()->isActive());
    // Fires the timeout although the timer has stopped: even a late one must show nothing for a
    // deleted anchor. fire_timer() would fail here, as it requires a running timer.
    QMetaObject::invokeMethod(timer(), "timeout", Qt::DirectConnection);
    EXPECT_FALSE(tip() && tip()->isVisible());

    auto* other = new QPushButton(window.get());
    other->setGeometry(10, 10, 50, 20);
    other->setToolTip(QStringLiteral("other"));
    other->show();
    show_tip_at(other, QPoint(5, 5));
    ASSERT_TRUE(tip()->isVisible());
    // Deleted while its tip is up, which must start the fade-out that the next line finishes.
    delete other;
    finish_fade();
    EXPECT_FALSE(tip()->isVisible());
}

TEST_F(TipTest, NonWidgetsAndTheTipWindowAreIgnored)
{
    show_tip_at(anchor, QPoint(10, 10));
    // Events to every kind of object pass through the application, so a mouse press on an object
    // that isn't a widget must be left alone.
    QObject plain;
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plain, &event);
    press(tip());
    // Neither press may start a fade-out: the first hit no widget, the second the tip itself.
    EXPECT_NE(fade()->state(), QAbstractAnimation::Running);
    EXPECT_TRUE(tip()->isVisible());
}
