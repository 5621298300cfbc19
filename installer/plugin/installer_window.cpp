/*
 * Turns the stock NSIS installer window into a frameless, custom-drawn one and handles its
 * messages from then on. init_installer_window loads fonts, computes the scale and creates the
 * drawing resources, then installs installer_window_proc as a subclass, which paints the window
 * and routes clicks, closing and progress messages. What it does not handle goes on to the stock
 * procedure, which still drives the pages. The state is shared through ui_state(): painting,
 * collapsing and closing read the page kind and progress flags there. The resources are released
 * when the window is destroyed, or at once if an early setup step fails.
 */
#include "installer/plugin/installer_window.h"

#include "installer/core/geometry.h"
#include "installer/core/messages.h"
#include "installer/core/page_controls.h"
#include "installer/plugin/controls.h"
#include "installer/plugin/drawing.h"
#include "installer/plugin/owner_button.h"
#include "installer/plugin/pages.h"
#include "installer/plugin/quit_confirmation.h"
#include "installer/plugin/ui_state.h"

#include <commctrl.h>

#include <memory>

namespace orvane::installer {

namespace {

// 32 MiB. The size is checked against this before it is narrowed to a DWORD.
constexpr DWORD kMaxFontBytes = 0x2000000;

// Loads a whole font file into memory and registers it for this process. A missing, empty,
// oversized or partly read file gives null, as does a failed allocation, and the file handle is
// closed on each path after a successful open.
HANDLE register_font_file(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE resource = nullptr;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 1 && size.QuadPart <= kMaxFontBytes) {
        const DWORD bytes = static_cast<DWORD>(size.QuadPart);
        std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[bytes]);
        DWORD read = 0;
        if (data && ReadFile(file, data.get(), bytes, &read, nullptr) && read == bytes) {
            DWORD count = 0;
            // The system keeps its own copy of the font data.
            resource = AddFontMemResourceEx(data.get(), bytes, nullptr, &count);
        }
    }
    CloseHandle(file);
    return resource;
}

// Needs the scale for the height and the registered font files for the face. GDI substitutes
// another face when it cannot find the name, so a non-null result does not prove that the wanted
// one is in use.
HFONT make_font(double size, int weight)
{
    return CreateFontW(font_height(size, ui_state().scale), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       L"Orvane UI");
}

bool make_fonts()
{
    struct Spec {
        FontRole role;
        double size;
        int weight;
    };
    const Spec specs[] = {
        {kFontBody, 13, FW_NORMAL},         {kFontSmall, 12, FW_NORMAL},
        {kFontPercent, 26, FW_SEMIBOLD},    {kFontBrand, 12.5, FW_SEMIBOLD},
        {kFontResultTitle, 20, FW_SEMIBOLD}, {kFontDialogTitle, 15, FW_SEMIBOLD},
        {kFontButton, 12.5, FW_NORMAL},     {kFontPrimaryButton, 12.5, FW_SEMIBOLD},
        {kFontStatus, 13.5, FW_SEMIBOLD},   {kFontStepNumber, 11.5, FW_SEMIBOLD},
        {kFontCaption, 11.5, FW_NORMAL},
    };
    bool all = true;
    for (const Spec& spec : specs) {
        // The font is created before the running result is tested, so one failure does not stop
        // the rest and each role's slot gets written.
        ui_state().fonts[spec.role] = make_font(spec.size, spec.weight);
        all = all && ui_state().fonts[spec.role];
    }
    return all;
}

LRESULT CALLBACK installer_window_proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// Creates a child button of the installer window from design coordinates; the scale must be set by
// then. The id reaches the window procedure in WM_COMMAND.
HWND create_own_button(int id, const char16_t* text, bool visible, double x, double y, double w, double h)
{
    DWORD style = WS_CHILD | BS_OWNERDRAW;
    if (visible)
        style |= WS_VISIBLE;
    if (id == ids::kPageCancel)
        style |= WS_TABSTOP;
    const HWND button = CreateWindowExW(0, L"BUTTON", wide(text), style, px(x), px(y), px(w), px(h),
                                        ui_state().installer, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        plugin_module(), nullptr);
    if (!button)
        return nullptr;
    // A button that cannot be restyled is destroyed, so the caller has a single failure to test
    // for: null.
    if (!restyle_button(button)) {
        DestroyWindow(button);
        return nullptr;
    }
    return button;
}

