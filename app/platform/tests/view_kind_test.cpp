/*
 * Checks that the thread's view kind is swapped and restored in nesting order, that a new thread
 * begins at zero, and that the lookup by object prefers the nearest marked ancestor.
 */
#include "app/platform/view_kind.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane::platform;

TEST(ViewKind, ExchangeReturnsPreviousAndScopesNest)
{
    EXPECT_EQ(current_view_kind(), 0);
    EXPECT_EQ(exchange_view_kind(3), 0);
    EXPECT_EQ(current_view_kind(), 3);
    {
        ViewKindScope outer(2);
        EXPECT_EQ(current_view_kind(), 2);
        {
            ViewKindScope inner(1);
            EXPECT_EQ(current_view_kind(), 1);
        }
        EXPECT_EQ(current_view_kind(), 2);
    }
    EXPECT_EQ(current_view_kind(), 3);
    // The kind belongs to the thread and outlives the test, so it goes back to the 0 that the
    // first check expects.
    exchange_view_kind(0);
}

TEST(ViewKind, EachThreadHasItsOwnKindStartingAtZero)
{
    ViewKindScope ui(2);
    int seen_at_start = -1;
    int seen_after = -1;
    std::thread worker([&] {
        seen_at_start = current_view_kind();
        exchange_view_kind(1);
        seen_after = current_view_kind();
    });
    // Joining orders the worker's writes before the reads below, so plain ints are enough.
    worker.join();
    EXPECT_EQ(seen_at_start, 0);
    EXPECT_EQ(seen_after, 1);
    EXPECT_EQ(current_view_kind(), 2);
}

TEST(ViewKind, OfWalksUpToTheFirstMarkedObject)
{
    EXPECT_EQ(view_kind_of(nullptr), 0);

    QObject window;
    QObject surface(&window);
    QObject child(&surface);
    EXPECT_EQ(view_kind_of(&child), 0);

    window.setProperty(view_kind_property, 3);
    EXPECT_EQ(view_kind_of(&child), 3);

    surface.setProperty(view_kind_property, 2);
    EXPECT_EQ(view_kind_of(&child), 2);
    // The walk only goes up, so the mark on surface does not change its parent.
    EXPECT_EQ(view_kind_of(&window), 3);

    // A property holding a text still converts.
    child.setProperty(view_kind_property, QStringLiteral("1"));
    EXPECT_EQ(view_kind_of(&child), 1);
}
