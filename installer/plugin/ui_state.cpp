/*
 * Holds the plug-in's single state record and frees what it owns. The record is plain data without
 * a lock, so the window that other threads send progress to is kept apart in an atomic.
 */
#include "installer/plugin/ui_state.h"

#include <gdiplus.h>

#include <atomic>

namespace orvane::installer {

namespace {
InstallerUiState g_state;
std::atomic<HWND> g_progress_target{nullptr};
}

HWND progress_target()
{
    return g_progress_target.load();
}

void set_progress_target(HWND window)
{
    g_progress_target.store(window);
}

InstallerUiState& ui_state()
{
    return g_state;
}

HINSTANCE plugin_module()
{
    HMODULE module = nullptr;
    // Looking up by an address inside this code finds the DLL, not the host program; the unchanged
    // reference count means there is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&plugin_module), &module);
    return module;
}

void release_ui_resources()
{
    InstallerUiState& s = g_state;
    for (HFONT& font : s.fonts) {
        if (font)
            DeleteObject(font);
    }
    for (HANDLE& resource : s.font_resources) {
        if (resource)
            RemoveFontMemResourceEx(resource);
    }
    if (s.white_brush)
        DeleteObject(s.white_brush);
    if (s.strip_brush)
        DeleteObject(s.strip_brush);
    if (s.snapshot_dc) {
        SelectObject(s.snapshot_dc, s.snapshot_previous);
        DeleteDC(s.snapshot_dc);
    }
    if (s.snapshot_bitmap)
        DeleteObject(s.snapshot_bitmap);
    if (s.gdiplus_token)
        Gdiplus::GdiplusShutdown(s.gdiplus_token);
    // Clears the freed handles, so a second call finds nothing to delete.
    s = InstallerUiState{};
    g_progress_target.store(nullptr);
}

}  // namespace orvane::installer
