#pragma once

namespace orvane::ui {

// The control window's remembered size and enlarged state, in the client's
// user settings. Missing or unreadable values read as 0 (no manual height)
// and false; writes reach the settings file at once.
int stored_portrait_canvas_height();
bool stored_control_window_maximized();
void store_portrait_canvas_height(int height);
void store_control_window_maximized(bool maximized);

}  // namespace orvane::ui
