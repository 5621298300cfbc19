/*
 * Gives push buttons a hand-painted look with hover, pressed, focused and disabled states.
 * restyle_button switches a button to owner drawing and installs button_proc, which records the
 * hovered button in the shared UI state and invalidates whatever must change. The repaint then
 * reaches the holding window as WM_DRAWITEM, where draw_owner_item passes it to
 * paint_owner_button, which reads the hover state back. The fonts and brushes come from the same
 * shared state, so they must exist before a button is restyled or painted.
 */
#include "installer/plugin/owner_button.h"

#include "installer/core/page_controls.h"
#include "installer/plugin/controls.h"
#include "installer/plugin/drawing.h"
#include "installer/plugin/ui_state.h"

#include <commctrl.h>

namespace orvane::installer {

namespace {

void repaint(HWND window)
{
    if (window)
        InvalidateRect(window, nullptr, FALSE);
}

// Every message still ends in DefSubclassProc, so the stock button keeps its own behaviour; the
// cases only adjust arguments or shared state first.
LRESULT CALLBACK button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
{
    InstallerUiState& s = ui_state();
    switch (message) {
    case BM_SETSTYLE:
        // The installer turns default buttons back into push buttons.
        wparam = (wparam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_OWNERDRAW;
        break;
    case WM_MOUSEMOVE:
        // Acts only when the pointer enters, not on each move. The previous button is repainted
        // too, because its own WM_MOUSELEAVE will no longer match s.hovered. A leave request is
        // used up once delivered, so it is made again on each entry.
        if (IsWindowEnabled(button) && s.hovered != button) {
            const HWND previous = s.hovered;
            s.hovered = button;
            repaint(previous);
            repaint(button);
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
            TrackMouseEvent(&track);
        }
        break;
    case WM_MOUSELEAVE:
        if (s.hovered == button) {
            s.hovered = nullptr;
            repaint(button);
        }
        break;
    case WM_ENABLE:
        // The parent check limits this to the installer's own Cancel button. A nonzero wparam
        // means it is being enabled, and the custom close button is then set from the same change.
        if (GetDlgCtrlID(button) == ids::kCancel && s.installer && GetParent(button) == s.installer
            && s.close_button) {
            EnableWindow(s.close_button,
                         close_follows_cancel(s.progress.page_kind, s.progress.finalizing, wparam != 0));
        }
        break;
    case WM_DESTROY:
        // Drops the handle so that s.hovered does not name a destroyed window.
        if (s.hovered == button)
            s.hovered = nullptr;
        RemoveWindowSubclass(button, button_proc, ids::kButtonSubclass);
        break;
    default:
        break;
    }
    return DefSubclassProc(button, message, wparam, lparam);
}

}  // namespace

bool restyle_button(HWND button)
{
    if (!button || !IsWindow(button))
        return false;
    // Only the type bits change: a style of 0x50010001 (default push button) becomes 0x5001000B
    // (owner-drawn). Setting the same subclass procedure and id again does not stack a second
    // copy.
    const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    SetWindowLongPtrW(button, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(ui_state().fonts[kFontButton]), FALSE);
    if (!SetWindowSubclass(button, button_proc, ids::kButtonSubclass, 0))
        return false;
    InvalidateRect(button, nullptr, TRUE);
    return true;
}

void paint_owner_button(const DRAWITEMSTRUCT& item)
{
    InstallerUiState& s = ui_state();
    const HDC dc = item.hDC;
    const int id = static_cast<int>(item.CtlID);
    const bool icon = id == ids::kClose || id == ids::kCollapse;
    const bool primary = id == ids::kNext;
    const bool pressed = item.itemState & ODS_SELECTED;
    const bool disabled = item.itemState & ODS_DISABLED;
    const bool focused = item.itemState & ODS_FOCUS;
    const bool hovered = item.hwndItem == s.hovered;

    const RECT& r = item.rcItem;
    FillRect(dc, &r, icon ? s.strip_brush : s.white_brush);
    const double w = design_of(r.right - r.left);
    const double h = design_of(r.bottom - r.top);
    const int saved = SaveDC(dc);
    // Puts the origin at the button's corner, so the shapes below use coordinates local to the
    // button. RestoreDC undoes this before the text is drawn with the original rectangle.
    SetViewportOrgEx(dc, r.left, r.top, nullptr);
    {
        DesignGraphics dg(dc);
        if (primary) {
            // The order sets the precedence: disabled beats pressed, and pressed beats hovered.
            const unsigned fill = disabled  ? colour::kLine
                                  : pressed ? 0x4b4b4bu
                                  : hovered ? 0x2e2e2eu
                                            : colour::kInk;
            dg.fill_round(0.5, 0.5, w - 1, h - 1, 9, fill);
            dg.stroke_round(0.5, 0.5, w - 1, h - 1, 9, fill, 1);
            if (focused && !disabled)
                dg.stroke_round(3.5, 3.5, w - 7, h - 7, 6, 0xb9b9b9, 1);
        } else if (icon) {
            dg.fill_round(0.5, 0.5, w - 1, h - 1, 6, colour::kStrip);
            const unsigned ink = disabled ? 0xb9b9b9u : hovered ? colour::kInk : colour::kTertiary;
            // Centres an 18-unit icon box vertically. With h = 30, v is 6 and the cross runs from
            // 10.8 to 19.2, centred on 15.
            const double v = (h - 18) / 2;
            if (id == ids::kClose) {
                dg.line(10.8, v + 4.8, 19.2, v + 13.2, ink, 1.3, true);
                dg.line(19.2, v + 4.8, 10.8, v + 13.2, ink, 1.3, true);
            } else if (s.collapsed) {
                Gdiplus::GraphicsPath path;
                round_rect_path(path, 10.6, v + 5.6, 8.8, 6.8, 1.2);
                Gdiplus::Pen pen(plus_colour(ink), 1.3f);
                pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
                dg.g().DrawPath(&pen, &path);
            } else {
                dg.line(10.5, v + 9, 19.5, v + 9, ink, 1.3, true);
            }
            if (hovered && !disabled)
                dg.line(7, h - 8, 23, h - 8, ink, 2);
        } else if (disabled) {
            dg.fill_round(0.5, 0.5, w - 1, h - 1, 9, colour::kWhite);
            dg.stroke_round(0.5, 0.5, w - 1, h - 1, 9, colour::kBorder, 1);
        } else {
            dg.fill_round(0.5, 0.5, w - 1, h - 1, 9, pressed ? colour::kPressed : colour::kWhite);
            dg.stroke_round(0.5, 0.5, w - 1, h - 1, 9, (hovered || focused) ? colour::kInk : colour::kBorder, 1);
        }
    }
    RestoreDC(dc, saved);
    if (icon)
        return;
    wchar_t text[100] = {};
    GetWindowTextW(item.hwndItem, text, 100);
    const unsigned ink = disabled ? colour::kDisabledText : primary ? colour::kWhite : colour::kInk;
    UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // Hides the accelerator underline while the system asks for it to be hidden, but still removes
    // the ampersand from the text.
    if (item.itemState & ODS_NOACCEL)
        format |= DT_HIDEPREFIX;
    draw_text(dc, text, s.fonts[primary ? kFontPrimaryButton : kFontButton], ink, r, format);
}

// False for other control types lets the caller pass the message on to its default handling.
bool draw_owner_item(LPARAM lparam)
{
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    if (!item || item->CtlType != ODT_BUTTON)
        return false;
    paint_owner_button(*item);
    return true;
}

}  // namespace orvane::installer
