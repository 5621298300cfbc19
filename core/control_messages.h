#pragma once

#include <QSize>

#include <cstdint>
#include <string>

namespace orvane::core {

// One touch of the touch message.
struct TouchPoint {
    std::int32_t action = 0;  // 1 is the release
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t touch_id = 0;
    std::int32_t pressure = 0;  // 1 while pressed, 0 on release
    QSize resolution;
};

// The device's control messages, written byte for byte as the device reads
// them: one compact JSON object, members in a fixed order. Pure functions.
std::string key_message(std::int32_t keycode, std::int32_t action, std::int32_t meta_state);
std::string text_message(const std::string& text);
std::string touch_message(const TouchPoint& touch);
std::string scroll_message(std::int32_t x, std::int32_t y, std::int32_t h_scroll, std::int32_t v_scroll,
                           QSize resolution);
std::string clipboard_fetch_message();
std::string paste_message(const std::string& text, bool paste);

// The quoted, escaped JSON string of text (every byte below 0x20 escaped,
// everything else, UTF-8 included, unchanged).
std::string json_escape(const std::string& text);
// "[width,height]".
std::string resolution_json(QSize resolution);

}  // namespace orvane::core
