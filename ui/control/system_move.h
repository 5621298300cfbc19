#pragma once

class QWindow;

namespace orvane::ui {

// Hands the pointer's drag to the window system to move `window`; false when
// the system does not take it (no window manager that moves windows for us).
bool start_system_move(QWindow* window);
// How often `window` was asked to move so (read by tests: under a bare X
// server the system never takes the move).
int system_move_requests(const QWindow* window);

}  // namespace orvane::ui
