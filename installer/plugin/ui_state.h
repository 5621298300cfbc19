#pragma once

// The plug-in's one state record. Everything in it belongs to the thread that
// owns the installer window.

#include "installer/core/progress.h"

#include <windows.h>

namespace orvane::installer {

enum FontRole {
    kFontBody,
    kFontSmall,
    kFontPercent,
    kFontBrand,
    kFontResultTitle,
    kFontDialogTitle,
    kFontButton,
    kFontPrimaryButton,
    kFontStatus,
    kFontStepNumber,
    kFontCaption,
    kFontCount,
};

struct InstallerUiState {
    HWND installer = nullptr;
    HWND page_dialog = nullptr;
    HWND close_button = nullptr;
    HWND collapse_button = nullptr;
    HWND page_cancel = nullptr;
    HWND hovered = nullptr;
    HICON icon = nullptr;
    HANDLE font_resources[2] = {};
    double scale = 96.0;
    ProgressState progress;  // page kind, counters and the decision flags
    int bar_fill = -1;
    bool collapsed = false;
    HDC snapshot_dc = nullptr;
    HBITMAP snapshot_bitmap = nullptr;
    HGDIOBJ snapshot_previous = nullptr;
    int quit_result = 0;
    ULONG_PTR gdiplus_token = 0;
    HFONT fonts[kFontCount] = {};
    HBRUSH white_brush = nullptr;
    HBRUSH strip_brush = nullptr;
    wchar_t version[80] = {};
    wchar_t header_title[160] = {};
    wchar_t install_folder[1024] = {};
};

InstallerUiState& ui_state();
HINSTANCE plugin_module();

// The installer window the progress exports send their messages to: the
// window of a successful Init, readable from any thread.
HWND progress_target();
void set_progress_target(HWND window);

// Deletes fonts, font registrations, brushes and GDI+, then restores the
// initial state record.
void release_ui_resources();

}  // namespace orvane::installer
