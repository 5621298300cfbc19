#pragma once

#include <windows.h>

namespace orvane::installer {

// Makes a button owner-drawn for good, gives it the button font and
// subclasses it for hover tracking. False when the button is missing or
// cannot be subclassed.
bool restyle_button(HWND button);

// Paints any of the plug-in's owner-drawn buttons.
void paint_owner_button(const DRAWITEMSTRUCT& item);
// WM_DRAWITEM of a window holding such buttons: true when it was a button.
bool draw_owner_item(LPARAM lparam);

}  // namespace orvane::installer
