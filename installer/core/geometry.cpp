/*
 * Converts between design and physical pixels and computes the layout of the installer window. The
 * scale from installer_scale is relative to 96, so 96 means one physical pixel per design pixel;
 * hit zones and step positions stay in design pixels.
 */
#include "installer/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace orvane::installer {

double installer_scale(double dpi_y, double work_width, double work_height)
{
    // At 96 dpi with a 1920 x 1040 work area the three limits are 1.28, 2.35 and about 1.83, so
    // the result is 122.88.
    const double f = dpi_y / 96.0;
    const double by_width = (work_width - 40.0 * f) / kDesignWidth;
    const double by_height = (work_height - 52.0 * f) / kDesignHeight;
    return 96.0 * std::min({1.28 * f, by_width, by_height});
}

int design_to_physical(double length, double scale)
{
    return static_cast<int>(std::round(length * scale / 96.0));
}

double physical_to_design(double pixels, double scale)
{
    return scale > 0 ? pixels * 96.0 / scale : pixels;
}

int font_height(double size, double scale)
{
    // Size 12 at scale 122.88 is 15.36, which gives -15.
    return -static_cast<int>(std::trunc(size * scale / 96.0 + 0.5));
}

HitZone hit_zone(double x, double y)
{
    // Tested before the title strip, which contains both icon rectangles; otherwise the icons
    // would drag the window.
    const bool icon_band = y >= 2 && y <= 38 && ((x >= 712 && x <= 742) || (x >= 758 && x <= 788));
    if (icon_band)
        return HitZone::Client;
    if (y >= 0 && y <= 40)
        return HitZone::Caption;
    return HitZone::Elsewhere;
}

Steps steps_for(int page_kind, bool finished_without_success)
{
    Steps steps;
    if (page_kind < 4) {
        steps.labels = {u"安装位置", u"正在安装", finished_without_success ? u"安装未完成" : u"安装完成"};
    } else {
        steps.labels = {u"卸载确认", u"正在卸载", u"卸载完成"};
    }
    // Uninstall kinds 4 and 5 map to steps 1 and 2.
    if (page_kind <= 1)
        steps.current = 1;
    else if (page_kind <= 3)
        steps.current = page_kind;
    else
        steps.current = page_kind - 3;
    return steps;
}

std::array<double, 3> step_lefts(const std::array<double, 3>& label_widths)
{
    const double w1 = step_width(label_widths[0]);
    const double w2 = step_width(label_widths[1]);
    const double w3 = step_width(label_widths[2]);
    // Labels of 80 each give widths of 107 and a gap of 212.73, so the steps start at 26.77, 346.5
    // and 666.23.
    const double gap = (746.46 - (w1 + w2 + w3)) / 2.0;
    const double first = 26.77;
    return {first, first + w1 + gap, first + w1 + gap + w2 + gap};
}

}  // namespace orvane::installer
