// Pinned control windows above the client's ordinary windows and below its
// dialogs: the restack over a scripted window stack, then once over the X
// server's own stack.
#include "ui/shell/pinned_stacking.h"

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

#include <QDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace orvane;
using Handle = sys::WindowStack::Handle;

namespace {

// A desktop of numbered windows, topmost first, that restacks as told.
class ScriptedStack : public sys::WindowStack {
public:
    // Index 0 is the top of the stack, so a smaller index means a window nearer the viewer.
    QVector<Handle> order;
    // Windows that place_above keeps above a window sent to the top, as long as they lead the
    // stack.
    QVector<Handle> always_on_top;
    // One (window, sibling) pair per place_above call, in call order, noted even when the call
    // leaves the order as it was. This lets a case check how the result was reached, not just the
    // final stack.
    std::vector<std::pair<Handle, Handle>> moves;

    Handle top_level_of(Handle window) override { return order.contains(window) ? window : 0; }
    bool top_down(QVector<Handle>& windows) override
    {
        windows = order;
        return true;
    }
    // Geometry, region and layering queries give a fixed no, and shown gives a fixed yes, so the
    // outcome of a case rests on the order and the always-on-top list alone.
    bool rect(Handle, QRect&) override { return false; }
    bool shown(Handle) override { return true; }
    Handle client_of(Handle window) override { return window; }
    bool layered(Handle) override { return false; }
    bool layered_fully_opaque(Handle) override { return false; }
    bool window_region(Handle, QRegion&) override { return false; }
    bool frame_bounds(Handle, QRect&) override { return false; }
    bool topmost(Handle window) override { return always_on_top.contains(window); }
    // With a sibling the window lands directly above it; with 0 it goes to the top, but below the
    // leading always-on-top windows. For {8, 1, 3} with 8 always on top, placing 3 above 0 gives
    // {8, 3, 1}.
    bool place_above(Handle window, Handle sibling) override
    {
        moves.emplace_back(window, sibling);
        // Taken out before the sibling is looked up, so that the index fits the shortened list.
        // Were the index read first, moving 3 above 5 in {1, 3, 5} would insert at 2 and leave {1,
        // 5, 3}, below the sibling.
        order.removeAll(window);
        int at = 0;
        if (sibling)
            at = order.indexOf(sibling);
        else
            while (at < order.size() && always_on_top.contains(order[at]))
                ++at;
        order.insert(at, window);
        return true;
    }
};

// Windows: main 1, ordinary control window 2, pinned 3 and 4, a dialog 5;
// another program's 8 (always on top) and 9.
constexpr Handle kMain = 1, kControl = 2, kPinned = 3, kPinnedTwo = 4, kDialog = 5, kOnTop = 8, kForeign = 9;

// One row of the table: the stack before, the lists given to the restack, the stack expected
// after, and the exact place_above calls that lead there.
struct RestackCase {
    const char* name;
    QVector<Handle> before;
    // Filled in the order ordinary, pinned, overlays.
    ui::StackingLists lists;
    QVector<Handle> after;
    std::vector<std::pair<Handle, Handle>> moves;
};

// Moves run from the bottom up, each one landing above the last. In the second case {1, 3, 5, 9}
// becomes {3, 1, 5, 9} after moving 3 to the top, then {5, 3, 1, 9} after moving 5.
TEST(PinnedStacking, KeepsPinnedWindowsBetweenOrdinaryWindowsAndOverlays)
{
    // A sibling of 0 is expected when nothing but always-on-top windows lies above the anchor, and
    // a real sibling when another program's ordinary window does, since going to the top would
    // then cover that window. The order inside a list does not decide the stacking: {4, 3} as
    // pinned windows still ends with 3 above 4, as before.
    const std::vector<RestackCase> cases = {
        {"no pinned window: nothing moves",
         {kMain, kControl, kDialog, kForeign},
         {{kMain, kControl}, {}, {kDialog}},
         {kMain, kControl, kDialog, kForeign},
         {}},
        {"main window activated above a pinned one (at the top); a dialog goes above both",
         {kMain, kPinned, kDialog, kForeign},
         {{kMain}, {kPinned}, {kDialog}},
         {kDialog, kPinned, kMain, kForeign},
         {{kPinned, 0}, {kDialog, 0}}},
        {"another program's window above the main window stays above it",
         {kForeign, kMain, kPinned, kDialog},
         {{kMain}, {kPinned}, {kDialog}},
         {kForeign, kDialog, kPinned, kMain},
         {{kPinned, kMain}, {kDialog, kPinned}}},
        {"two pinned keep their order",
         {kMain, kPinned, kPinnedTwo, kForeign},
         {{kMain}, {kPinnedTwo, kPinned}, {}},
         {kPinned, kPinnedTwo, kMain, kForeign},
         {{kPinnedTwo, 0}, {kPinned, 0}}},
        {"the topmost ordinary window is the anchor; nothing above it: the top",
         {kControl, kPinned, kMain},
         {{kMain, kControl}, {kPinned}, {}},
         {kPinned, kControl, kMain},
         {{kPinned, 0}}},
        {"no ordinary window shown: the pinned one stays, the dialog goes above it",
         {kForeign, kPinned, kDialog},
         {{}, {kPinned}, {kDialog}},
         {kForeign, kDialog, kPinned},
         {{kDialog, kPinned}}},
        {"another program's topmost window right above the anchor stays on top",
         {kOnTop, kMain, kPinned},
         {{kMain}, {kPinned}, {}},
         {kOnTop, kPinned, kMain},
         {{kPinned, 0}}},
        {"a correct stack: nothing moves",
         {kDialog, kPinned, kMain, kForeign},
         {{kMain}, {kPinned}, {kDialog}},
         {kDialog, kPinned, kMain, kForeign},
         {}},
    };
    for (const RestackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stack per case, so neither the order nor the noted moves carry over.
        ScriptedStack stack;
        stack.order = c.before;
        stack.always_on_top = {kOnTop};
        // The return value is the number of windows moved, so it must match the expected calls; 0
        // means the stack was already right.
        EXPECT_EQ(ui::restack_pinned_windows(stack, c.lists), int(c.moves.size()));
        EXPECT_EQ(stack.order, c.after);
        EXPECT_EQ(stack.moves, c.moves);
    }
}

// The X server's stack under bare Xvfb (no window manager): the pinned
// window lands right above the activated main window, the dialog above it,
// read back from the root window's children.
TEST(PinnedStacking, RestacksRealWindowsOnTheXServer)
{
    sys::WindowStack* stack = sys::x11_window_stack();
    ASSERT_NE(stack, nullptr);
    QWidget main;
    QWidget pinned;
    QWidget other;
    QDialog dialog;
    int x = 20;
    // The windows are 200 wide and 60 apart, so neighbours overlap and their stacking matters.
    // Each is exposed before the next is shown.
    for (QWidget* w : std::initializer_list<QWidget*>{&main, &pinned, &other, &dialog}) {
        w->setGeometry(x, 40, 200, 150);
        x += 60;
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    // Reads the stack afresh on each call and gives the window's position from the top, or -1 if
    // it is not found. The lookup goes through top_level_of because the stack lists top-level
    // windows, which need not be the Qt window itself.
    const auto index = [&](QWidget& w) {
        QVector<Handle> order;
        stack->top_down(order);
        return order.indexOf(stack->top_level_of(Handle(w.winId())));
    };
    // Stands in for activating the main window. The raise reaches the X server asynchronously,
    // hence the wait before the starting order is relied on.
    main.raise();
    ASSERT_TRUE(test::wait_until([&] { return index(main) == 0; }));
    ASSERT_GT(index(pinned), index(main));

    ui::StackingLists lists;
    lists.ordinary = {Handle(main.winId()), Handle(other.winId())};
    lists.pinned = {Handle(pinned.winId())};
    lists.overlays = {Handle(dialog.winId())};
    // Main is at index 0 and is the anchor, so two moves suffice: pinned above main, then the
    // dialog above pinned. The positions are read right after the call without waiting, so the
    // restack must already be in force when it returns.
    EXPECT_EQ(ui::restack_pinned_windows(*stack, lists), 2);
    EXPECT_EQ(index(dialog), 0);
    EXPECT_EQ(index(pinned), 1);
    EXPECT_EQ(index(main), 2);
    // An ordinary window is never moved itself, so other stays below main.
    EXPECT_GT(index(other), index(main));
    // Done: a second pass moves nothing, and a vanished window fails quietly.
    EXPECT_EQ(ui::restack_pinned_windows(*stack, lists), 0);
    EXPECT_FALSE(stack->place_above(Handle(0x7fffff0), Handle(main.winId())));
}

// The same under a window manager (openbox, started here): it frames the
// windows and restacks the frames when asked through _NET_RESTACK_WINDOW.
TEST(PinnedStacking, RestacksThroughAWindowManager)
{
    sys::WindowStack* stack = sys::x11_window_stack();
    ASSERT_NE(stack, nullptr);
    // Started before the windows are shown, so that they get frames when mapped. The startup
    // command prints the line once openbox is up; an empty result means it never came.
    test::ChildProcess wm("openbox", {"--sm-disable", "--startup", "echo openbox-ready"});
    ASSERT_FALSE(wm.wait_for_line("openbox-ready", 30000).isEmpty());
    QWidget main;
    QWidget pinned;
    QDialog dialog;
    int x = 20;
    for (QWidget* w : std::initializer_list<QWidget*>{&main, &pinned, &dialog}) {
        w->setGeometry(x, 60, 200, 150);
        x += 60;
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // Framed: the window manager's frame is the top-level window.
        ASSERT_TRUE(test::wait_until([&] { return stack->top_level_of(Handle(w->winId())) != Handle(w->winId()); }));
    }
    // Here top_level_of leads to the frame, so frames are what is compared.
    const auto index = [&](QWidget& w) {
        QVector<Handle> order;
        stack->top_down(order);
        return order.indexOf(stack->top_level_of(Handle(w.winId())));
    };
    main.raise();
    ASSERT_TRUE(test::wait_until([&] { return index(main) < index(pinned) && index(main) < index(dialog); }));

    ui::StackingLists lists;
    lists.ordinary = {Handle(main.winId())};
    lists.pinned = {Handle(pinned.winId())};
    lists.overlays = {Handle(dialog.winId())};
    // The window manager carries out requests in its own time, so one pass may work from positions
    // that are about to change. The first pass is only held to putting pinned above main; the
    // second, run once that is visible, must complete the order. The number of moves is left
    // unchecked for the same reason.
    ui::restack_pinned_windows(*stack, lists);
    EXPECT_TRUE(test::wait_until([&] { return index(pinned) < index(main); })) << index(pinned) << " " << index(main);
    ui::restack_pinned_windows(*stack, lists);
    EXPECT_TRUE(test::wait_until([&] { return index(dialog) < index(pinned) && index(pinned) < index(main); }))
        << index(dialog) << " " << index(pinned) << " " << index(main);
    // Hidden while the window manager still runs, before it is ended.
    for (QWidget* w : std::initializer_list<QWidget*>{&main, &pinned, &dialog})
        w->hide();
    wm.kill();
}

}  // namespace
