/*
 * Describes one failure as plain data and turns its two classifying numbers into text. A record is
 * filled field by field, and its category and stage then go through the two lookup functions,
 * which share no state and can be called in any order. Enumerator values double as indexes into
 * the name tables, so the enums and tables must change together.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orvane::core {

// One client exception for the diagnostic reports. Every optional detail is
// absent until set; a present one is written under its own name.
struct ClientException {
    // A new value needs a name at the same position in the category table and a higher bound in
    // its check.
    enum Category : std::int32_t { nv12_sampling = 0, audio_output = 1, video_decode = 2, control_protocol = 3 };
    enum Stage : std::int32_t {
        startup = 0,
        device_query = 1,
        format_query = 2,
        output_start = 3,
        playback = 4,
        decode = 5,
        control_reply = 6,
    };

    // Held as a plain integer, so a number outside the enum fits too; a record left untouched
    // reads as nv12_sampling at startup.
    std::int32_t category = nv12_sampling;
    std::int32_t stage = startup;
    // Zero is a real value here and differs from absent, so test for presence, not for non-zero.
    std::optional<std::int64_t> error_code;
    std::optional<std::int32_t> qt_state;
    std::optional<std::int32_t> qt_error;
    std::optional<std::int32_t> device_present;
    std::optional<std::int32_t> format_supported;
    std::optional<std::int32_t> audio_failure;
    std::optional<std::int32_t> sample_rate;
    std::optional<std::int32_t> channels;
    std::optional<std::int32_t> sample_bits;
    std::optional<std::int32_t> pending_bytes;
    std::optional<std::int32_t> frame_width;
    std::optional<std::int32_t> frame_height;
    std::optional<std::int32_t> packet_bytes;
    std::optional<std::int32_t> adapter_vendor_id;
    std::optional<std::int32_t> adapter_device_id;
    std::optional<std::int32_t> feature_level;
    std::optional<std::array<std::int32_t, 4>> adapter_driver_version;
    std::optional<std::int32_t> send_result;
    std::optional<std::int32_t> receive_result;
    std::optional<std::int32_t> nal_type;
    std::optional<std::int32_t> frame_flags;
    std::optional<std::int32_t> decode_error_flags;
    std::optional<std::int32_t> pixel_format;
    std::optional<std::int32_t> nv12_wrong_pixels;
    std::optional<std::int32_t> nv12_max_error;
    std::optional<std::int32_t> nv12_b;
    std::optional<std::int32_t> nv12_g;
    std::optional<std::int32_t> nv12_r;
    std::optional<std::int32_t> nv12_a;
    std::optional<std::int32_t> control_reply_type;
    std::optional<std::int32_t> probe_step;
    std::optional<std::int32_t> decode_step;
};

// Names as written into reports; null for a value without a name.
inline const char* client_exception_category_name(std::int32_t category)
{
    static constexpr const char* names[] = {"nv12_sampling", "audio_output", "video_decode", "control_protocol"};
    // The range check comes before the indexing: 3 gives "control_protocol", while 4 or -1 gives
    // null, which callers must handle before using the text.
    return category >= 0 && category < 4 ? names[category] : nullptr;
}

inline const char* client_exception_stage_name(std::int32_t stage)
{
    static constexpr const char* names[] = {"startup",  "device_query", "format_query", "output_start",
                                            "playback", "decode",       "control_reply"};
    // The bound 7 matches the table's length: 6 gives "control_reply", 7 gives null.
    return stage >= 0 && stage < 7 ? names[stage] : nullptr;
}

}  // namespace orvane::core
