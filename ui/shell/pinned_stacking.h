#pragma once

#include "sys/window_stack.h"

#include <QVector>

namespace orvane::ui {

// The client's native windows taking part in one restack, by the handles of
// their own (client) windows; only shown, not minimised ones belong here.
struct StackingLists {
    // The main window, the cloud-disk window and unpinned control windows.
    QVector<sys::WindowStack::Handle> ordinary;
    // Pinned control windows.
    QVector<sys::WindowStack::Handle> pinned;
    // Dialogs and pop-ups.
    QVector<sys::WindowStack::Handle> overlays;
};

// Keeps pinned windows above the client's ordinary windows and its overlays
// above those: each pinned window, bottom-most first, goes directly above the
// topmost ordinary window (then above the one placed before it), the
// overlays the same way after them. Windows already above their anchor stay;
// with no pinned window nothing moves. Returns the number of windows moved.
int restack_pinned_windows(sys::WindowStack& stack, const StackingLists& lists);

}  // namespace orvane::ui
