#pragma once

// Real pointer and key input through the X server (xdotool over XTEST): the
// window system delivers it to the application like a user's, with the
// server's modifier state, double-click timing and pointer grabs. Each call
// returns once the X server took the input and, when the input comes to one
// of this process's windows, Qt has had the events it caused.

#include <QPoint>
#include <QWidget>
#include <QString>
#include <QStringList>

namespace orvane::test {

// The middle of a widget in screen coordinates.
inline QPoint global_centre(const QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// Runs xdotool with `arguments`; true when it succeeded.
bool xdotool(const QStringList& arguments);
// The same without waiting for this process's Qt: for input that goes to
// another program (or a process without a QGuiApplication).
bool xdotool_detached(const QStringList& arguments);

// Pointer moves (none when the pointer is there already) and buttons (1
// left, 3 right), screen coordinates.
bool x_move(const QPoint& global);
bool x_press(int button = 1);
bool x_release(int button = 1);
bool x_click(const QPoint& global, int repeat = 1);
// A key held down or let go ("ctrl", "space", "Return", "KP_Enter").
bool x_key_down(const QString& key);
bool x_key_up(const QString& key);
bool x_key(const QString& key);

}  // namespace orvane::test
