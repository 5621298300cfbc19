/*
 * Works out where a dragged device and its neighbours show, without changing the list itself.
 * Moves are counted in ranks: the unpinned list indices are numbered in order, the move is made
 * among these, and the result is written back to the same places. hovered_target() builds on
 * dragged_order(), as the pointer meets a device where it is shown now, not at its list index.
 */
#include "ui/wall/preview_order.h"

#include <algorithm>

namespace orvane::ui {

namespace {

// The list indices of the unpinned devices, in list order: the places the
// dragged device can take.
std::vector<int> free_places(const std::vector<bool>& pinned)
{
    std::vector<int> places;
    for (int i = 0; i < int(pinned.size()); ++i) {
        if (!pinned[std::size_t(i)])
            places.push_back(i);
    }
    return places;
}

// The rank of list index `index` among `places`; -1 when it is not one.
int rank_of(const std::vector<int>& places, int index)
{
    const auto found = std::find(places.begin(), places.end(), index);
    return found == places.end() ? -1 : int(found - places.begin());
}

bool movable(const std::vector<bool>& pinned, int index)
{
    return index >= 0 && index < int(pinned.size()) && !pinned[std::size_t(index)];
}

}  // namespace

std::vector<bool> pinned_devices(const std::vector<core::DeviceSummary>& devices, std::size_t count)
{
    std::vector<bool> pinned(count, false);
    for (std::size_t i = 0; i < count && i < devices.size(); ++i)
        pinned[i] = devices[i].is_shared;
    return pinned;
}

std::vector<int> dragged_order(const std::vector<bool>& pinned, int source, int target)
{
    std::vector<int> order(pinned.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    if (source == target || !movable(pinned, source) || !movable(pinned, target))
        return order;
    const std::vector<int> places = free_places(pinned);
    std::vector<int> moved = places;
    moved.erase(moved.begin() + rank_of(places, source));
    // The rank comes from the full list, so the last rank equals moved.size() and inserts at the
    // end. With index 1 of four pinned, source 0 and target 3: places 0,2,3, moved 2,3,0, order
    // 2,1,3,0.
    moved.insert(moved.begin() + rank_of(places, target), source);
    for (std::size_t r = 0; r < places.size(); ++r)
        order[std::size_t(places[r])] = moved[r];
    return order;
}

int hovered_target(const std::vector<bool>& pinned, int source, int target, int hovered)
{
    if (!movable(pinned, source) || !movable(pinned, hovered))
        return target;
    const std::vector<int> places = free_places(pinned);
    const std::vector<int> order = dragged_order(pinned, source, target);
    const int shown_at = int(std::find(order.begin(), order.end(), hovered) - order.begin());
    const int i = rank_of(places, shown_at);
    const int s = rank_of(places, source);
    const int t = movable(pinned, target) ? rank_of(places, target) : s;
    // With four unpinned devices, source 0, target 3 and hovered 2, the hovered one shows at rank
    // 1 and t lies past it, so next is 0. A step goes only towards s, which keeps next a valid
    // rank.
    int next = i;
    if (i > s)
        next = t >= i ? i - 1 : i;
    else if (i < s)
        next = i >= t ? i + 1 : i;
    return places[std::size_t(next)];
}

}  // namespace orvane::ui
