#pragma once

#include <QtGlobal>

namespace orvane::sys {

// Makes an X window pass the pointer through to what lies below it: its
// input region becomes empty, so it gets no pointer events and showing it
// under the pointer sends no leave to the window beneath. For windows that
// only show something (a tooltip balloon, a shadow). `owner_connection` is
// the xcb connection that made the window (or null): what it asked of the
// server is done first, so a window it only just created is known there.
// False when the display named by DISPLAY cannot be reached or the server
// refused. Call before the window is mapped.
bool pass_pointer_through(quint64 native_window, void* owner_connection);

}  // namespace orvane::sys
