/*
 * Translates view input into device terms: pointer positions become device pixels and navigation
 * keys become key messages. Both functions are stateless.
 */
#include "ui/control/device_input.h"

#include "core/control_messages.h"

#include <algorithm>

namespace orvane::ui {

namespace {

int clamp_to(qint64 value, int limit)
{
    // The last valid pixel is limit - 1, so a point on or past the far edge stays on the screen.
    return static_cast<int>(std::max<qint64>(std::min<qint64>(value, limit - 1), 0));
}

}  // namespace

QPoint map_to_device_point(const QPoint& point, const QSize& view, const QSize& device, int orientation)
{
    const qint64 vw = view.width();
    const qint64 vh = view.height();
    const int w = device.width();
    const int h = device.height();
    if (vw <= 0 || vh <= 0 || w <= 0 || h <= 0)
        return {};
    const bool landscape_view = orientation == 1;
    // A square device counts as portrait here.
    if ((w > h) == landscape_view)
        return {clamp_to(w * qint64(point.x()) / vw, w), clamp_to(h * qint64(point.y()) / vh, h)};
    // A quarter turn between the view and the device.
    const int a = clamp_to(w * qint64(point.y()) / vh, w);
    const int b = clamp_to(h - 1 - h * qint64(point.x()) / vw, h);
    // A landscape view turns the opposite way, so both axes are mirrored: for a 1080x2400 device
    // in a 2400x1080 view, point (0, 0) gives a = 0 and b = 2399, hence (1079, 0).
    if (landscape_view)
        return {w - 1 - a, h - 1 - b};
    return {a, b};
}

std::string navigation_key_message(int navigation_key, int action)
{
    int keycode = 4;  // Back
    switch (navigation_key) {
    case 1: keycode = 3; break;
    case 2: keycode = 187; break;
    case 3: keycode = 26; break;
    default: break;
    }
    return core::key_message(keycode, action, 0);
}

}  // namespace orvane::ui
