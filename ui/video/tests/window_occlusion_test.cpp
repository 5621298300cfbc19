// What of a window is seen, over a scripted window stack: hidden windows,
// opaque, layered and shaped covers, this program's own windows (opacity,
// rounded corner clips at a device pixel ratio of 1.5), monitors, and
// failing queries. Runs with QT_SCALE_FACTOR=1.5.
#include "ui/video/window_occlusion.h"

#include "tests/support/wait.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"

#include <QMap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using Handle = sys::WindowStack::Handle;

namespace {

// The defaults describe a shown, opaque, unshaped window whose queries succeed, so a case sets
// just what differs.
struct FakeWindow {
    QRect rect;
    bool rect_ok = true;
    bool shown = true;
    bool layered = false;
    bool fully_opaque = false;  // as a layered window of another program
    bool has_region = false;
    QRegion region = QRegion();  // relative to rect
    bool frame_ok = true;
};

// A window stack whose answers the test writes.
class FakeStack : public sys::WindowStack {
public:
    QMap<Handle, FakeWindow> windows;
    QVector<Handle> order;  // topmost first
    bool order_ok = true;

    // A handle the test has not entered has no top-level window; visible_window_region then
    // returns an empty region.
    Handle top_level_of(Handle window) override { return windows.contains(window) ? window : 0; }
    bool top_down(QVector<Handle>& out) override
    {
        // The order is written even when the call reports failure, so a caller that ignores the
        // result would wrongly subtract covers.
        out = order;
        return order_ok;
    }
    bool rect(Handle window, QRect& out) override
    {
        if (!windows.contains(window) || !windows[window].rect_ok)
            return false;
        out = windows[window].rect;
        return true;
    }
    bool shown(Handle window) override { return windows.value(window).shown; }
    // Handles of real widgets pass through unchanged, so window_shape_region finds the widget
    // behind them and takes its path for own windows.
    Handle client_of(Handle window) override { return window; }
    bool layered(Handle window) override { return windows.value(window).layered; }
    bool layered_fully_opaque(Handle window) override { return windows.value(window).fully_opaque; }
    bool window_region(Handle window, QRegion& out) override
    {
        if (!windows.value(window).has_region)
            return false;
        out = windows[window].region;
        return true;
    }
    bool frame_bounds(Handle window, QRect& out) override
    {
        if (!windows.value(window).frame_ok)
            return false;
        // The frame is the same as the rectangle, so these tests do not tell which of the two a
        // foreign cover is measured by.
        out = windows[window].rect;
        return true;
    }
};

const QRegion kMonitors(0, 0, 1920, 1080);
const QRect kTarget(300, 200, 600, 400);
// Must not be the id of a widget in this process, or the lookup would treat the cover as an own
// window and skip frame_bounds.
const Handle kForeign = 0xf0000001;
const Handle kForeign2 = 0xf0000002;

// Makes a real native window, since own windows are looked up by id among live widgets. Its 200 by
// 150 size plays no part in the results, because rectangles come from FakeStack.
std::unique_ptr<QWidget> own_window(bool opaque_background = true)
{
    auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    if (opaque_background)
        ui::set_window_background(w.get(), Qt::white);
    w->resize(200, 150);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

Handle handle_of(QWidget* w)
{
    return Handle(w->winId());
}

// The stack with the target window at the bottom.
struct Scene {
    std::unique_ptr<QWidget> target = own_window();
    FakeStack stack;
    Scene()
    {
        stack.windows[handle_of(target.get())] = FakeWindow{kTarget};
        stack.order = {handle_of(target.get())};
    }
    void put_on_top(Handle h, const FakeWindow& w)
    {
        stack.windows[h] = w;
        // Later calls go above earlier ones.
        stack.order.prepend(h);
    }
    QRegion visible() { return ui::visible_window_region(target.get(), stack, kMonitors); }
};

}  // namespace

TEST(WindowOcclusion, ForeignWindowsTable)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> setup;
        QRegion want;
    };
    const QRect covering(0, 0, 1920, 1080);
    const Case cases[] = {
        {"nothing above", [](Scene&) {}, QRegion(kTarget)},
        {"opaque foreign window over it", [&](Scene& s) { s.put_on_top(kForeign, {covering}); }, QRegion()},
        {"layered alpha 254", [&](Scene& s) {
             FakeWindow w{covering};
             // fully_opaque stays false, which is how a foreign window with some blending answers,
             // so the loop passes over it.
             w.layered = true;
             s.put_on_top(kForeign, w);
         }, QRegion(kTarget)},
        {"layered fully opaque", [&](Scene& s) {
             FakeWindow w{covering};
             w.layered = true;
             w.fully_opaque = true;
             s.put_on_top(kForeign, w);
         }, QRegion()},
        {"hidden cover", [&](Scene& s) {
             FakeWindow w{covering};
             w.shown = false;
             s.put_on_top(kForeign, w);
         }, QRegion(kTarget)},
        {"cover whose rectangle cannot be read", [&](Scene& s) {
             FakeWindow w{covering};
             w.rect_ok = false;
             s.put_on_top(kForeign, w);
         }, QRegion(kTarget)},
        {"cover whose frame cannot be read covers nothing", [&](Scene& s) {
             FakeWindow w{covering};
             // The rectangle still reads, so the cover passes the checks of the loop; its shape
             // then comes back empty and subtracts nothing.
             w.frame_ok = false;
             s.put_on_top(kForeign, w);
         }, QRegion(kTarget)},
        {"shaped cover covers its shape only", [&](Scene& s) {
             FakeWindow w{QRect(300, 200, 600, 400)};
             w.has_region = true;
             // Relative to the cover at x 300, so it hides x 300 to 599 and leaves the 300 columns
             // from 600.
             w.region = QRegion(0, 0, 300, 400);
             s.put_on_top(kForeign, w);
         }, QRegion(600, 200, 300, 400)},
        {"partial cover", [&](Scene& s) { s.put_on_top(kForeign, {QRect(0, 0, 500, 1080)}); },
         QRegion(500, 200, 400, 400)},
        {"covers below the window do not count", [&](Scene& s) {
             s.stack.windows[kForeign] = FakeWindow{covering};
             // Stands after the target in the order, where the loop has already stopped.
             s.stack.order.append(kForeign);
         }, QRegion(kTarget)},
        {"two covers together", [&](Scene& s) {
             s.put_on_top(kForeign, {QRect(0, 0, 600, 1080)});
             // The covers meet at x 600 without gap or overlap, so nothing of the target's x 300
             // to 899 remains.
             s.put_on_top(kForeign2, {QRect(600, 0, 1320, 1080)});
         }, QRegion()},
        {"unreadable stack: nothing known to cover", [&](Scene& s) {
             s.put_on_top(kForeign, {covering});
             s.stack.order_ok = false;
         }, QRegion(kTarget)},
        {"cloaked target", [](Scene& s) { s.stack.windows[handle_of(s.target.get())].shown = false; }, QRegion()},
        {"target rectangle unreadable", [](Scene& s) { s.stack.windows[handle_of(s.target.get())].rect_ok = false; },
         QRegion()},
        {"partly beyond the monitors", [](Scene& s) {
             // Clipped at the monitor's edges: 1920 - 1700 = 220 wide and 1080 - 900 = 180 high.
             s.stack.windows[handle_of(s.target.get())].rect = QRect(1700, 900, 600, 400);
         }, QRegion(1700, 900, 220, 180)},
        {"beyond every monitor", [](Scene& s) {
             s.stack.windows[handle_of(s.target.get())].rect = QRect(2000, 100, 600, 400);
         }, QRegion()},
    };
    for (const Case& c : cases) {
        // A fresh scene for each case, as setup changes the stack.
        Scene scene;
        c.setup(scene);
        EXPECT_EQ(scene.visible(), c.want) << c.name;
    }
}

