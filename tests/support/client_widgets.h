#pragma once

#include "tests/support/child_process.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane::test {

// Reading a running test build's widgets through its "read <name> <index>"
// seam, and the wall's device menu driven the way a user opens it.

// The reply to "read <widget>" (widget: "<name> <index>"): its
// "[test-trace] read" line, the "no widget" line, or empty when the client
// stays silent for 10 s.
QString read_widget(ChildProcess& client, const QString& widget);

// Reads `widget` again until its reply satisfies `done` or `timeout_ms`
// passes; the last reply.
QString read_widget_until(ChildProcess& client, const QString& widget, const std::function<bool(const QString&)>& done,
                          int timeout_ms = 30000);

// The text a read reports ("" for none).
QString text_of(const QString& reply);

// The text `widget` shows now; read until it is `expected` or 30 s pass.
QString text_of(ChildProcess& client, const QString& widget);
QString text_until(ChildProcess& client, const QString& widget, const QString& expected);

// Conditions on a read's reply.
std::function<bool(const QString&)> shows_text(const QString& text);
bool is_visible(const QString& reply);

// The texts of the widgets named `name`, from index 0 up to the first one
// missing, at most `count`.
QStringList widget_texts(ChildProcess& client, const QString& name, int count);

// Where the n-th widget of that name shows on the X screen, through its
// "screen-rect" seam (null when it is hidden or missing); shown_rect_of
// asks again until it shows or `timeout_ms` passes.
QRect screen_rect_of(ChildProcess& client, const QString& name, int index = 0);
QRect shown_rect_of(ChildProcess& client, const QString& name, int index = 0, int timeout_ms = 30000);

// The index of the navigation rail's entry showing `text`, -1 when none of
// the first ten does; open_rail_entry clicks it (false when there is none).
int rail_entry(ChildProcess& client, const QString& text);
bool open_rail_entry(ChildProcess& client, const QString& text);

// Where `widget` ("<name> <index>") is on the X screen, once it shows
// (within 30 s); a null rectangle when it does not.
QRect widget_on_screen(ChildProcess& client, const QString& widget);
// A left click of the X pointer in the middle of `widget` once it shows, as
// a user's; false when it does not show or xdotool fails.
bool x_click_widget(ChildProcess& client, const QString& widget);

// Right-clicks the wall's list row showing `device` and clicks the menu's
// entry `entry`; the menu's entries, or none when the row or the entry does
// not show within 30 s.
QStringList choose_device_menu_entry(ChildProcess& client, const QString& device, const QString& entry);

}  // namespace orvane::test
