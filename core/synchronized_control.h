#pragma once

#include <QSize>

#include <cstdint>
#include <string>

namespace orvane::core {

// One input operation in device-independent form, replayed by group control
// on devices of different screen sizes.
struct SynchronizedControl {
    enum Kind : std::int32_t { Touch = 0, Scroll = 1, Key = 2, Text = 3, Paste = 4 };

    Kind kind = Touch;
    double x = 0;  // fraction of the screen width, 0 to 1
    double y = 0;  // fraction of the screen height, 0 to 1
    std::string text;
    std::int32_t keycode = 0;
    std::int32_t meta_state = 0;
    std::int32_t v_scroll = 0;
    std::int32_t h_scroll = 0;
    std::int32_t action = 0;

    static SynchronizedControl touch(std::int32_t action, double x, double y);
    static SynchronizedControl scroll(double x, double y, std::int32_t h_scroll, std::int32_t v_scroll);
    static SynchronizedControl key(std::int32_t keycode, std::int32_t action, std::int32_t meta_state);
    static SynchronizedControl text_input(std::string text);
    static SynchronizedControl paste(std::string text);
};

// The device coordinate of a fraction: NaN and infinities count as 0, the
// fraction is clamped to 0..1, halves round away from zero.
std::int32_t scale_fraction(double fraction, std::int32_t size);

// The control message of one operation for a device of the given resolution.
// Throws std::invalid_argument for a touch or scroll without a usable resolution;
// "" for an unknown kind.
std::string encode_synchronized_control(const SynchronizedControl& control, QSize resolution);

}  // namespace orvane::core
