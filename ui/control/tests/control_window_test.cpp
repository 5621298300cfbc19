// The control window's frame on real windows under Xvfb (a 1920x1040 screen
// with no window manager, so the available area is the whole screen):
// orientation sizes, enlarge and restore, the first show, the chrome handed
// to the video, the toast, and the remembered height.
#include "ui/control/control_window.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_title_bar.h"
#include "ui/control/control_geometry.h"
#include "ui/control/control_outline.h"
#include "ui/control/control_resize_watcher.h"
#include "ui/control/control_title_bar.h"
#include "ui/control/control_toast.h"
#include "ui/control/control_window_shadow.h"
#include "ui/control/dwm_frame.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui;
using orvane::test::wait_until;

namespace {

const QRect kArea(0, 0, 1920, 1040);

// Every test runs on a real window with empty hooks and a default plan. make() only constructs it,
// which lets a test check the size before the first show; show() then exposes it and waits for its
// geometry to settle.
class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qInstallMessageHandler(orvane::test::capture_log_message);
        // The sizes and positions expected below are worked out from this area. On another screen
        // the fatal failure here skips the test body.
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), kArea);
    }
    void TearDown() override
    {
        // Destroyed while the capturing handler is still installed, so messages from its teardown
        // are captured too and then cleared with the rest. The next test starts with an empty log.
        window_.reset();
        qInstallMessageHandler(nullptr);
        orvane::test::clear_log();
    }

    void store(const QString& key, const QVariant& value)
    {
        QSettings settings(QSettings::UserScope, "Tarvossa", "Tarvossa");
        settings.setValue(key, value);
        // Writes the value through to disk, which matters to a test that reads the settings file
        // directly.
        settings.sync();
    }
    QVariant stored(const QString& key)
    {
        return QSettings(QSettings::UserScope, "Tarvossa", "Tarvossa").value(key);
    }

    ControlWindow* make(std::shared_ptr<orvane::media::D3d11VideoDevice> gpu = {})
    {
        orvane::core::DeviceSummary device;
        device.nick_name = "云机 <b>01</b>";
        // reset() takes a finished window, so the new one is constructed, and reads its settings,
        // while an earlier one still exists. A test that needs the old window gone first has to
        // reset it itself.
        window_.reset(new ControlWindow(device, orvane::core::RealtimePlan{}, {}, {}, {}, {}, nullptr, {}, {}, {}, {}, nullptr,
                                        std::move(gpu)));
        // Checks that the window asks for deletion on close by itself, then turns that off, since
        // close() would otherwise free what the unique_ptr owns.
        EXPECT_TRUE(window_->testAttribute(Qt::WA_DeleteOnClose));
        window_->setAttribute(Qt::WA_DeleteOnClose, false);  // the test owns it
        return window_.get();
    }
    void show()
    {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        settle();
    }
    // Lets the window system report the last geometry change.
    void settle()
    {
        QWindow* native = window_->windowHandle();
        // The widget's geometry changes at once, the native window's only when the window system
        // reports it. Checking positions before the two agree could read a stale state. A window
        // without a native handle has nothing to wait for.
        ASSERT_TRUE(wait_until([&] { return !native || native->geometry() == window_->geometry(); }));
        QCoreApplication::processEvents();
    }
    // Turns the surface, not the window, so what the tests see is the window following its
    // surface.
    void rotate(DisplayOrientation o) { window_->surface()->set_orientation(o, true); }

    orvane::test::IsolatedEnvironment env_;
    std::unique_ptr<ControlWindow> window_;
};

// Halves are truncated: 593 x 1008 lands at (663, 16), from 1327 / 2 and 32 / 2.
QRect centred(QSize size)
{
    return QRect(QPoint((kArea.width() - size.width()) / 2, (kArea.height() - size.height()) / 2), size);
}

}  // namespace

