/*
 * Takes over the installer's stock pages, moving, hiding and repainting their controls, and keeps
 * them in step with install progress. take_over_page checks and records a page, subclasses it and
 * runs the setup for its kind; from then on the subclass procedures paint it. handle_page_message
 * receives the progress messages, passes them to the shared ProgressState and refreshes the texts,
 * bar and buttons from the result. The UI state holds the current page, so the helpers that look
 * up page controls work only after take_over_page has recorded it. That record is cleared when the
 * page window is destroyed.
 */
#include "installer/plugin/pages.h"

#include "installer/core/geometry.h"
#include "installer/core/page_controls.h"
#include "installer/core/progress.h"
#include "installer/core/replies.h"
#include "installer/plugin/controls.h"
#include "installer/plugin/drawing.h"
#include "installer/plugin/installer_window.h"
#include "installer/plugin/owner_button.h"
#include "installer/plugin/ui_state.h"

#include <commctrl.h>

#include <cmath>

namespace orvane::installer {

namespace {

constexpr int kInstallDirVariable = 21;
constexpr int kFolderText = 1006;
constexpr int kProgressBar = 1004;
constexpr int kDetails = 1016;
constexpr int kShowDetails = 1027;
constexpr int kPathField = 1019;
constexpr int kBrowse = 1001;
constexpr wchar_t kBrowseText[] = L"浏览…";

// The control ids a page kind must contain before it is taken over. Unused slots are 0 and are
// skipped by the check.
struct Required {
    int kind;
    int ids[6];
};
constexpr Required kRequired[] = {
    {kLocationPage, {1006, 1020, 1019, 1001, 1023, 1024}},
    {kInstallingPage, {1004, 1006, 1027, 1016, 0, 0}},
    {kFinishedPage, {1004, 1006, 1027, 1016, 0, 0}},
    {kUninstallConfirmPage, {1006, 1029, 1000, 0, 0, 0}},
    {kUninstallingPage, {1004, 1006, 1027, 1016, 0, 0}},
};

// Yields null when no page is recorded, which the show, font and text helpers accept as nothing to
// do.
HWND page_item(int id)
{
    const HWND page = ui_state().page_dialog;
    return page ? GetDlgItem(page, id) : nullptr;
}

// SW_SHOWNA makes the control visible without activating it, so focus stays where it is.
void show(HWND control, bool visible)
{
    if (control)
        ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

// Skips the write when the text is the same, which avoids needless repaints on frequent progress
// updates. Only the first 255 characters are read back, so a longer text always counts as changed.
void set_text_if_changed(HWND control, const std::wstring& text)
{
    if (!control)
        return;
    wchar_t current[256] = {};
    GetWindowTextW(control, current, 256);
    if (text != current)
        SetWindowTextW(control, text.c_str());
}

void set_font(HWND control, FontRole role)
{
    if (control)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ui_state().fonts[role]), FALSE);
}

// wchar_t is 16 bits on Windows, so the stored title can be read as char16_t without conversion.
const char16_t* header_text()
{
    return reinterpret_cast<const char16_t*>(ui_state().header_title);
}

// Empties the buffer first, so a failed read leaves an empty title and not the previous page's. At
// most 159 characters are kept.
void read_header_title()
{
    InstallerUiState& s = ui_state();
    s.header_title[0] = 0;
    GetDlgItemTextW(s.installer, ids::kHeaderTitle, s.header_title, 160);
}

// Width of the browse button in design pixels.
int browse_width(HDC dc)
{
    // The 34 added units are the padding around the label: text measuring 42.3 gives 76.
    return static_cast<int>(std::lround(text_width(dc, kBrowseText, ui_state().fonts[kFontButton]) + 34));
}

// For use outside painting: borrows the page's device context just for the measurement and
// releases it again.
int browse_width()
{
    const HDC dc = GetDC(ui_state().page_dialog);
    const int width = browse_width(dc);
    ReleaseDC(ui_state().page_dialog, dc);
    return width;
}

// Reads the limits and position the control itself holds. A missing bar gives the default range.
BarRange stock_bar_range(HWND bar)
{
    BarRange range;
    if (!bar)
        return range;
    PBRANGE limits{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&limits));
    range.low = limits.iLow;
    range.high = limits.iHigh;
    range.position = static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    return range;
}

