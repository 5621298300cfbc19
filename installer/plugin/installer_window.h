#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace orvane::installer {

// Turns the installer's stock window into the product's own window. Returns
// the text to push: "ok" or an "error: " message.
const char16_t* init_installer_window(HWND installer, const std::u16string& version, std::uint32_t file_total,
                                      const std::u16string& fonts_folder);

// Collapses the window to its title strip or restores it.
void set_collapsed(bool collapsed);

// The close button, the page cancel and the installer's Cancel while
// installing.
void run_close_action();

// Hides the installer's stock header, branding and Back controls.
void hide_stock_header(HWND installer);

// Sizes the window for the collapsed state and rebuilds its rounded region.
bool apply_window_shape();

}  // namespace orvane::installer
