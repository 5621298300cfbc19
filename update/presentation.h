#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace orvane::update {

// Makes sure what the client drew has reached the screen. True on success.
bool flush_presentation();
// Opens the named event, sets it and closes it; true when it was set.
bool signal_named_event(const QString& name);

}  // namespace orvane::update

namespace orvane::ui {

// Animates the window's opacity from 1 to 0 over 120 ms, closes it (it is
// not deleted) and then calls `done`. When the window goes first, `done`
// is never called.
void fade_out_window(QWidget* window, std::function<void()> done);

}  // namespace orvane::ui
