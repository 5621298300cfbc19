#pragma once

#include <cstdint>
#include <string>

namespace orvane::core {

// The ticket of one realtime session as the service hands it out. Copied by
// value wherever it is queued or stored.
struct RealtimePlan {
    std::string session_id;
    std::string device_id;
    std::string node_id;
    std::string stream_endpoint;  // ws:// or wss:// URL of the signalling endpoint
    std::string video_codec;
    std::string audio_codec;
    std::string profile_id;
    std::int32_t max_size = 0;
    std::int32_t video_bitrate = 0;
    std::int32_t audio_bitrate = 0;
    bool audio_enabled = false;
    std::int32_t max_fps = 0;
    std::int32_t channel = 0;  // 0 preview, 1 control, 2 sync
    // What the service lets the client show of the stream: 1 allows naming
    // the endpoint's carrier in the control window; any other value does not.
    std::int32_t picture = 0;

    // True when nothing stops a session from connecting with this plan.
    // No side effects; safe on any thread.
    bool is_valid() const noexcept;
};

}  // namespace orvane::core