TEST(WindowOcclusion, HiddenOrMinimisedTargetIsNotVisible)
{
    Scene scene;
    EXPECT_EQ(ui::visible_window_region(nullptr, scene.stack, kMonitors), QRegion());
    scene.target->showMinimized();
    // The fake stack still calls the window shown, so the empty result below comes from the
    // widget's own minimised state.
    ASSERT_TRUE(test::wait_until([&] { return scene.target->isMinimized(); }));
    EXPECT_EQ(scene.visible(), QRegion());
    scene.target->showNormal();
    scene.target->hide();
    EXPECT_EQ(scene.visible(), QRegion());
    // A child widget stands for its window.
    scene.target->show();
    auto* child = new QWidget(scene.target.get());
    EXPECT_EQ(ui::visible_window_region(child, scene.stack, kMonitors), QRegion(kTarget));
}

TEST(WindowOcclusion, OwnWindowsCoverByTheirOpacityAndShape)
{
    // The pixel numbers below hold for this ratio alone, so the test stops here under any other.
    ASSERT_DOUBLE_EQ(QWidget().devicePixelRatioF(), 1.5);
    Scene scene;
    // Layered own window at opacity 0.98: seen through.
    auto translucent = own_window();
    translucent->setWindowOpacity(0.98);
    FakeWindow layered{kTarget};
    // Layered makes the loop ask about opacity; for an own window it asks the widget, not the
    // fake's fully_opaque flag.
    layered.layered = true;
    scene.put_on_top(handle_of(translucent.get()), layered);
    EXPECT_EQ(scene.visible(), QRegion(kTarget));
    // At full opacity it covers.
    translucent->setWindowOpacity(1.0);
    EXPECT_EQ(scene.visible(), QRegion());
    // So does a non-layered window whatever it paints.
    Scene plain;
    // No background fill, yet it covers: without the layered flag the opacity test is skipped.
    auto see_through = own_window(false);
    plain.put_on_top(handle_of(see_through.get()), {kTarget});
    EXPECT_EQ(plain.visible(), QRegion());

    // A rounded own window in front (radius 10, inset 0, ratio 1.5): the
    // window behind shows in its corners, outside a 15 px radius.
    Scene rounded;
    auto front = own_window();
    ui::set_corner_clip(front.get(), 10, false, 0);
    rounded.put_on_top(handle_of(front.get()), {kTarget});
    const QRegion seen = rounded.visible();
    const QPoint corner = kTarget.topLeft();
    EXPECT_TRUE(seen.contains(corner));
    // The arc's centre is 15 px in from both edges. The middle of pixel (3, 3) lies 11.5 * sqrt(2)
    // = 16.3 px from it, outside the arc; that of (6, 6) lies 8.5 * sqrt(2) = 12.0 px away,
    // inside.
    EXPECT_TRUE(seen.contains(corner + QPoint(3, 3)));
    EXPECT_FALSE(seen.contains(corner + QPoint(6, 6)));
    EXPECT_FALSE(seen.contains(corner + QPoint(15, 0)));
    EXPECT_FALSE(seen.contains(corner + QPoint(0, 15)));
    // Along the top edge the arc starts 15 - sqrt(15² - 14.5²) = 11.2 px in.
    EXPECT_TRUE(seen.contains(corner + QPoint(10, 0)));
    EXPECT_FALSE(seen.contains(corner + QPoint(12, 0)));
    EXPECT_TRUE(seen.contains(kTarget.bottomRight()));
    EXPECT_TRUE(seen.contains(QPoint(kTarget.right(), kTarget.top())));
    EXPECT_FALSE(seen.contains(kTarget.center()));
    // Only the four corners are left.
    EXPECT_TRUE(seen.boundingRect() == kTarget);
    int area = 0;
    // The rectangles of a QRegion do not overlap, so their areas add up to the region's.
    for (const QRect& r : seen)
        area += r.width() * r.height();
    // Each corner leaves 225 - 176.7 = 48.3 px, about 193 in all; the tolerance of 16 allows for
    // the arc being cut into whole pixels.
    EXPECT_NEAR(area, 4 * (15 * 15 - 3.14159 * 15 * 15 / 4), 16);

    // A mask scales with the ratio.
    Scene masked;
    auto masked_front = own_window();
    masked_front->setMask(QRegion(0, 0, 100, 100));
    masked.put_on_top(handle_of(masked_front.get()), {kTarget});
    // 100 logical pixels times 1.5 are 150 device pixels, placed at the rectangle's top left.
    EXPECT_EQ(ui::window_shape_region(masked.stack, handle_of(masked_front.get())),
              QRegion(kTarget.left(), kTarget.top(), 150, 150));
    EXPECT_EQ(masked.visible(), QRegion(kTarget) - QRegion(kTarget.left(), kTarget.top(), 150, 150));
}
