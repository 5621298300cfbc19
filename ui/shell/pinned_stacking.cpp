#include "ui/shell/pinned_stacking.h"

#include <algorithm>

namespace orvane::ui {

namespace {

using Handle = sys::WindowStack::Handle;

// The desktop's top-level windows, topmost first, and where a window of this
// client is among them (its top-level window: a frame under a window
// manager); the length of the list when it is missing.
class ZOrder {
public:
    explicit ZOrder(sys::WindowStack& stack) : stack_(stack) { reload(); }

    void reload()
    {
        windows_.clear();
        stack_.top_down(windows_);
    }
    Handle top_level(Handle window) { return stack_.top_level_of(window); }
    int index_of(Handle top_level) const
    {
        const int at = top_level ? int(windows_.indexOf(top_level)) : -1;
        return at < 0 ? int(windows_.size()) : at;
    }
    // The window directly above `top_level`, 0 when none.
    Handle above(Handle top_level) const
    {
        const int at = index_of(top_level);
        return at > 0 && at < windows_.size() ? windows_[at - 1] : 0;
    }

private:
    sys::WindowStack& stack_;
    QVector<Handle> windows_;
};

// Top-level windows of `handles`, topmost first (a stable order on ties).
QVector<Handle> sorted_top_down(ZOrder& order, const QVector<Handle>& handles)
{
    QVector<Handle> top_levels;
    for (const Handle h : handles) {
        const Handle top = order.top_level(h);
        if (top && !top_levels.contains(top))
            top_levels << top;
    }
    std::stable_sort(top_levels.begin(), top_levels.end(),
                     [&](Handle a, Handle b) { return order.index_of(a) < order.index_of(b); });
    return top_levels;
}

// Puts `window` directly above `anchor` unless it already is above it.
bool place_directly_above(sys::WindowStack& stack, ZOrder& order, Handle window, Handle anchor)
{
    order.reload();
    if (order.index_of(window) < order.index_of(anchor))
        return false;
    // A topmost window right above the anchor (another program's) keeps its
    // place: the window goes to the top of the ordinary windows instead.
    const Handle over = order.above(anchor);
    const Handle sibling = !over || stack.topmost(over) ? 0 : anchor;
    return stack.place_above(window, sibling);
}

}  // namespace

int restack_pinned_windows(sys::WindowStack& stack, const StackingLists& lists)
{
    if (lists.pinned.isEmpty())
        return 0;
    ZOrder order(stack);
    const QVector<Handle> pinned = sorted_top_down(order, lists.pinned);
    const QVector<Handle> overlays = sorted_top_down(order, lists.overlays);
    const QVector<Handle> ordinary = sorted_top_down(order, lists.ordinary);
    Handle anchor = ordinary.isEmpty() ? 0 : ordinary.first();

    int moved = 0;
    for (const QVector<Handle>* group : {&pinned, &overlays}) {
        for (auto it = group->rbegin(); it != group->rend(); ++it) {
            if (anchor && *it != anchor && place_directly_above(stack, order, *it, anchor))
                ++moved;
            anchor = *it;
        }
    }
    return moved;
}

}  // namespace orvane::ui
