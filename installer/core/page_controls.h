#pragma once

// Which installer controls the progress and finished pages show, and what the
// close and cancel buttons do.

#include <string_view>

namespace orvane::installer {

struct PageControls {
    bool progress_visible = false;   // stock bar 1004 and the percentage 12001
    bool status_visible = false;     // stock status text 1006
    bool file_count_visible = false; // 12002
    bool next_visible = false;       // installer Next (1)
    bool next_launches = false;      // Next reads "启动" and is enabled
    bool cancel_visible = false;     // installer Cancel (2)
    bool page_cancel_visible = false;
    bool page_cancel_enabled = false;
    std::u16string_view page_cancel_text;
    double page_cancel_x = 681.25;
    bool close_enabled = false;      // title strip close (12000)
};

// For page kinds 2, 3 and 5.
PageControls page_controls(int page_kind, bool success, bool finalizing, bool collapsed);

inline constexpr char16_t kLaunchText[] = u"启动";
inline constexpr double kPageButtonsY = 478.75;
inline constexpr double kPageButtonWidth = 92.0;
inline constexpr double kPageButtonHeight = 38.75;

// The close button, the page cancel and (while installing) the installer's
// Cancel all ask for this.
enum class CloseAction {
    FinishByClose,  // leave the finish page through Next, remembering "close"
    SendCancel,     // pass the installer its own Cancel command
    AskQuit,        // open the quit confirmation
    Nothing,
};
CloseAction close_action(int page_kind, bool success, bool installer_cancel_enabled, bool finalizing);

// Whether the close button is enabled when the installer's Cancel button
// becomes enabled or disabled.
bool close_follows_cancel(int page_kind, bool finalizing, bool cancel_enabled);

}  // namespace orvane::installer