// --- painting -------------------------------------------------------------

void paint_window_chrome(HDC dc)
{
    InstallerUiState& s = ui_state();
    RECT client{};
    GetClientRect(s.installer, &client);
    // WM_ERASEBKGND reports the background as done without painting it, so this fill has to cover
    // the whole client area.
    FillRect(dc, &client, s.white_brush);

    const int kind = s.progress.page_kind;
    const bool success = on_success_page();
    // The second argument is true for a finished page that did not end in success.
    const Steps steps = steps_for(kind, kind == kFinishedPage && !success);
    std::array<double, 3> label_widths{};
    for (int i = 0; i < 3; ++i) {
        // Each label is measured in the font it is later drawn in. The current step is semibold
        // and wider, and the positions of the steps depend on these widths.
        const HFONT font = s.fonts[i + 1 == steps.current ? kFontBrand : kFontButton];
        label_widths[i] = text_width(dc, wide(steps.labels[i]), font);
    }
    const auto lefts = step_lefts(label_widths);

    {
        // The block ends the GDI+ object before plain GDI draws on the same device context below;
        // mixing the two while it is alive can put output in the wrong order.
        DesignGraphics dg(dc);
        const double body_height = s.collapsed ? 38.5 : 538.77;
        Gdiplus::GraphicsPath body;
        // The inset is half the 1.5 outline, so the stroke stays inside the window: 0.75 + 798.5 +
        // 0.75 puts its right edge at 800.
        round_rect_path(body, 0.75, 0.75, 798.5, body_height, 14);
        Gdiplus::SolidBrush white(plus_colour(colour::kWhite));
        dg.g().FillPath(&white, &body);
        // The strip follows the body's rounded top corners.
        dg.g().SetClip(&body);
        Gdiplus::SolidBrush strip(plus_colour(colour::kStrip));
        dg.g().FillRectangle(&strip, 1.0f, 1.0f, 798.0f, 39.0f);
        // The outline straddles the path, so a clip left in place would cut off its outer half.
        dg.g().ResetClip();
        Gdiplus::Pen outline(plus_colour(colour::kBorder), 1.5f);
        dg.g().DrawPath(&outline, &body);
        dg.line(1, 40, 799, 40, colour::kLine, 1);

        if (!s.collapsed) {
            for (int i = 0; i < 3; ++i) {
                const double x = lefts[i];
                const int step = i + 1;
                if (step == steps.current) {
                    dg.fill_circle(x, 58.77, 20, colour::kInk);
                } else if (step < steps.current) {
                    dg.fill_circle(x, 58.77, 20, colour::kWhite);
                    // The ring's outer edge matches the filled circle of 20: 18.6 plus half the
                    // 1.4 stroke on either side.
                    dg.stroke_circle(x + 0.7, 59.47, 18.6, colour::kInk, 1.4);
                    Gdiplus::Pen pen(plus_colour(colour::kInk), 1.375f);
                    pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
                    pen.SetLineJoin(Gdiplus::LineJoinRound);
                    const Gdiplus::PointF check[] = {{static_cast<float>(x + 6.7917), 68.9992f},
                                                     {static_cast<float>(x + 8.8542), 71.0617f},
                                                     {static_cast<float>(x + 13.2083), 66.7075f}};
                    dg.g().DrawLines(&pen, check, 3);
                } else {
                    dg.fill_circle(x, 58.77, 20, colour::kTrack);
                }
                if (i < 2) {
                    // The connector keeps 12 units clear of the step before and the step after it.
                    // Labels too wide to leave room for it get no line. Its height, 68.77, is the
                    // middle of the circles: 58.77 + 10.
                    const double from = x + step_width(label_widths[i]) + 12;
                    const double to = lefts[i + 1] - 12;
                    if (to > from)
                        dg.line(from, 68.77, to, 68.77, colour::kLine, 1);
                }
            }
        }
    }

    if (s.icon)
        DrawIconEx(dc, px(14), px(12), s.icon, px(17), px(17), 0, nullptr, DI_NORMAL);

    const UINT band = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    draw_text(dc, wide(text::kProduct), s.fonts[kFontBrand], colour::kInk, design_rect(40, 10, 90, 20), band);
    const double name_width = text_width(dc, wide(text::kProduct), s.fonts[kFontBrand]);
    const char16_t* caption = kind < 4 ? text::kSetupCaption : text::kUninstallCaption;
    // The name starts at 40, so name_width + 48 leaves a gap of 8: a name 50 wide puts the caption
    // at 98.
    draw_text(dc, wide(caption), s.fonts[kFontCaption], colour::kCaption, design_rect(name_width + 48, 10, 160, 20),
              band);
    // Collapsed, the window shows just the title strip, so the steps and the footer are skipped.
    if (s.collapsed)
        return;

    for (int i = 0; i < 3; ++i) {
        const double x = lefts[i];
        const int step = i + 1;
        const bool current = step == steps.current;
        // Steps already passed carry the check mark drawn above instead of a number.
        if (step >= steps.current) {
            const wchar_t number[2] = {static_cast<wchar_t>(L'0' + step), 0};
            draw_text(dc, number, s.fonts[kFontStepNumber], current ? colour::kWhite : colour::kSecondary,
                      design_rect(x, 58.77, 20, 20), DT_CENTER | band);
        }
        // 27 is the circle's 20 plus a gap of 7. The 8 added to the measured width gives rounding
        // some room before the last character is clipped.
        draw_text(dc, wide(steps.labels[i]), s.fonts[current ? kFontBrand : kFontButton],
                  current ? colour::kInk : colour::kTertiary, design_rect(x + 27, 57.77, label_widths[i] + 8, 22),
                  band);
    }

    std::wstring footer = wide(kind < 4 ? u"Tarvossa 安装程序 " : u"Tarvossa 卸载程序 ");
    draw_text(dc, footer, s.fonts[kFontSmall], colour::kTertiary, design_rect(26.77, 487, 480, 22), band);
    // The version starts right where the footer text ends; the trailing space in the footer string
    // is what separates them.
    const double footer_width = text_width(dc, footer, s.fonts[kFontSmall]);
    std::wstring version = L"v";
    version += s.version;
    draw_text(dc, version, s.fonts[kFontSmall], colour::kVersion, design_rect(26.77 + footer_width, 487, 200, 22),
              band);
}

