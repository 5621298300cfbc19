#pragma once

namespace orvane::ui {

// The stage report counts open control windows without knowing the window
// type; the application object registers the counter.
using ControlWindowCounter = int (*)();
void set_control_window_counter(ControlWindowCounter counter);
int count_control_windows();

}  // namespace orvane::ui
