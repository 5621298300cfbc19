#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvane::transport {

// The media SSRC of an answer's video: walking the media sections in order,
// each video section that lists exactly one SSRC supplies it; the walk stops
// at a video section with none or several. Empty without such a section.
std::optional<std::uint32_t> answer_video_ssrc(const QString& sdp);

}  // namespace orvane::transport
