/*
 * Builds the device's control messages by plain string concatenation, so member order and spacing
 * are exactly as written here. A message opens with its brace and msg_type, gains further members
 * through one helper that puts a comma first, and is closed in the return statement. That helper
 * copies values verbatim, so text has to go through the escaper before it gets there. Nothing is
 * kept between calls.
 */
#include "core/control_messages.h"

namespace orvane::core {

namespace {

// The comma is unconditional, so out must already hold a member. The value must be finished JSON,
// and the key is written unescaped.
void member(std::string& out, const char* key, const std::string& value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += value;
}

}  // namespace

std::string json_escape(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xE4 would be negative and pass the test for
        // control bytes; the cast keeps it at 228, so it is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x22: out += "\\\""; break;
        case 0x5C: out += "\\\\"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string resolution_json(QSize resolution)
{
    return "[" + std::to_string(resolution.width()) + "," + std::to_string(resolution.height()) + "]";
}

std::string key_message(std::int32_t keycode, std::int32_t action, std::int32_t meta_state)
{
    std::string out = "{\"msg_type\":0";
    member(out, "keycode", std::to_string(keycode));
    member(out, "action", std::to_string(action));
    // A zero meta state leaves the member out altogether; any other value, negative ones included,
    // is written.
    if (meta_state != 0)
        member(out, "metaState", std::to_string(meta_state));
    return out + "}";
}

std::string text_message(const std::string& text)
{
    std::string out = "{\"msg_type\":1";
    member(out, "text", json_escape(text));
    return out + "}";
}

std::string touch_message(const TouchPoint& touch)
{
    std::string out = "{\"msg_type\":2";
    member(out, "action", std::to_string(touch.action));
    member(out, "x", std::to_string(touch.x));
    member(out, "y", std::to_string(touch.y));
    member(out, "touch_id", std::to_string(touch.touch_id));
    member(out, "pressure", std::to_string(touch.pressure));
    member(out, "resolution", resolution_json(touch.resolution));
    return out + "}";
}

std::string scroll_message(std::int32_t x, std::int32_t y, std::int32_t h_scroll, std::int32_t v_scroll,
                           QSize resolution)
{
    std::string out = "{\"msg_type\":3";
    member(out, "x", std::to_string(x));
    member(out, "y", std::to_string(y));
    member(out, "h_scroll", std::to_string(h_scroll));
    member(out, "v_scroll", std::to_string(v_scroll));
    member(out, "resolution", resolution_json(resolution));
    return out + "}";
}

std::string clipboard_fetch_message()
{
    return "{\"msg_type\":8}";
}

std::string paste_message(const std::string& text, bool paste)
{
    std::string out = "{\"msg_type\":9";
    member(out, "text", json_escape(text));
    member(out, "paste", paste ? "true" : "false");
    return out + "}";
}

}  // namespace orvane::core