// The stored height is that of the portrait canvas without the title bar. A value of 970 gives the
// full 593 x 1008, so 485 gives half of it: 296.5 rounded to 297, by 504. Enlarged, the height is
// the whole 1040 and the width 593 * 1040 / 1008, rounded to 612.
TEST_F(ControlWindowTest, OpensAtTheRememberedCanvasHeight)
{
    struct Case {
        QVariant height;
        QVariant maximized;
        QSize size;
        int manual;
        bool enlarged;
    };
    // An invalid QVariant means the key is not written at all. The 970 case has the same size as
    // the default but must still count as a manual height, while zero, negative and unreadable
    // heights must not.
    const Case cases[] = {
        {QVariant(), QVariant(), QSize(593, 1008), 0, false},
        {485, false, QSize(297, 504), 485, false},
        {970, QVariant(), QSize(593, 1008), 970, false},
        {0, QVariant(), QSize(593, 1008), 0, false},
        {"tall", "yes", QSize(593, 1008), 0, false},  // damaged values read as none
        {-40, "true", QSize(612, 1040), 0, true},  // laid out enlarged until shown
    };
    for (const Case& c : cases) {
        // Clears what the case before stored, so that a key left out by this case is really
        // absent.
        QSettings(QSettings::UserScope, "Tarvossa", "Tarvossa").clear();
        if (c.height.isValid())
            store("controlWindow/portraitCanvasHeight", c.height);
        if (c.maximized.isValid())
            store("controlWindow/maximized", c.maximized);
        make();
        EXPECT_EQ(window_->size(), c.size) << c.height.toString().toStdString();
        EXPECT_EQ(window_->property("controlManualCanvasHeight").toInt(), c.manual);
        EXPECT_EQ(window_->enlarged(), c.enlarged);
        // The design size stays the portrait one whatever height was remembered; only the window's
        // size follows it.
        EXPECT_EQ(window_->property("windowDesignSize").toSize(), kControlPortraitDesignSize);
        EXPECT_EQ(window_->property("windowContentDesignSize").toSize(), kControlPortraitDesignSize);
    }
    // The frame around the content.
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window_->windowTitle(), "云机 <b>01</b>");
    auto* title = window_->page()->findChild<QLabel*>("controlTitleBarText");
    ASSERT_TRUE(title);
    // The device name contains markup on purpose, and plain text keeps it shown as typed.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(window_->title_bar()->height(), 38);
    EXPECT_EQ(window_->maximize_cell()->size(), QSize(27, 37));
    EXPECT_TRUE(window_->findChild<ControlWindowShadow*>("controlWindowShadow"));
    EXPECT_TRUE(window_->page()->findChild<ControlOutline*>("controlWindowOutline", Qt::FindDirectChildrenOnly));
}

TEST_F(ControlWindowTest, EachOrientationLaysOutInOnePublication)
{
    make();
    show();
    // Every published property changes inside the layout transaction.
    struct Watch : QObject {
        QWidget* page;
        QStringList outside;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != QEvent::DynamicPropertyChange || preview_layout_publication_covers(page))
                return false;
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
            if (name == "windowDesignSize" || name == "windowContentDesignSize" || name == "controlWindowEnlarged")
                outside << name;
            return false;
        }
    } watch;
    watch.page = window_->page();
    window_->installEventFilter(&watch);
    // Drops the messages of the first show, so the single resize line expected below can only come
    // from the rotation.
    orvane::test::clear_log();

    rotate(Landscape);
    settle();
    // Removed after settling, so changes that arrive late with the window system's reports are
    // caught as well.
    window_->removeEventFilter(&watch);
    EXPECT_TRUE(watch.outside.isEmpty()) << watch.outside.join(",").toStdString();
    EXPECT_EQ(window_->size(), QSize(1017, 584));
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), kControlLandscapeDesignSize);
    EXPECT_EQ(window_->property("windowContentDesignSize").toSize(), kControlLandscapeDesignSize);
    EXPECT_EQ(window_->canvas()->content_design_size(), kControlLandscapeDesignSize);
    EXPECT_FALSE(window_->property("controlWindowEnlarged").toBool());
    // 1017 x 584 shows the landscape design at its own size, hence a scale of exactly one.
    EXPECT_NEAR(window_->canvas()->transform().m11(), 1.0, 1e-9);
    const QStringList lines = orvane::test::logged("[control-window] resize for stream");
    // A second line would mean that the window went through an intermediate size.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("orientation= landscape from= QSize(593, 1008) to= QSize(1017, 584)"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("frame= QSize(")) << lines[0].toStdString();
}