LRESULT hit_test(HWND window, LPARAM lparam)
{
    // Screen coordinates are signed, since a monitor may lie left of or above the primary one.
    // Without the cast to short, 0xFFF6 would read as 65526 instead of -10.
    POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    ScreenToClient(window, &p);
    switch (hit_zone(design_of(p.x), design_of(p.y))) {
    case HitZone::Client:
        return HTCLIENT;
    case HitZone::Caption:
        return HTCAPTION;
    case HitZone::Elsewhere:
        break;
    }
    // A negative value tells the window procedure to leave the decision to the stock one. Caption
    // zones return HTCAPTION, which lets the user drag a window that has no frame.
    return -1;
}

// RDW_UPDATENOW paints the window and its children before the call returns, so the new state is on
// screen at once.
void repaint_all()
{
    InstallerUiState& s = ui_state();
    RedrawWindow(s.installer, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// An id the window does not have is ignored. SW_SHOWNA shows the control without activating it.
void show_item(HWND parent, int id, bool visible)
{
    if (const HWND control = GetDlgItem(parent, id))
        ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

// Cases that return are final; those that break fall through to DefSubclassProc and so to the
// stock behaviour.
LRESULT CALLBACK installer_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                       DWORD_PTR)
{
    InstallerUiState& s = ui_state();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        paint_window_chrome(dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint_window_chrome(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        // Claims the background is erased, which avoids a flicker between erasing and painting.
        return 1;
    case WM_DRAWITEM:
        if (draw_owner_item(lparam))
            return TRUE;
        break;
    case WM_CLOSE:
        run_close_action();
        return 0;
    case WM_NCHITTEST: {
        const LRESULT hit = hit_test(window, lparam);
        if (hit >= 0)
            return hit;
        break;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id == ids::kCollapse) {
            set_collapsed(!s.collapsed);
            return 0;
        }
        // The stock Cancel is caught on the installing page alone. Elsewhere it must pass through,
        // because run_close_action itself sends kCancel to this window and relies on the stock
        // handler to act on it.
        if (id == ids::kClose || id == ids::kPageCancel
            || (id == ids::kCancel && s.progress.page_kind == kInstallingPage)) {
            run_close_action();
            return 0;
        }
        if (id == ids::kNext) {
            // The page is hidden while collapsed, so Next does nothing then, unless the close path
            // sent it.
            if (s.collapsed && !s.progress.finish_by_close)
                return 0;
            // The stock handler leaves the page after this break, so the choice has to be stored
            // first; FinishAction reports it to the script later.
            if (on_success_page()) {
                // Leaving the finish page: "启动" launches, the close path does not.
                s.progress.launch_chosen = !s.progress.finish_by_close;
                // The flag counts for one click, so it is cleared once read.
                s.progress.finish_by_close = false;
            }
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return control_colours(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam));
    case kRefreshFinishedMessage:
    case kFileDoneMessage:
    case kCheckpointMessage:
    case kCommitMessage:
    case kFinalizeMessage: {
        // The progress exports send these messages and block on them; the reply set here becomes
        // their SendMessageW result.
        LRESULT reply = 0;
        if (handle_page_message(message, &reply))
            return reply;
        break;
    }
    case WM_NCDESTROY: {
        // The stock procedure sees its last message before the fonts, brushes and GDI+ go, so
        // nothing it does can meet a freed resource.
        RemoveWindowSubclass(window, installer_window_proc, ids::kInstallerSubclass);
        const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
        release_ui_resources();
        return result;
    }
    default:
        break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

// Releases everything and reports the failure of one of Init's early steps.
const char16_t* fail_early(const char16_t* message)
{
    InstallerUiState& s = ui_state();
    // Harmless when the subclass is not installed yet: the call then just returns FALSE. That lets
    // the steps before and after the subclassing attempt share this path.
    if (s.installer)
        RemoveWindowSubclass(s.installer, installer_window_proc, ids::kInstallerSubclass);
    release_ui_resources();
    return message;
}

}  // namespace

// The controls are hidden rather than destroyed, so their ids stay valid for the stock code. Ids
// the window lacks are skipped.
void hide_stock_header(HWND installer)
{
    for (int id : ids::kStockHeader) {
        if (const HWND control = GetDlgItem(installer, id))
            ShowWindow(control, SW_HIDE);
    }
    if (const HWND back = GetDlgItem(installer, ids::kBack))
        ShowWindow(back, SW_HIDE);
}

// Sizes the window for the collapsed or full state and clips it to rounded corners. The position
// is kept, so it can run again after the user has moved the window.
bool apply_window_shape()
{
    InstallerUiState& s = ui_state();
    const int width = px(kDesignWidth);
    const int height = px(s.collapsed ? kCollapsedHeight : kDesignHeight);
    SetWindowPos(s.installer, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The region stops short of its right and bottom edges; the extra pixel keeps the window's
    // last column and row inside it.
    const HRGN region = CreateRoundRectRgn(0, 0, width + 1, height + 1, 28, 28);
    if (!region)
        return false;
    // On success the system owns the region and it must not be deleted here. On failure it is
    // still ours.
    if (!SetWindowRgn(s.installer, region, TRUE)) {
        DeleteObject(region);
        return false;
    }
    return true;
}

void set_collapsed(bool collapsed)
{
    InstallerUiState& s = ui_state();
    if (!s.installer)
        return;
    // Set before the shape is applied, because apply_window_shape picks the height from it.
    s.collapsed = collapsed;
    apply_window_shape();
    if (collapsed) {
        if (s.page_dialog)
            ShowWindow(s.page_dialog, SW_HIDE);
        show_item(s.installer, ids::kNext, false);
        show_item(s.installer, ids::kCancel, false);
        if (s.page_cancel)
            ShowWindow(s.page_cancel, SW_HIDE);
        // Keyboard focus may sit on a control that was just hidden, so it moves to the button that
        // can restore the window.
        SetFocus(s.collapse_button);
        SetWindowTextW(s.collapse_button, wide(text::kRestore));
    } else {
        if (s.page_dialog)
            ShowWindow(s.page_dialog, SW_SHOWNA);
        SetWindowTextW(s.collapse_button, wide(text::kCollapse));
        const int kind = s.progress.page_kind;
        // These pages have their own rules for which buttons show, so the choice is left to
        // update_page_controls.
        if (kind == kInstallingPage || kind == kFinishedPage || kind == kUninstallingPage) {
            update_page_controls();
        } else {
            // Before any page too: the stock buttons come back.
            show_item(s.installer, ids::kNext, true);
            show_item(s.installer, ids::kCancel, true);
        }
    }
    repaint_all();
}

// Single route for the title bar's close button, the plug-in's Cancel and WM_CLOSE. close_action
// picks the response from the page, its outcome, whether the stock Cancel is enabled and whether
// finalizing is under way.
void run_close_action()
{
    InstallerUiState& s = ui_state();
    if (!s.installer)
        return;
    const HWND cancel = GetDlgItem(s.installer, ids::kCancel);
    switch (close_action(s.progress.page_kind, on_success_page(), cancel && IsWindowEnabled(cancel), s.progress.finalizing)) {
    case CloseAction::FinishByClose:
        // Must be set before the message: SendMessageW runs the kNext case at once, which reads
        // the flag to accept the click while collapsed and to choose "close" over "launch".
        s.progress.finish_by_close = true;
        SendMessageW(s.installer, WM_COMMAND, MAKEWPARAM(ids::kNext, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(s.installer, ids::kNext)));
        break;
    case CloseAction::SendCancel:
        SendMessageW(s.installer, WM_COMMAND, MAKEWPARAM(ids::kCancel, BN_CLICKED),
                        reinterpret_cast<LPARAM>(cancel));
        break;
    case CloseAction::AskQuit:
        // Does not close the window here; the answer is recorded in the progress state.
        s.progress.apply_quit_result(show_quit_confirmation());
        break;
    case CloseAction::Nothing:
        break;
    }
}

// Returns kOk or a message naming the failed step. Up to the subclassing step, a failure goes
// through fail_early, which undoes the setup. Later failures return directly: the window is
// already subclassed, and its resources stay until WM_NCDESTROY releases them.
const char16_t* init_installer_window(HWND installer, const std::u16string& version, std::uint32_t file_total,
                                      const std::u16string& fonts_folder)
{
    InstallerUiState& s = ui_state();
    // The window procedures live in this DLL: keep it loaded for the rest of
    // the process, whatever the installer does with its own reference.
    static const bool pinned = [] {
        HMODULE self = nullptr;
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&ui_state), &self)
               != FALSE;
    }();
    (void)pinned;
    // 1. Record the window.
    s.installer = installer;
    s.progress.file_total = file_total;

    // 2. The UI fonts, private to this process.
    const std::wstring folder = wide(fonts_folder);
    s.font_resources[0] = register_font_file(folder + L"\\Vurizorez-Regular.ttf");
    s.font_resources[1] = register_font_file(folder + L"\\Vurizorez-SemiBold.ttf");
    // Both weights are required, since the regular and semibold roles are used side by side.
    if (!s.font_resources[0] || !s.font_resources[1])
        return fail_early(text::kInitFonts);

    // 3. The window class's large icon.
    s.icon = reinterpret_cast<HICON>(GetClassLongPtrW(installer, GCLP_HICON));

    // 4. Scale from the DPI and the work area of the nearest monitor.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(installer, MONITOR_DEFAULTTONEAREST), &monitor))
        return fail_early(text::kInitWorkArea);
    const HDC dc = GetDC(installer);
    // Without a device context the DPI falls back to 96, the unscaled size.
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ReleaseDC(installer, dc);
    const RECT& work = monitor.rcWork;
    // px, place and make_fonts depend on this value, so it comes before any of them is used.
    s.scale = installer_scale(dpi, work.right - work.left, work.bottom - work.top);

    // 5. Version and GDI+.
    lstrcpynW(s.version, wide(version).c_str(), 80);
    Gdiplus::GdiplusStartupInput startup;
    // A scale of zero or less ends the test before GDI+ is started. The token is zeroed on either
    // failure, so it does not pass for a running GDI+.
    if (s.scale <= 0 || Gdiplus::GdiplusStartup(&s.gdiplus_token, &startup, nullptr) != Gdiplus::Ok) {
        s.gdiplus_token = 0;
        return fail_early(text::kInitDrawing);
    }

    // 6. Fonts, brushes, the subclass.
    const bool fonts = make_fonts();
    s.white_brush = CreateSolidBrush(gdi_colour(colour::kWhite));
    s.strip_brush = CreateSolidBrush(gdi_colour(colour::kStrip));
    // The subclass comes last in the condition, so the window procedure is installed only once the
    // fonts, brushes and icon it paints with exist.
    if (!fonts || !s.white_brush || !s.strip_brush || !s.icon
        || !SetWindowSubclass(installer, installer_window_proc, ids::kInstallerSubclass, 0))
        return fail_early(text::kInitResources);
    // Set after the subclass is in place, so progress messages find a procedure that understands
    // them.
    set_progress_target(installer);

    // 7. The stock buttons become owner-drawn.
    for (int id : {ids::kNext, ids::kCancel, ids::kBack}) {
        if (!restyle_button(GetDlgItem(installer, id)))
            return text::kInitButtons;
    }

    // 8. The plug-in's own buttons.
    s.close_button = create_own_button(ids::kClose, text::kClose, true, 758, 2, 30, 36);
    s.collapse_button = create_own_button(ids::kCollapse, text::kCollapse, true, 712, 2, 30, 36);
    // Created hidden because it takes nearly the same place as the stock Cancel, which is put at
    // 581.25, 478.75 below.
    s.page_cancel = create_own_button(ids::kPageCancel, text::kCancel, false, 582, 478, 92, 38);
    if (!s.close_button || !s.collapse_button || !s.page_cancel)
        return text::kInitCloseButton;

    // 9. Frameless.
    LONG_PTR style = GetWindowLongPtrW(installer, GWL_STYLE);
    // WS_CLIPCHILDREN keeps the window's full-area fill from painting over its buttons.
    style = (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME)) | WS_CLIPCHILDREN;
    SetWindowLongPtrW(installer, GWL_STYLE, style);
    LONG_PTR ex_style = GetWindowLongPtrW(installer, GWL_EXSTYLE);
    ex_style &= ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_DLGMODALFRAME);
    SetWindowLongPtrW(installer, GWL_EXSTYLE, ex_style);

    // 10. Design size, centred in the work area, rounded corners.
    const int width = px(kDesignWidth);
    const int height = px(kDesignHeight);
    // SWP_FRAMECHANGED makes the style changes above take effect. The offset is added to the work
    // area's own origin, which need not be 0: a work area 1920 wide and a window of 800 give left
    // + 560.
    SetWindowPos(installer, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (!apply_window_shape())
        return text::kInitRegion;

    // 11. The stock buttons at their design places.
    place(GetDlgItem(installer, ids::kBack), 26.75, 478.75, 100, 38.75);
    // Cancel ends at 673.25 and Next starts at 681.25, a gap of 8.
    place(GetDlgItem(installer, ids::kCancel), 581.25, 478.75, 92, 38.75);
    place(GetDlgItem(installer, ids::kNext), 681.25, 478.75, 92, 38.75);

    // 12. The stock header, branding and Back go.
    hide_stock_header(installer);
    repaint_all();
    return text::kOk;
}

}  // namespace orvane::installer
