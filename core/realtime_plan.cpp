/*
 * Checks a session plan field by field, with no network access.
 */
#include "core/realtime_plan.h"

namespace orvane::core {

namespace {

bool starts_with(const std::string& text, const char* prefix, std::size_t length) noexcept
{
    return text.size() >= length && text.compare(0, length, prefix) == 0;
}

}  // namespace

bool RealtimePlan::is_valid() const noexcept
{
    if (!starts_with(stream_endpoint, "ws://", 5) && !starts_with(stream_endpoint, "wss://", 6))
        return false;
    if (session_id.empty() || device_id.empty() || node_id.empty() || profile_id.empty())
        return false;
    if (video_codec != "h264" || audio_codec != "opus")
        return false;
    // The audio codec and bitrate are required even when audio_enabled is false.
    return max_size > 0 && video_bitrate > 0 && audio_bitrate > 0 && max_fps > 0;
}

}  // namespace orvane::core
