#pragma once

// GDI and GDI+ helpers in design pixels of the installer window.

#include <windows.h>
// gdiplus.h needs min and max from windows.h.
#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

#include <string>
#include <string_view>

namespace orvane::installer {

// Colours as 0xrrggbb.
namespace colour {
constexpr unsigned kInk = 0x111111;
constexpr unsigned kSecondary = 0x6b6b6b;
constexpr unsigned kTertiary = 0x9a9a9a;
constexpr unsigned kCaption = 0xb0b0b0;
constexpr unsigned kVersion = 0xc0c0c0;
constexpr unsigned kDisabledText = 0x9b9b9b;
constexpr unsigned kBorder = 0xc9cbd0;
constexpr unsigned kLine = 0xe8e8e8;
constexpr unsigned kTrack = 0xf0f0f0;
constexpr unsigned kStrip = 0xfafafa;
constexpr unsigned kPressed = 0xf5f5f5;
constexpr unsigned kWhite = 0xffffff;
}  // namespace colour

inline COLORREF gdi_colour(unsigned rgb)
{
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}
inline Gdiplus::Color plus_colour(unsigned rgb, BYTE alpha = 255)
{
    return Gdiplus::Color(alpha, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

inline const wchar_t* wide(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}
inline std::wstring wide(std::u16string_view text)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// Physical pixels of a design length at the plug-in's scale.
int px(double design);
double design_of(int pixels);
RECT design_rect(double x, double y, double w, double h);
// Moves a child window to a design rectangle.
void place(HWND window, double x, double y, double w, double h);

// GDI+ on a device context, anti-aliased, in design units.
class DesignGraphics {
public:
    explicit DesignGraphics(HDC dc);
    Gdiplus::Graphics& g() { return graphics_; }

    void fill_round(double x, double y, double w, double h, double radius, unsigned rgb, BYTE alpha = 255);
    void stroke_round(double x, double y, double w, double h, double radius, unsigned rgb, double width);
    void line(double x1, double y1, double x2, double y2, unsigned rgb, double width, bool round_caps = false);
    void fill_circle(double x, double y, double d, unsigned rgb);
    void stroke_circle(double x, double y, double d, unsigned rgb, double width);

private:
    Gdiplus::Graphics graphics_;
};

void round_rect_path(Gdiplus::GraphicsPath& path, double x, double y, double w, double h, double radius);

// GDI text in a design rectangle.
void draw_text(HDC dc, std::wstring_view text, HFONT font, unsigned rgb, const RECT& physical, UINT format);
// Width of a text in design pixels.
double text_width(HDC dc, std::wstring_view text, HFONT font);

}  // namespace orvane::installer
