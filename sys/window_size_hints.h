#pragma once

#include <QSize>
#include <QtGlobal>

namespace orvane::sys {

// What a top-level window tells the window manager about its size, in the
// window system's pixels. An empty size leaves that hint out.
struct WindowSizeHints {
    QSize minimum;
    QSize maximum;
    // Taken off the size before its aspect is checked (the window's frame).
    QSize base;
    // Width to height kept while the window is resized.
    QSize aspect;

    bool operator==(const WindowSizeHints& o) const
    {
        return minimum == o.minimum && maximum == o.maximum && base == o.base && aspect == o.aspect;
    }
};

// Whether `event`, a native event of the program's connection to the window
// system as Qt hands it to a window, says that the size hints of `window`
// changed (Qt rewrites them whenever it moves or resizes the window).
bool is_size_hints_change(const void* event, quint64 window);

// Puts `hints` into the window's size hints (WM_NORMAL_HINTS), keeping the
// rest of what is there, over the program's own connection so that they
// follow every earlier request of Qt's. Writes only when something differs;
// true when it wrote. False without a connection to an X server.
bool keep_size_hints(quint64 window, const WindowSizeHints& hints);

}  // namespace orvane::sys
