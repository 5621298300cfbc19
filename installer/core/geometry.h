#pragma once

// Scale and design-pixel arithmetic of the installer window. Geometry is
// written in design pixels of an 800 x 540.27 window.

#include <array>
#include <string_view>

namespace orvane::installer {

constexpr double kDesignWidth = 800.0;
constexpr double kDesignHeight = 540.27;
constexpr double kCollapsedHeight = 40.0;

// 96 x min(1.28 f, (work width - 40 f) / 800, (work height - 52 f) / 540.27)
// with f = dpi / 96. May be 0 or less for a nonsensical work area.
double installer_scale(double dpi_y, double work_width, double work_height);

// Physical pixels of a design length, rounded half away from zero.
int design_to_physical(double length, double scale);
double physical_to_design(double pixels, double scale);

// GDI font height (negative: character height) of a design font size.
int font_height(double size, double scale);

// What a point of the installer window is, in design pixels: the two icon
// buttons are client area, the rest of the title strip drags the window.
enum class HitZone { Client, Caption, Elsewhere };
HitZone hit_zone(double x, double y);

// The three-step indicator: labels, the current step (1 to 3) and where each
// step starts, given each label's text width in design pixels.
struct Steps {
    std::array<std::u16string_view, 3> labels;
    int current = 1;
};
Steps steps_for(int page_kind, bool finished_without_success);
std::array<double, 3> step_lefts(const std::array<double, 3>& label_widths);
inline double step_width(double label_width) { return label_width + 27.0; }

}  // namespace orvane::installer
