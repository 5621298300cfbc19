#pragma once

#include <QtGlobal>

namespace orvane::ui {

// Asks the desktop window manager (dwmapi, loaded by name) for square native
// corners and no native border colour on the window; where that library or
// its function is missing, nothing happens.
void apply_dwm_frame_attributes(quintptr native_window);

// How often the attributes were asked for (tests count it: the library is
// only present on Windows).
int dwm_frame_attribute_requests();

}  // namespace orvane::ui
