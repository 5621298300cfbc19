/*
 * Asks the desktop window manager to leave a window's corners square and draw no border. The
 * library is loaded at run time, so without it the call simply returns.
 */
#include "ui/control/dwm_frame.h"

#include <QLibrary>

#include <atomic>
#include <cstdint>

namespace orvane::ui {

namespace {

std::atomic<int> g_requests{0};

constexpr std::uint32_t kCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr std::uint32_t kBorderColour = 34;      // DWMWA_BORDER_COLOR
constexpr std::int32_t kDoNotRound = 1;          // DWMWCP_DONOTROUND
constexpr std::int32_t kColourNone = -2;         // DWMWA_COLOR_NONE

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit Windows system functions use stdcall; a pointer type with another convention would
// unbalance the stack.
#define ORVANE_WINAPI __stdcall
#else
#define ORVANE_WINAPI
#endif
using SetWindowAttribute = long(ORVANE_WINAPI*)(void* window, std::uint32_t attribute, const void* value,
                                                std::uint32_t size);

}  // namespace

void apply_dwm_frame_attributes(quintptr native_window)
{
    // Counted before loading, so the total covers calls that fail too.
    ++g_requests;
    QLibrary dwm(QStringLiteral("dwmapi"));
    if (!dwm.load())
        return;
    // Results are ignored: a system that rejects an attribute keeps its default frame.
    if (auto set = reinterpret_cast<SetWindowAttribute>(dwm.resolve("DwmSetWindowAttribute"))) {
        void* window = reinterpret_cast<void*>(native_window);
        set(window, kCornerPreference, &kDoNotRound, sizeof(kDoNotRound));
        set(window, kBorderColour, &kColourNone, sizeof(kColourNone));
    }
    // The resolved pointer must not be used after this.
    dwm.unload();
}

int dwm_frame_attribute_requests()
{
    return g_requests;
}

}  // namespace orvane::ui