TEST_F(ControlWindowTest, AWindowPastAnEdgeComesBackOntoIt)
{
    make();
    show();
    struct Case {
        QPoint at;
        QPoint back;
    };
    // Only the axis that is past an edge moves. In the bottom case a window 1008 high fits only
    // down to y = 1040 - 1008 = 32, so y goes from 200 to 32 while x stays at 300.
    const Case cases[] = {
        {{1700, 10}, {1920 - 593, 10}},   // right
        {{-120, 20}, {0, 20}},            // left
        {{300, 200}, {300, 1040 - 1008}}, // bottom
        {{300, -30}, {300, 0}},           // top
    };
    for (const Case& c : cases) {
        window_->move(c.at);
        settle();
        // Applies the orientation the window already has: the size does not change, yet the
        // position must still be corrected.
        window_->apply_orientation(Portrait);
        settle();
        EXPECT_EQ(window_->geometry(), QRect(c.back, QSize(593, 1008))) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(ControlWindowTest, EnlargeFillsTheAreaAndRestoresRescaledAfterARotation)
{
    make();
    show();
    const QRect normal = window_->geometry();
    EXPECT_EQ(normal, centred(QSize(593, 1008)));
    // A baseline, because the first show may already have made requests; enlarging must add
    // exactly one.
    const int dwm = dwm_frame_attribute_requests();

    window_->toggle_enlarged();
    settle();
    EXPECT_TRUE(window_->enlarged());
    EXPECT_EQ(window_->geometry(), centred(QSize(612, 1040)));  // 593 x 1040 / 1008
    EXPECT_EQ(window_->saved_normal_geometry(), normal);
    // The enlarged state is stored as soon as it changes, not when the window closes.
    EXPECT_TRUE(stored("controlWindow/maximized").toBool());
    EXPECT_EQ(window_->maximize_cell()->toolTip(), "还原");
    EXPECT_TRUE(window_->property("controlWindowEnlarged").toBool());
    EXPECT_EQ(dwm_frame_attribute_requests(), dwm + 1);  // again, after the first show

    // Rotating keeps it enlarged with the new aspect.
    rotate(Landscape);
    settle();
    EXPECT_TRUE(window_->enlarged());
    // The width follows the landscape aspect at full height: 1017 * 1040 / 584, rounded to 1811.
    EXPECT_EQ(window_->geometry(), centred(QSize(1811, 1040)));

    // Back: the portrait size rescaled to landscape about its centre.
    window_->toggle_enlarged();
    settle();
    EXPECT_FALSE(window_->enlarged());
    // The centre is the corner plus truncated halves: (663 + 296, 16 + 504) = (959, 520). The
    // landscape window then starts at (959 - 508, 520 - 292) = (451, 228). QRect::center() would
    // give 519 for y, one pixel off.
    const QPoint c = normal.topLeft() + QPoint(593 / 2, 1008 / 2);
    EXPECT_EQ(window_->geometry(), QRect(c - QPoint(1017 / 2, 584 / 2), QSize(1017, 584)));
    EXPECT_FALSE(stored("controlWindow/maximized").toBool());
    EXPECT_EQ(window_->maximize_cell()->toolTip(), "最大化");

    // A double click on the title bar does the same.
    QWindow* native = window_->windowHandle();
    // Below the resize band, on the bar's free middle.
    auto on_bar = [&] { return QPoint(window_->width() / 3, int(20 * window_->canvas()->transform().m11())); };
    // Sent to the native window, so the click has to find its way through the canvas to the title
    // bar. on_bar() is called anew for each click because width and scale change: y is 20 at scale
    // 1, but about 35 when enlarged.
    QTest::mouseDClick(native, Qt::LeftButton, Qt::NoModifier, on_bar());
    settle();
    EXPECT_TRUE(window_->enlarged());
    EXPECT_EQ(window_->geometry(), centred(QSize(1811, 1040)));
    // The 800 ms delay separates this double click from the one before, so the two are not taken
    // for one run of clicks.
    QTest::mouseDClick(native, Qt::LeftButton, Qt::NoModifier, on_bar(), 800);
    settle();
    EXPECT_FALSE(window_->enlarged());
    EXPECT_EQ(window_->size(), QSize(1017, 584));
}

TEST_F(ControlWindowTest, AWindowRememberedEnlargedShowsNormalFirstThenFills)
{
    store("controlWindow/maximized", true);
    const QString file = QSettings(QSettings::UserScope, "Tarvossa", "Tarvossa").fileName();
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Kept as raw bytes, so that the comparison at the end notices any rewriting of the file, even
    // with equal values.
    const QByteArray content = before.readAll();
    make();
    show();
    EXPECT_TRUE(window_->enlarged());
    // The window must have had its normal place before it filled the area; otherwise there would
    // be nothing to restore to.
    EXPECT_EQ(window_->saved_normal_geometry(), centred(QSize(593, 1008)));
    EXPECT_EQ(window_->geometry(), centred(QSize(612, 1040)));
    EXPECT_EQ(window_->maximize_cell()->toolTip(), "还原");
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), content);  // not written again
    EXPECT_TRUE(window_->windowHandle()->property("orvaneAtomicLayeredResize").toBool());
}

