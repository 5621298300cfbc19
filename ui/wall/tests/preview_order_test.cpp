// The wall's order while a card is dragged: devices shared with the account
// keep their places, as the service keeps them when it saves the order.
#include "ui/wall/preview_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using orvane::ui::dragged_order;
using orvane::ui::hovered_target;

// The demo's wall: the fourth of five devices is shared.
const std::vector<bool> kShared4 = {false, false, false, true, false};
const std::vector<bool> kNone(5, false);

struct OrderCase {
    const char* name;
    std::vector<bool> pinned;
    int source;
    int target;
    std::vector<int> shown;
};

TEST(PreviewOrder, DraggedOrderKeepsPinnedPlaces)
{
    const OrderCase cases[] = {
        {"last to first", kNone, 4, 0, {4, 0, 1, 2, 3}},
        {"first to third", kNone, 0, 2, {1, 2, 0, 3, 4}},
        {"last to first past a shared one", kShared4, 4, 0, {4, 0, 1, 3, 2}},
        {"first to last past a shared one", kShared4, 0, 4, {1, 2, 4, 3, 0}},
        {"before the shared one", kShared4, 2, 0, {2, 0, 1, 3, 4}},
        {"a shared one does not move", kShared4, 3, 0, {0, 1, 2, 3, 4}},
        {"nothing lands on a shared place", kShared4, 0, 3, {0, 1, 2, 3, 4}},
        {"no drag", kShared4, -1, -1, {0, 1, 2, 3, 4}},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(dragged_order(c.pinned, c.source, c.target), c.shown) << c.name;
}

// What the service makes of a drop: the moved device taken out of the
// account's own devices and put in at the place of the one dropped on;
// shared devices stay where they were.
std::vector<int> saved_order(const std::vector<bool>& pinned, int moved, int onto)
{
    std::vector<int> own;
    for (int i = 0; i < int(pinned.size()); ++i)
        if (!pinned[std::size_t(i)])
            own.push_back(i);
    const int at = int(std::find(own.begin(), own.end(), onto) - own.begin());
    own.erase(std::find(own.begin(), own.end(), moved));
    own.insert(own.begin() + at, moved);
    std::vector<int> order(pinned.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < pinned.size(); ++i)
        order[i] = pinned[i] ? int(i) : own[next++];
    return order;
}

TEST(PreviewOrder, EveryDropShowsWhatTheServiceSaves)
{
    for (const std::vector<bool>& pinned : {kNone, kShared4, std::vector<bool>{true, false, true, false, false, true}}) {
        const int n = int(pinned.size());
        for (int source = 0; source < n; ++source) {
            if (pinned[std::size_t(source)])
                continue;
            for (int target = 0; target < n; ++target) {
                if (pinned[std::size_t(target)])
                    continue;
                EXPECT_EQ(dragged_order(pinned, source, target), saved_order(pinned, source, target))
                    << "from " << source << " to " << target;
            }
        }
    }
}

struct HoverCase {
    const char* name;
    std::vector<bool> pinned;
    int source;
    int target;
    int hovered;
    int next;
};

TEST(PreviewOrder, HoveredCardPicksTheTarget)
{
    const HoverCase cases[] = {
        {"onto a later card", kNone, 0, 0, 2, 2},
        {"back over a card passed", kNone, 0, 3, 3, 1},
        {"onto an earlier card", kNone, 4, 4, 1, 1},
        {"onto the first card past a shared one", kShared4, 4, 4, 0, 0},
        {"onto the card after a shared one", kShared4, 0, 0, 4, 4},
        {"a shared card is no target", kShared4, 4, 2, 3, 2},
        {"the card being dragged", kShared4, 2, 2, 2, 2},
    };
    for (const HoverCase& c : cases)
        EXPECT_EQ(hovered_target(c.pinned, c.source, c.target, c.hovered), c.next) << c.name;
}

}  // namespace
