#pragma once

// The installer's pages under the plug-in: Page takes a page dialog over,
// the progress messages count files, and the finish page remembers the
// user's choice.

#include <windows.h>

#include <cstdint>

namespace orvane::installer {

// Private messages the exports send (or Page posts) to the installer window.
constexpr UINT kRefreshFinishedMessage = WM_APP + 1;
constexpr UINT kFileDoneMessage = WM_APP + 2;
constexpr UINT kCheckpointMessage = WM_APP + 3;
constexpr UINT kCommitMessage = WM_APP + 4;
constexpr UINT kFinalizeMessage = WM_APP + 6;

// Page's work once its arguments are checked; returns the text to push.
const char16_t* take_over_page(int kind, HWND page, const wchar_t* variables, int string_size);

// Answers one of the private messages above on the window's thread.
bool handle_page_message(UINT message, LRESULT* reply);

// Shows, hides and labels the page controls of the progress and finished
// pages (nothing on other pages).
void update_page_controls();

// Text colours of static and edit controls in the installer window and the
// page dialog.
LRESULT control_colours(HWND control, HDC dc);

// Whether the page shown is the successful finish page.
bool on_success_page();

}  // namespace orvane::installer
