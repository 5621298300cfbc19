/*
 * Converts between the layout's design units and physical pixels, and draws the shapes and text of
 * the installer window. The functions read the scale from the shared ui_state() at call time, so
 * it must be set before they are used. Shapes go through GDI+, where a transform does the scaling
 * and callers pass design units. Text goes through GDI, which takes physical rectangles such as
 * those from design_rect.
 */
#include "installer/plugin/drawing.h"

#include "installer/core/geometry.h"
#include "installer/plugin/ui_state.h"

namespace orvane::installer {

int px(double design)
{
    return design_to_physical(design, ui_state().scale);
}

double design_of(int pixels)
{
    return physical_to_design(pixels, ui_state().scale);
}

// Scales the far edges as sums, not the width and height on their own, so two rectangles that
// share a design edge also share the physical one.
RECT design_rect(double x, double y, double w, double h)
{
    return RECT{px(x), px(y), px(x + w), px(y + h)};
}

void place(HWND window, double x, double y, double w, double h)
{
    SetWindowPos(window, nullptr, px(x), px(y), px(w), px(h), SWP_NOZORDER | SWP_NOACTIVATE);
}

DesignGraphics::DesignGraphics(HDC dc) : graphics_(dc)
{
    graphics_.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics_.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    // The scale counts in dots per inch with 96 as one to one: 144 gives a factor of 1.5, so a
    // stroke 2 units wide comes out 3 pixels wide.
    const float factor = static_cast<float>(ui_state().scale / 96.0);
    graphics_.ScaleTransform(factor, factor);
}

void round_rect_path(Gdiplus::GraphicsPath& path, double x, double y, double w, double h, double radius)
{
    // A radius past half the shorter side would make the arcs overlap: 14 on a box of 40 by 20
    // becomes 10. A negative radius becomes 0.
    const float r = static_cast<float>(std::max(0.0, std::min({radius, w / 2, h / 2})));
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (r <= 0) {
        path.AddRectangle(Gdiplus::RectF(fx, fy, fw, fh));
        return;
    }
    const float d = 2 * r;
    // Angles run clockwise from the positive x axis. GDI+ joins consecutive arcs with straight
    // edges, and CloseFigure adds the last one, on the left.
    path.AddArc(fx, fy, d, d, 180, 90);
    path.AddArc(fx + fw - d, fy, d, d, 270, 90);
    path.AddArc(fx + fw - d, fy + fh - d, d, d, 0, 90);
    path.AddArc(fx, fy + fh - d, d, d, 90, 90);
    path.CloseFigure();
}

void DesignGraphics::fill_round(double x, double y, double w, double h, double radius, unsigned rgb, BYTE alpha)
{
    Gdiplus::GraphicsPath path;
    round_rect_path(path, x, y, w, h, radius);
    Gdiplus::SolidBrush brush(plus_colour(rgb, alpha));
    graphics_.FillPath(&brush, &path);
}

void DesignGraphics::stroke_round(double x, double y, double w, double h, double radius, unsigned rgb, double width)
{
    Gdiplus::GraphicsPath path;
    round_rect_path(path, x, y, w, h, radius);
    Gdiplus::Pen pen(plus_colour(rgb), static_cast<float>(width));
    graphics_.DrawPath(&pen, &path);
}

void DesignGraphics::line(double x1, double y1, double x2, double y2, unsigned rgb, double width, bool round_caps)
{
    Gdiplus::Pen pen(plus_colour(rgb), static_cast<float>(width));
    if (round_caps)
        pen.SetLineCap(Gdiplus::LineCapRound, Gdiplus::LineCapRound, Gdiplus::DashCapRound);
    graphics_.DrawLine(&pen, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                       static_cast<float>(y2));
}

void DesignGraphics::fill_circle(double x, double y, double d, unsigned rgb)
{
    Gdiplus::SolidBrush brush(plus_colour(rgb));
    graphics_.FillEllipse(&brush, static_cast<float>(x), static_cast<float>(y), static_cast<float>(d),
                          static_cast<float>(d));
}

void DesignGraphics::stroke_circle(double x, double y, double d, unsigned rgb, double width)
{
    Gdiplus::Pen pen(plus_colour(rgb), static_cast<float>(width));
    graphics_.DrawEllipse(&pen, static_cast<float>(x), static_cast<float>(y), static_cast<float>(d),
                          static_cast<float>(d));
}

void draw_text(HDC dc, std::wstring_view text, HFONT font, unsigned rgb, const RECT& physical, UINT format)
{
    // DrawTextW takes a writable rectangle, hence the copy.
    RECT r = physical;
    const HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, gdi_colour(rgb));
    DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, format);
    // A font must not be deleted while a device context holds it, so the previous one goes back.
    // The text colour and background mode stay changed.
    SelectObject(dc, previous);
}

double text_width(HDC dc, std::wstring_view text, HFONT font)
{
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    return design_of(size.cx);
}

}  // namespace orvane::installer