TEST_F(ControlWindowTest, TheChromeHandsTheVideoItsMasks)
{
    make();
    show();
    ControlSurface* surface = window_->surface();
    auto* outline =
        window_->page()->findChild<ControlOutline*>("controlWindowOutline", Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->geometry(), window_->page()->rect());
    // The surface's place in page coordinates, the system in which the outline keeps the area it
    // leaves out.
    const QRect in_page(surface->mapTo(window_->page(), QPoint(0, 0)), surface->size());
    EXPECT_EQ(outline->excluded_rect(), in_page);
    EXPECT_EQ(in_page.top(), 38);

    // The surface's own corner: lower left only, inset, configured but hidden.
    WindowCornerClip* clip = find_corner_clip(surface);
    ASSERT_TRUE(clip);
    EXPECT_DOUBLE_EQ(clip->radius(), 13.95);
    EXPECT_TRUE(clip->lower_left_only());
    EXPECT_DOUBLE_EQ(clip->inset(), 0.9);
    EXPECT_TRUE(clip->suspended());
    WindowCornerClip* window_clip = find_corner_clip(window_.get());
    ASSERT_TRUE(window_clip);
    // This clip works in window pixels, so its radius follows the canvas scale, whereas the
    // surface's own clip above has a fixed radius.
    EXPECT_NEAR(window_clip->radius(), 15.12 * window_->canvas()->transform().m11(), 1e-9);

    // Without a hardware view: the page's rounded coverage, and the edge
    // image with the ring along the bottom and the dark lower-left corner.
    const QImage coverage = surface->coverage_mask();
    const QImage edge = surface->edge_mask();
    ASSERT_FALSE(coverage.isNull());
    ASSERT_FALSE(edge.isNull());
    const double d = surface->devicePixelRatioF();
    // The masks are in device pixels. A surface 101 wide at a ratio of 1.25 needs an image 126
    // wide.
    EXPECT_EQ(edge.size(), QSize(qRound(surface->width() * d), qRound(surface->height() * d)));
    // The middle must be fully transparent to leave the picture visible, the bottom edge at least
    // partly covered by the ring, and the lower-left corner pixel fully opaque.
    EXPECT_EQ(qAlpha(edge.pixel(edge.width() / 2, edge.height() / 2)), 0);
    EXPECT_GT(qAlpha(edge.pixel(edge.width() / 2, edge.height() - 1)), 0);
    EXPECT_EQ(qAlpha(edge.pixel(0, edge.height() - 1)), 255);
    EXPECT_NE(qAlpha(coverage.pixel(0, coverage.height() - 1)), qAlpha(coverage.pixel(coverage.width() / 2, 0)));
    EXPECT_TRUE(find_corner_clip(window_->page()) && find_corner_clip(window_->page())->suspended());
}

TEST_F(ControlWindowTest, AHardwareViewGetsNoCoverageImage)
{
    orvane::ui::test::SessionDevices devices;
    make(devices.acquire());
    show();
    // Without a hardware view, the checks below would be testing the other path, so the test stops
    // here.
    ASSERT_TRUE(window_->surface()->d3d_video());
    EXPECT_TRUE(window_->surface()->coverage_mask().isNull());
    EXPECT_FALSE(window_->surface()->edge_mask().isNull());
    EXPECT_FALSE(find_corner_clip(window_->page()));
    // Destroyed here, not in TearDown(), because devices is a local that ends with the test body,
    // and the window uses the device it handed out.
    window_.reset();
}

