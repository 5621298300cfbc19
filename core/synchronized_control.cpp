/*
 * Packs one input operation into a neutral record and later writes it as a control message for a
 * particular device. Positions are held as fractions, so one record can be encoded repeatedly,
 * each time with another resolution. The factories fill only the fields their kind uses, and the
 * encoder reads only those fields before handing over to the message builders.
 */
#include "core/synchronized_control.h"

#include "core/control_messages.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane::core {

SynchronizedControl SynchronizedControl::touch(std::int32_t action, double x, double y)
{
    SynchronizedControl control;
    control.kind = Touch;
    control.action = action;
    control.x = x;
    control.y = y;
    return control;
}

SynchronizedControl SynchronizedControl::scroll(double x, double y, std::int32_t h_scroll, std::int32_t v_scroll)
{
    SynchronizedControl control;
    control.kind = Scroll;
    control.x = x;
    control.y = y;
    control.h_scroll = h_scroll;
    control.v_scroll = v_scroll;
    return control;
}

SynchronizedControl SynchronizedControl::key(std::int32_t keycode, std::int32_t action, std::int32_t meta_state)
{
    SynchronizedControl control;
    control.kind = Key;
    control.keycode = keycode;
    control.action = action;
    control.meta_state = meta_state;
    return control;
}

SynchronizedControl SynchronizedControl::text_input(std::string text)
{
    SynchronizedControl control;
    control.kind = Text;
    control.text = std::move(text);
    return control;
}

SynchronizedControl SynchronizedControl::paste(std::string text)
{
    SynchronizedControl control;
    control.kind = Paste;
    control.text = std::move(text);
    return control;
}

std::int32_t scale_fraction(double fraction, std::int32_t size)
{
    // This must come before the clamp, which would turn positive infinity into 1 and let NaN
    // through.
    if (!std::isfinite(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // 0.5 of 1081 is 540.5 and gives 541. A fraction of 1 gives the size itself, so results run
    // from 0 to size inclusive.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(size) * fraction));
}

std::string encode_synchronized_control(const SynchronizedControl& control, QSize resolution)
{
    // Called by touch and scroll alone, because their coordinates are scaled; the other kinds
    // encode with any resolution.
    const auto require_resolution = [&] {
        if (resolution.width() <= 0 || resolution.height() <= 0)
            throw std::invalid_argument("coordinate operations require a non-empty resolution");
    };
    switch (control.kind) {
    case SynchronizedControl::Touch: {
        require_resolution();
        TouchPoint touch;
        touch.action = control.action;
        touch.x = scale_fraction(control.x, resolution.width());
        touch.y = scale_fraction(control.y, resolution.height());
        // The operation has no touch id of its own, so every replayed touch uses 0.
        touch.touch_id = 0;
        // Pressure follows from the action: 1, the release, gives 0, and any other action gives 1.
        touch.pressure = control.action == 1 ? 0 : 1;
        touch.resolution = resolution;
        return touch_message(touch);
    }
    case SynchronizedControl::Scroll:
        require_resolution();
        return scroll_message(scale_fraction(control.x, resolution.width()),
                              scale_fraction(control.y, resolution.height()), control.h_scroll, control.v_scroll,
                              resolution);
    case SynchronizedControl::Key:
        return key_message(control.keycode, control.action, control.meta_state);
    case SynchronizedControl::Text:
        return text_message(control.text);
    case SynchronizedControl::Paste:
        // A replayed paste always asks for the paste itself, with the flag set to true.
        return paste_message(control.text, true);
    }
    // Reached when kind holds a number outside the enum.
    return {};
}

}  // namespace orvane::core