// The one source of the fraction for the percentage, the bar's fill and its painting, so the three
// agree.
double current_fraction()
{
    return progress_fraction(ui_state().progress, stock_bar_range(page_item(kProgressBar)));
}

// The percentage, the file counter and the bar's fill follow the counters.
void update_progress_texts()
{
    InstallerUiState& s = ui_state();
    const double fraction = current_fraction();
    set_text_if_changed(page_item(ids::kPercent), wide(percent_text(fraction)));
    set_text_if_changed(page_item(ids::kFileCount),
                        wide(file_count_text(s.progress.files_done, s.progress.file_total)));
    if (const HWND bar = page_item(kProgressBar)) {
        RECT client{};
        GetClientRect(bar, &client);
        // The fill is compared in whole pixels, so a file that does not move the edge by a pixel
        // causes no repaint. A stored value of -1 matches no real width and forces one.
        const int fill = fill_width(client.right, fraction);
        if (fill != s.bar_fill) {
            s.bar_fill = fill;
            InvalidateRect(bar, nullptr, FALSE);
        }
    }
}

// Only marks the areas as invalid; the painting happens later, when WM_PAINT is handled.
void repaint_page_and_window()
{
    InstallerUiState& s = ui_state();
    if (s.page_dialog)
        RedrawWindow(s.page_dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    RedrawWindow(s.installer, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// --- painting --------------------------------------------------------------

void paint_phone(DesignGraphics& dg, bool success, int kind)
{
    // Points are scaled first and then moved. The outline's middle, x = 45, lands at 45 *
    // 1.5066667 + 306.2 = 374, half of the page's 748 units.
    Gdiplus::Graphics& g = dg.g();
    Gdiplus::GraphicsState saved = g.Save();
    g.TranslateTransform(306.2f, 35.23f);
    g.ScaleTransform(1.5066667f, 1.5066667f);
    dg.stroke_round(4, 4, 82, 142, 18, colour::kInk, 1.6);
    dg.line(34, 15, 56, 15, colour::kInk, 1.2, true);
    dg.line(34, 135, 56, 135, colour::kInk, 1.2, true);
    if (success) {
        Gdiplus::Pen pen(plus_colour(colour::kInk), 2.6f);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
        pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
        const Gdiplus::PointF check[] = {{26, 72}, {38, 84}, {64, 56}};
        // Location and uninstall confirmation pages get a painted, empty track. The progress kinds
        // get none here, because take_over_progress puts the real bar control on the same spot.
        g.DrawLines(&pen, check, 3);
    } else if (kind == kLocationPage || kind == kUninstallConfirmPage) {
        dg.fill_round(15, 67, 60, 8, 4, colour::kTrack);
    }
    g.Restore(saved);
}

// Paints the whole client area, background included, since page_dialog_proc reports WM_ERASEBKGND
// as done. It serves both WM_PAINT and WM_PRINTCLIENT, so it must leave the device context as it
// found it where it changes the font or alignment.
void paint_page(HWND page, HDC dc)
{
    InstallerUiState& s = ui_state();
    RECT client{};
    GetClientRect(page, &client);
    FillRect(dc, &client, s.white_brush);
    const int kind = s.progress.page_kind;
    const bool success = is_success(kind, header_text());
    // The first test matters on pages without a path field: with no focused window both sides
    // would be null and compare equal.
    const bool path_focused = GetFocus() && GetFocus() == GetDlgItem(page, kPathField);
    const int browse = kind == kLocationPage ? browse_width(dc) : 0;
    {
        DesignGraphics dg(dc);
        paint_phone(dg, success, kind);
        if (kind == kLocationPage) {
            // The frame ends at 656 - browse and the browse button starts at 664 - browse, so the
            // gap stays 8 units whatever the label's width.
            dg.fill_round(84, 312, 572 - browse, 46, 9, colour::kWhite);
            dg.stroke_round(84, 312, 572 - browse, 46, 9, path_focused ? colour::kInk : colour::kLine, 1);
            Gdiplus::Pen pen(plus_colour(path_focused ? colour::kInk : colour::kCaption), 1.2f);
            pen.SetLineJoin(Gdiplus::LineJoinRound);
            // Seven points for a six-cornered outline: the last repeats the first to close it.
            const Gdiplus::PointF folder[] = {{97, 329}, {102, 329}, {105, 332}, {112, 332},
                                              {112, 342}, {97, 342},  {97, 329}};
            dg.g().DrawLines(&pen, folder, 7);
        }
    }
    if (kind == kInstallingPage) {
        const std::wstring status = wide(installing_status(s.progress));
        const HGDIOBJ previous = SelectObject(dc, s.fonts[kFontStatus]);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, gdi_colour(colour::kInk));
        // Baseline alignment puts this text on the same line as the percentage label, which is
        // positioned from the same 322.16.
        const UINT align = SetTextAlign(dc, TA_LEFT | TA_BASELINE);
        // The clip ends at 214 + 230 = 444, short of the percentage label at 454, so a long status
        // cannot run into it.
        const RECT clip = design_rect(214, 290, 230, 40);
        ExtTextOutW(dc, px(214), px(322.16), ETO_CLIPPED, &clip, status.c_str(), static_cast<UINT>(status.size()),
                    nullptr);
        SetTextAlign(dc, align);
        SelectObject(dc, previous);
    } else if (kind == kFinishedPage) {
        const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
        draw_text(dc, s.header_title, s.fonts[kFontResultTitle], colour::kInk, design_rect(84, 288, 580, 34),
                  centred);
        // The folder line appears only after a success and when take_over_page has stored a
        // folder; a path that is too long is cut with an ellipsis.
        if (success && s.install_folder[0]) {
            std::wstring line = L"已装到 ";
            line += s.install_folder;
            draw_text(dc, line, s.fonts[kFontSmall], colour::kSecondary, design_rect(84, 330, 580, 24),
                      centred | DT_END_ELLIPSIS);
        }
    }
}

void paint_bar(HWND bar, HDC dc)
{
    InstallerUiState& s = ui_state();
    RECT client{};
    GetClientRect(bar, &client);
    FillRect(dc, &client, s.white_brush);
    const double w = design_of(client.right);
    const double h = design_of(client.bottom);
    const double fraction = current_fraction();
    DesignGraphics dg(dc);
    dg.fill_round(0, 0, w, h, h / 2, colour::kTrack);
    // The corner radius shrinks with a narrow fill. At 2% of a 90.4-wide bar the fill is 1.808 and
    // its radius 0.904, where half the height would be about 6.
    const double fill = w * fraction;
    if (fill > 0)
        dg.fill_round(0, 0, fill, h, std::min(fill, h) / 2, colour::kInk);
}

// --- subclass procedures -------------------------------------------------------

LRESULT CALLBACK progress_bar_proc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
{
    // The page kind is read on every message, so the same bar can ignore the installer's updates
    // on one kind and follow them on another.
    const int kind = ui_state().progress.page_kind;
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
    case PBM_SETRANGE32: {
        // While installing, the bar shows the plug-in's own count only.
        if (kind == kInstallingPage || kind == kFinishedPage)
            return 0;
        // The control must handle the message first, because update_progress_texts reads the range
        // and position back from it. This path serves the uninstalling page.
        const LRESULT result = DefSubclassProc(bar, message, wparam, lparam);
        update_progress_texts();
        return result;
    }
    case WM_ERASEBKGND:
        // Claims the background is erased; paint_bar fills the whole area, so skipping the erase
        // avoids flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(bar, &ps);
        paint_bar(bar, dc);
        EndPaint(bar, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint_bar(bar, reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_NCDESTROY:
        RemoveWindowSubclass(bar, progress_bar_proc, ids::kProgressSubclass);
        break;
    default:
        break;
    }
    return DefSubclassProc(bar, message, wparam, lparam);
}

// The frame around the field is painted by the page, not by the edit control. A focus change
// therefore invalidates the parent, so that its colour follows.
LRESULT CALLBACK path_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS) {
        if (const HWND page = GetParent(edit))
            InvalidateRect(page, nullptr, FALSE);
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(edit, path_edit_proc, ids::kPathEditSubclass);
    }
    return DefSubclassProc(edit, message, wparam, lparam);
}

// Handles the page's painting, button drawing and control colours, and passes what it does not
// answer to the original dialog procedure.
LRESULT CALLBACK page_dialog_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
{
    InstallerUiState& s = ui_state();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(page, &ps);
        paint_page(page, dc);
        EndPaint(page, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint_page(page, reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_DRAWITEM:
        if (draw_owner_item(lparam))
            return TRUE;
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return control_colours(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam));
    case WM_LBUTTONDOWN:
        if (s.progress.page_kind == kLocationPage) {
            // The casts to short keep the sign of the mouse coordinates.
            const double x = design_of(static_cast<short>(LOWORD(lparam)));
            const double y = design_of(static_cast<short>(HIWORD(lparam)));
            // The painted frame is larger than the edit control inside it. A click on the folder
            // icon, say at (100, 335), lands on the page and is turned into focus for the field.
            if (x >= 84 && x <= 562 && y >= 312 && y <= 358) {
                if (const HWND path = GetDlgItem(page, kPathField))
                    SetFocus(path);
                return 0;
            }
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(page, page_dialog_proc, ids::kPageSubclass);
        // Clears the record only if it still names this page, so the late destruction of an old
        // page does not wipe out a newer one.
        if (s.page_dialog == page) {
            s.page_dialog = nullptr;
            s.bar_fill = -1;
        }
        break;
    default:
        break;
    }
    return DefSubclassProc(page, message, wparam, lparam);
}

// --- per kind ----------------------------------------------------------------

const char16_t* take_over_location()
{
    // Returns null on success or the error text that take_over_page passes on.
    InstallerUiState& s = ui_state();
    const HWND page = s.page_dialog;
    SetDlgItemTextW(s.installer, ids::kNext, L"安装");
    SetDlgItemTextW(s.installer, ids::kCancel, L"取消");
    for (int id : {1020, 1006, 1023, 1024})
        show(GetDlgItem(page, id), false);
    const HWND path = GetDlgItem(page, kPathField);
    // The stock borders go because paint_page draws a rounded frame. The changed styles take
    // effect only through SWP_FRAMECHANGED in the SetWindowPos call below.
    SetWindowLongPtrW(path, GWL_STYLE, GetWindowLongPtrW(path, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowLongPtrW(path, GWL_EXSTYLE,
                      GetWindowLongPtrW(path, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    set_font(path, kFontBody);
    // With b = 76 the edit spans 120 to 566, inside a frame ending at 580, and the button spans
    // 588 to 664.
    const int b = browse_width();
    SetWindowPos(path, nullptr, px(120), px(323), px(522 - b), px(24),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    const HWND browse = GetDlgItem(page, kBrowse);
    place(browse, 664 - b, 312, b, 46);
    SetWindowTextW(browse, kBrowseText);
    if (!restyle_button(browse) || !SetWindowSubclass(path, path_edit_proc, ids::kPathEditSubclass, 0))
        return u"error: 无法设置安装路径控件";
    return nullptr;
}

// Reuses a label with the same id, so a repeated takeover of one page creates no duplicates. A new
// label is 1 by 1 pixel until the caller places it, and it is destroyed along with the page that
// is its parent.
HWND make_label(int id, bool visible)
{
    if (const HWND existing = page_item(id))
        return existing;
    DWORD style = WS_CHILD | SS_NOPREFIX;
    if (id == ids::kPercent)
        style |= SS_RIGHT;
    if (visible)
        style |= WS_VISIBLE;
    return CreateWindowExW(0, L"STATIC", L"", style, 0, 0, 1, 1, ui_state().page_dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), plugin_module(), nullptr);
}

// Shared by the installing, finished and uninstalling pages. Returns null on success or an error
// text when a label or the bar's subclass cannot be set up.
const char16_t* take_over_progress(int kind)
{
    InstallerUiState& s = ui_state();
    const HWND page = s.page_dialog;
    const HWND bar = GetDlgItem(page, kProgressBar);
    // Matches the track in paint_phone: x = 15 * 1.5066667 + 306.2 = 328.8, and the width of 60
    // becomes 90.4.
    place(bar, 328.8, 136.18, 90.4, 12.05);
    const HWND status = GetDlgItem(page, kFolderText);
    set_font(status, kFontBody);
    if (kind == kFinishedPage)
        place(status, 84, 338, 580, 36);
    else
        place(status, 214, 294, 230, 36);
    show(GetDlgItem(page, kDetails), false);
    show(GetDlgItem(page, kShowDetails), false);

    const HWND percent = make_label(ids::kPercent, true);
    if (!percent)
        return u"error: 无法创建实际安装百分比";
    set_font(percent, kFontPercent);
    // The ascent is the distance from the label's top to its baseline, in device pixels. A
    // baseline at pixel 322 and an ascent of 30 give a top of 292.
    TEXTMETRICW metrics{};
    const HDC dc = GetDC(page);
    const HGDIOBJ previous = SelectObject(dc, s.fonts[kFontPercent]);
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(page, dc);
    // The percentage's baseline sits on the status line's.
    SetWindowPos(percent, nullptr, px(454), px(322.16) - metrics.tmAscent, px(80), px(40),
                 SWP_NOZORDER | SWP_NOACTIVATE);

    if (!SetWindowSubclass(bar, progress_bar_proc, ids::kProgressSubclass, 0))
        return u"error: 无法设置真实安装进度";
    const HWND count = make_label(ids::kFileCount, false);
    if (!count)
        return u"error: 无法创建真实文件计数";
    set_font(count, kFontSmall);
    place(count, 214, 344.74, 320, 20);
    set_text_if_changed(count, wide(file_count_text(s.progress.files_done, s.progress.file_total)));
    // The other kinds keep the text the installer gave the control.
    if (kind == kInstallingPage)
        SetWindowTextW(status, wide(installing_status(s.progress)).c_str());
    // Forgets the fill of an earlier bar, so the next line repaints this one. update_page_controls
    // then decides what is visible, including the count label, which was created hidden.
    s.bar_fill = -1;
    update_progress_texts();
    update_page_controls();
    return nullptr;
}

// Keeps the stock controls and only restyles and stacks them: the rows end at 314 and 343, leaving
// 5 units before the next ones at 319 and 348. It has no failure result, since take_over_page has
// already checked the ids.
void take_over_uninstall_confirm()
{
    const HWND page = ui_state().page_dialog;
    const struct {
        int id;
        double y, h;
    } rows[] = {{1006, 282, 32}, {1029, 319, 24}, {1000, 348, 32}};
    for (const auto& row : rows) {
        const HWND control = GetDlgItem(page, row.id);
        set_font(control, kFontBody);
        place(control, 84, row.y, 580, row.h);
    }
}

}  // namespace

// Judges by the stored title, so the answer is only as recent as the last read_header_title.
bool on_success_page()
{
    return is_success(ui_state().progress.page_kind, header_text());
}

// Sets the text colour by control id and returns the shared white brush, which remains owned by
// the UI state. The status line counts as such only when it is a child of the current page.
LRESULT control_colours(HWND control, HDC dc)
{
    InstallerUiState& s = ui_state();
    const int id = GetDlgCtrlID(control);
    const int kind = s.progress.page_kind;
    unsigned ink = colour::kSecondary;
    if (id == ids::kFileCount)
        ink = colour::kTertiary;
    else if (id == kPathField || id == ids::kPercent)
        ink = colour::kInk;
    else if (id == kFolderText && GetParent(control) == s.page_dialog
             && (kind == kInstallingPage || kind == kUninstallingPage))
        ink = colour::kInk;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, gdi_colour(ink));
    return reinterpret_cast<LRESULT>(s.white_brush);
}

void update_page_controls()
{
    InstallerUiState& s = ui_state();
    const int kind = s.progress.page_kind;
    // The location and confirmation pages are set up once and have nothing here that follows
    // progress.
    if (kind != kInstallingPage && kind != kFinishedPage && kind != kUninstallingPage)
        return;
    const bool success = on_success_page();
    const PageControls c = page_controls(kind, success, s.progress.finalizing, s.collapsed);
    show(page_item(kProgressBar), c.progress_visible);
    show(page_item(ids::kPercent), c.progress_visible);
    show(page_item(kFolderText), c.status_visible);
    show(page_item(ids::kFileCount), c.file_count_visible);
    const HWND next = GetDlgItem(s.installer, ids::kNext);
    show(next, c.next_visible);
    // A launch button has to be enabled explicitly, as the installer may have left Next disabled.
    if (c.next_launches && next) {
        set_text_if_changed(next, wide(kLaunchText));
        EnableWindow(next, TRUE);
    }
    show(GetDlgItem(s.installer, ids::kCancel), c.cancel_visible);
    if (s.page_cancel) {
        set_text_if_changed(s.page_cancel, wide(c.page_cancel_text));
        EnableWindow(s.page_cancel, c.page_cancel_enabled);
        place(s.page_cancel, c.page_cancel_x, kPageButtonsY, kPageButtonWidth, kPageButtonHeight);
        show(s.page_cancel, c.page_cancel_visible);
    }
    if (s.close_button)
        EnableWindow(s.close_button, c.close_enabled);
}

// Returns "ok" or an "error: " text. The required controls are checked before anything is
// recorded, so a missing one leaves the previous state untouched.
const char16_t* take_over_page(int kind, HWND page, const wchar_t* variables, int string_size)
{
    InstallerUiState& s = ui_state();
    // 2. The stock controls the kind needs.
    for (const Required& r : kRequired) {
        if (r.kind != kind)
            continue;
        for (int id : r.ids) {
            if (id && !GetDlgItem(page, id))
                return u"error: 安装页面真实控件缺失";
        }
    }
    // 3. Record the page, the install folder and the header title.
    s.page_dialog = page;
    s.progress.page_kind = kind;
    // The variables lie in one block, each string_size characters long: with a size of 1024 the
    // folder starts at character 21 * 1024 = 21504. The copy keeps at most 1023 characters, and
    // without variables the earlier folder stays.
    if (variables && string_size > 0)
        lstrcpynW(s.install_folder, variables + static_cast<size_t>(kInstallDirVariable) * string_size, 1024);
    read_header_title();

    // 4. The page dialog under the plug-in, in the body of the window.
    if (!SetWindowSubclass(page, page_dialog_proc, ids::kPageSubclass, 0))
        return u"error: 无法设置安装页面";
    // Keeps the page's full background fill from painting over its child controls.
    SetWindowLongPtrW(page, GWL_STYLE, GetWindowLongPtrW(page, GWL_STYLE) | WS_CLIPCHILDREN);
    // Rounding up and adding one pixel keeps the page below the edge at 78.77: a scale of 96 gives
    // 80, and 144 gives 119 + 1 = 120.
    const int top = static_cast<int>(std::ceil(78.77 * s.scale / 96.0)) + 1;
    SetWindowPos(page, nullptr, px(26), top, px(748), px(380), SWP_NOZORDER | SWP_NOACTIVATE);
    hide_stock_header(s.installer);

    // 5. Per kind.
    const char16_t* failure = nullptr;
    if (kind == kLocationPage)
        failure = take_over_location();
    else if (kind == kUninstallConfirmPage)
        take_over_uninstall_confirm();
    else
        failure = take_over_progress(kind);
    if (failure)
        return failure;

    // 6. to 9.
    const HWND cancel = GetDlgItem(s.installer, ids::kCancel);
    // Sets the starting state from Cancel as it is now; later changes arrive through WM_ENABLE in
    // the button's subclass.
    if (s.close_button)
        EnableWindow(s.close_button,
                     close_follows_cancel(kind, s.progress.finalizing, cancel && IsWindowEnabled(cancel)));
    // A page that opens while the window is collapsed must not appear over the title strip.
    if (s.collapsed)
        ShowWindow(page, SW_HIDE);
    // Posted rather than sent, so the title is read again and the controls updated once the
    // message loop runs, after this call has returned.
    if (kind == kFinishedPage && !PostMessageW(s.installer, kRefreshFinishedMessage, 0, 0))
        return u"error: 无法更新安装结果界面";
    repaint_page_and_window();
    return u"ok";
}

// True means the message was one of the plug-in's own and *reply is set; false leaves *reply
// untouched for the caller's default handling.
bool handle_page_message(UINT message, LRESULT* reply)
{
    InstallerUiState& s = ui_state();
    switch (message) {
    case kRefreshFinishedMessage:
        // Must come before update_page_controls, which decides between success and failure from
        // this title.
        read_header_title();
        show(GetDlgItem(s.installer, ids::kBack), false);
        update_page_controls();
        repaint_page_and_window();
        *reply = 0;
        return true;
    case kFileDoneMessage: {
        // Without a page the file is not counted, and the sender gets the error reply.
        if (!s.page_dialog) {
            *reply = kReplyError;
            return true;
        }
        const ProgressState::Counted counted = s.progress.file_done();
        if (counted.counted) {
            // The first file changes the status. The page is invalidated as well, because
            // paint_page draws that line itself and does not react to the control's text.
            if (counted.first_file) {
                SetWindowTextW(page_item(kFolderText), wide(kStatusInstalling));
                InvalidateRect(s.page_dialog, nullptr, FALSE);
            }
            update_progress_texts();
        }
        *reply = counted.reply;
        return true;
    }
    case kCheckpointMessage:
        *reply = s.progress.checkpoint();
        return true;
    case kCommitMessage: {
        if (!s.page_dialog) {
            *reply = kReplyError;
            return true;
        }
        const ProgressState::Committed committed = s.progress.commit();
        // Both ways to cancel are disabled as soon as finalizing begins, and only on that
        // transition, not on a repeated commit.
        if (committed.entered_finalizing) {
            if (s.page_cancel)
                EnableWindow(s.page_cancel, FALSE);
            if (s.close_button)
                EnableWindow(s.close_button, FALSE);
            SetWindowTextW(page_item(kFolderText), wide(kStatusFinalizing));
            InvalidateRect(s.page_dialog, nullptr, FALSE);
        }
        *reply = committed.reply;
        return true;
    }
    case kFinalizeMessage:
        *reply = s.page_dialog ? s.progress.finalize() : kReplyError;
        // The texts and bar are refreshed only when finalizing was accepted; other replies leave
        // the display as it was.
        if (*reply == kReplyContinue)
            update_progress_texts();
        return true;
    default:
        return false;
    }
}

}  // namespace orvane::installer