TEST_F(ControlWindowTest, TheToastRisesForItsHoldThenFades)
{
    make();
    show();
    window_->show_toast(QStringLiteral("同步已关闭"));
    ControlToast* toast = window_->toast();
    auto* timer = window_->findChild<QTimer*>("controlToastTimer");
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 1800);
    EXPECT_TRUE(toast->isVisible());
    // The toast fades in, so full opacity is waited for instead of being expected straight after
    // the call.
    ASSERT_TRUE(wait_until([&] { return toast->opacity() == 1.0; }));
    const QWidget* page = window_->page();
    // Centred across the page with its lower edge 53 above the bottom. A toast 40 high on a page
    // 1008 high would sit at y = 1008 - 40 - 53 = 915.
    EXPECT_EQ(toast->pos(), QPoint((page->width() - toast->width()) / 2, page->height() - toast->height() - 53));
    // Restarting the same timer with 1 ms cuts the 1800 ms hold short but keeps its connection, so
    // the real fade still runs.
    timer->start(1);
    ASSERT_TRUE(wait_until([&] { return !toast->isVisible(); }));
    EXPECT_EQ(toast->opacity(), 0.0);
}

TEST_F(ControlWindowTest, AnEdgeDragLeavesEnlargedAndTheNextWindowOpensAtItsHeight)
{
    make();
    show();
    window_->toggle_enlarged();
    settle();
    ASSERT_TRUE(window_->enlarged());
    // Enlarging and restoring without a rotation in between must give back the exact size, which
    // the drag below builds on.
    window_->toggle_enlarged();
    settle();
    ASSERT_EQ(window_->size(), QSize(593, 1008));

    // Enlarge, then drag the bottom edge up by 252: 504 high, centred.
    window_->toggle_enlarged();
    settle();
    QWindow* native = window_->windowHandle();
    const QPoint centre = window_->geometry().center();
    // Presses the last pixel row inside the window. The press alone, before any movement, must
    // leave the enlarged state, forget the saved geometry and store the change.
    QTest::mousePress(native, Qt::LeftButton, Qt::NoModifier, QPoint(window_->width() / 2, window_->height() - 1));
    EXPECT_TRUE(window_->resize_watcher()->resizing());
    EXPECT_FALSE(window_->enlarged());
    EXPECT_TRUE(window_->saved_normal_geometry().isNull());
    EXPECT_FALSE(stored("controlWindow/maximized").toBool());
    // Kept in global coordinates because the window moves under the pointer as it resizes about
    // its centre. Each later position is converted back with the geometry the window has by then.
    const QPoint from = native->mapToGlobal(QPoint(window_->width() / 2, window_->height() - 1));
    // Both edges move by the same amount, so the bottom edge goes up by (1040 - 504) / 2 = 268 and
    // the height shrinks by twice that, to 504.
    QTest::mouseMove(native, native->mapFromGlobal(from - QPoint(0, (1040 - 504) / 2)));
    settle();
    QTest::mouseRelease(native, Qt::LeftButton, Qt::NoModifier, native->mapFromGlobal(from - QPoint(0, 268)));
    EXPECT_EQ(window_->size(), QSize(297, 504));
    // Sizes that change between odd and even cannot keep the exact centre, so one pixel of
    // rounding is allowed.
    EXPECT_LE((window_->geometry().center() - centre).manhattanLength(), 1);
    // Stored as canvas height, not window height: 504 * 970 / 1008 = 485.
    EXPECT_EQ(stored("controlWindow/portraitCanvasHeight").toInt(), 485);
    EXPECT_EQ(orvane::test::logged("[control-resize] end").size(), 1);

    // The old window is gone before the next is constructed, so the new one can know the height
    // only from the settings.
    window_.reset();
    make();
    EXPECT_EQ(window_->size(), QSize(297, 504));
    show();
    EXPECT_EQ(window_->geometry(), centred(QSize(297, 504)));
}
