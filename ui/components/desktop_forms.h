#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace orvane::ui {

// What the desktop offers the client's top-level windows, for the windows
// that pick their form by it.
//
// Translucent windows (dialog backdrops, shadows, tooltip balloons) show as
// meant only where a compositing manager blends them with what lies below;
// on an X screen without one their transparent pixels come out black. On X
// the answer follows the compositor as it starts and stops; elsewhere the
// platform composes (true).
bool translucent_windows_shown();

// Calls `changed` with the new answer each time translucent_windows_shown()
// changes, for as long as `context` lives.
void follow_translucency(QObject* context, std::function<void(bool)> changed);

// Lets the pointer pass through a top-level window that only shows something
// (a tooltip, a shadow): it then takes no pointer input and showing it under
// the pointer does not make the widget beneath lose the pointer. Creates the
// native window when it has none; call before showing it.
void pass_pointer_through(QWidget* window);

// Whether a window manager runs that can minimise a window (asked anew on
// each call; true off X, where the platform always manages windows).
bool window_manager_running();

}  // namespace orvane::ui
