/*
 * Asks whether to quit by covering the installer window with a popup of the same size that shows a
 * dimmed picture of it and two buttons. show_quit_confirmation takes the picture into ui_state(),
 * creates the popup and pumps messages until quit_window_proc stores an answer in quit_result. The
 * window procedure does no teardown itself: the loop sees the answer, then enables the installer
 * again, destroys the popup, unregisters its class and frees the picture. The shared state has no
 * lock, so this must run on the thread that owns the installer window.
 */
#include "installer/plugin/quit_confirmation.h"

#include "installer/core/geometry.h"
#include "installer/core/messages.h"
#include "installer/core/progress.h"
#include "installer/plugin/drawing.h"
#include "installer/plugin/installer_window.h"
#include "installer/plugin/owner_button.h"
#include "installer/plugin/ui_state.h"

namespace orvane::installer {

namespace {

// These equal IDOK and IDCANCEL, so Escape, which IsDialogMessageW turns into IDCANCEL, means
// stay.
constexpr int kLeaveId = 1;
constexpr int kStayId = 2;

void paint_quit_window(HWND window, HDC dc)
{
    InstallerUiState& s = ui_state();
    RECT client{};
    GetClientRect(window, &client);
    if (s.snapshot_dc)
        BitBlt(dc, 0, 0, client.right, client.bottom, s.snapshot_dc, 0, 0, SRCCOPY);
    else
        FillRect(dc, &client, s.white_brush);
    {
        // This block ends the GDI+ drawing before draw_text uses the same DC.
        DesignGraphics dg(dc);
        Gdiplus::SolidBrush veil(plus_colour(colour::kInk, 0x52));
        dg.g().FillRectangle(&veil, 0.0f, 0.0f, static_cast<float>(kDesignWidth),
                             static_cast<float>(s.collapsed ? kCollapsedHeight : kDesignHeight));
        dg.fill_round(240, 179.135, 320, 182, 14, colour::kWhite);
        dg.stroke_round(240, 179.135, 320, 182, 14, 0xdcdcdc, 1);
    }
    const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    draw_text(dc, wide(text::kQuitQuestion), s.fonts[kFontDialogTitle], colour::kInk,
              design_rect(254, 201.135, 292, 28), centred);
    const char16_t* sub = s.progress.page_kind == kInstallingPage ? text::kQuitSubInstalling : text::kQuitSubOther;
    draw_text(dc, wide(sub), s.fonts[kFontBody], colour::kTertiary, design_rect(254, 239.135, 292, 24), centred);
}

LRESULT CALLBACK quit_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    InstallerUiState& s = ui_state();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        paint_quit_window(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // paint_quit_window covers the whole client area, so erasing first would only flicker.
        return 1;
    case WM_DRAWITEM:
        if (draw_owner_item(lparam))
            return TRUE;
        break;
    case WM_CTLCOLORBTN:
        // The brush stays owned by the UI state; white matches the card under the buttons.
        return reinterpret_cast<LRESULT>(s.white_brush);
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        // Enter arrives without a sender: it means the focused button, never
        // "quit" by default.
        if (lparam == 0 && id == IDOK) {
            const HWND focus = GetFocus();
            id = (focus && GetParent(focus) == window) ? GetDlgCtrlID(focus) : kStayId;
        }
        // Every id other than kLeaveId counts as stay.
        s.quit_result = id == kLeaveId ? 1 : 2;
        return 0;
    }
    case WM_CLOSE:
        // Not passed on to DefWindowProcW, which would destroy the window before the loop has its
        // answer.
        s.quit_result = 2;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// On failure the handles made so far stay in the UI state; the caller must call release_snapshot.
bool take_snapshot(HWND installer, int width, int height)
{
    InstallerUiState& s = ui_state();
    const HDC window_dc = GetDC(installer);
    if (!window_dc)
        return false;
    s.snapshot_dc = CreateCompatibleDC(window_dc);
    s.snapshot_bitmap = CreateCompatibleBitmap(window_dc, width, height);
    ReleaseDC(installer, window_dc);
    if (!s.snapshot_dc || !s.snapshot_bitmap)
        return false;
    s.snapshot_previous = SelectObject(s.snapshot_dc, s.snapshot_bitmap);
    // WM_PRINT is sent, so the picture, child controls included, is complete on return.
    SendMessageW(installer, WM_PRINT, reinterpret_cast<WPARAM>(s.snapshot_dc),
                 PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
    return true;
}

void release_snapshot()
{
    InstallerUiState& s = ui_state();
    if (s.snapshot_dc) {
        // A bitmap still selected into a DC cannot be deleted, so the earlier object goes back
        // first.
        SelectObject(s.snapshot_dc, s.snapshot_previous);
        DeleteDC(s.snapshot_dc);
    }
    if (s.snapshot_bitmap)
        DeleteObject(s.snapshot_bitmap);
    s.snapshot_dc = nullptr;
    s.snapshot_bitmap = nullptr;
    s.snapshot_previous = nullptr;
}

HWND make_quit_button(HWND parent, int id, const char16_t* label, double x)
{
    const HWND button = CreateWindowExW(0, L"BUTTON", wide(label), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                                        px(x), px(301.135), px(130), px(38), parent,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), plugin_module(), nullptr);
    // A button that could not be restyled is left to its parent, which destroys it along with
    // itself.
    if (button && !restyle_button(button))
        return nullptr;
    return button;
}

}  // namespace

int show_quit_confirmation()
{
    InstallerUiState& s = ui_state();
    // The loop below also dispatches the installer's messages, so a second request can arrive
    // while the first is open.
    if (s.progress.quit_dialog_open)
        return 2;
    const HWND installer = s.installer;
    if (!installer || !IsWindow(installer))
        return 3;
    // The card reaches down to 361.135 design units, so the window is expanded before it is
    // measured and copied.
    if (s.collapsed)
        set_collapsed(false);

    RECT frame{};
    GetWindowRect(installer, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    if (!take_snapshot(installer, width, height)) {
        release_snapshot();
        return 3;
    }

    const HINSTANCE module = plugin_module();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = quit_window_proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = wide(text::kQuitWindowClass);
    // A class that is already registered is good enough to go on with.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        release_snapshot();
        return 3;
    }
    // Created hidden, so that buttons and region are in place before it shows; being owned keeps
    // it above the installer.
    const HWND quit = CreateWindowExW(WS_EX_TOOLWINDOW, wide(text::kQuitWindowClass), wide(text::kQuitTitle),
                                      WS_POPUP | WS_CLIPCHILDREN, frame.left, frame.top, width, height, installer,
                                      nullptr, module, nullptr);
    HWND stay = nullptr;
    HWND leave = nullptr;
    if (quit) {
        // The buttons span 266 to 396 and 404 to 534, centred on 400 like the card (240 + 320 /
        // 2).
        stay = make_quit_button(quit, kStayId, text::kQuitStay, 266);
        leave = make_quit_button(quit, kLeaveId, text::kQuitLeave, 404);
    }
    if (!quit || !stay || !leave) {
        if (quit)
            DestroyWindow(quit);
        UnregisterClassW(wide(text::kQuitWindowClass), module);
        release_snapshot();
        return 3;
    }
    // The region leaves out its right and bottom edges, hence the + 1. Once SetWindowRgn succeeds,
    // the system owns the region; without one the corners just stay square.
    if (const HRGN region = CreateRoundRectRgn(0, 0, width + 1, height + 1, 28, 28)) {
        if (!SetWindowRgn(quit, region, FALSE))
            DeleteObject(region);
    }

    // An answer left from an earlier run would end the loop at once.
    s.quit_result = 0;
    s.progress.quit_dialog_open = true;
    EnableWindow(installer, FALSE);
    ShowWindow(quit, SW_SHOW);
    SetFocus(stay);
    // The modal loop: dialog keys, everything else dispatched, including
    // the progress messages other threads send to the installer window.
    bool quit_posted = false;
    int quit_code = 0;
    MSG msg;
    while (ui_state().quit_result == 0 && IsWindow(quit) && !quit_posted) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // MWMO_INPUTAVAILABLE also wakes for input that is already queued, which a plain wait
            // could sleep through.
            MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            continue;
        }
        if (msg.message == WM_QUIT) {
            quit_posted = true;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        if (!IsDialogMessageW(quit, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The loop took WM_QUIT off the queue; posting it again lets the outer message loop end too.
    if (quit_posted)
        PostQuitMessage(quit_code);
    // The installer window may have gone while the loop ran.
    InstallerUiState& after = ui_state();
    const int result = after.quit_result;
    // If the record was reset or now serves another window, its flags are left alone.
    if (after.installer == installer) {
        after.progress.quit_dialog_open = false;
        after.quit_result = 0;
    }
    if (IsWindow(installer)) {
        // Enabled before the popup goes, or Windows would activate some other window instead.
        EnableWindow(installer, TRUE);
        SetForegroundWindow(installer);
    }
    if (IsWindow(quit))
        DestroyWindow(quit);
    // The class points into this DLL: never leave it behind for a later load.
    UnregisterClassW(wide(text::kQuitWindowClass), module);
    release_snapshot();
    // No answer, as when the popup was destroyed or WM_QUIT came first, leaves 0 and is reported
    // as 3.
    return result == 1 || result == 2 ? result : 3;
}

}  // namespace orvane::installer
