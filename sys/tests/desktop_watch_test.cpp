// What the desktop offers, read from a real X server (Xvfb, bare at the
// start): the compositor selection followed as xcompmgr starts and stops,
// and a window manager's presence.
#include "sys/desktop_watch.h"

#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

#include <gtest/gtest.h>

#include <vector>

using orvane::sys::DesktopWatch;
using orvane::test::wait_until;

TEST(DesktopWatch, FollowsTheCompositorAsItStartsAndStops)
{
    auto watch = DesktopWatch::open_x11();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->composited());
    std::vector<bool> changes;
    watch->set_composited_handler([&](bool composited) { changes.push_back(composited); });

    // The second round shows that the watch goes on following after a compositor has left once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            orvane::test::XCompositor compositor;
            ASSERT_TRUE(wait_until([&] { return watch->composited(); }));
        }
        ASSERT_TRUE(wait_until([&] { return !watch->composited(); }));
    }
    // Exact equality also rules out a call for the initial false and repeated calls for an
    // unchanged state.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST(DesktopWatch, SeesAWindowManager)
{
    auto watch = DesktopWatch::open_x11();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->window_manager());
    {
        orvane::test::XWindowManager manager;
        // Presence is checked at once, so the manager has to be in place when its constructor
        // returns; its departure is polled for below.
        EXPECT_TRUE(watch->window_manager());
    }
    EXPECT_TRUE(wait_until([&] { return !watch->window_manager(); }));
}

TEST(DesktopWatch, NoneWithoutADisplay)
{
    // The variable belongs to the whole process, so it is put back at the end for tests that need
    // the real display.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(DesktopWatch::open_x11());
    // A display that is named but has no server, unlike the unset name above.
    qputenv("DISPLAY", ":99999");
    EXPECT_FALSE(DesktopWatch::open_x11());
    qputenv("DISPLAY", display);
}
