/*
 * Picks a video SSRC out of an SDP answer in one pass over its lines. Each section is judged only
 * when the next "m=" line or the end of the text closes it, so its attributes are gathered first.
 */
#include "transport/realtime/sdp_answer.h"

#include <QStringList>

#include <set>

namespace orvane::transport {

namespace {

// Returns whether the walk may go on. A later video section overwrites found: sections listing {7}
// and then {9} give 9, while {7} and then none give 7.
bool take_section(bool video, const std::set<std::uint32_t>& ssrcs, std::optional<std::uint32_t>& found)
{
    if (!video)
        return true;
    if (ssrcs.size() != 1)
        return false;
    found = *ssrcs.begin();
    return true;
}

}  // namespace

std::optional<std::uint32_t> answer_video_ssrc(const QString& sdp)
{
    std::optional<std::uint32_t> found;
    bool in_media = false;
    bool video = false;
    std::set<std::uint32_t> ssrcs;
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            if (in_media && !take_section(video, ssrcs, found))
                return found;
            in_media = true;
            video = line.mid(2).section(QLatin1Char(' '), 0, 0) == QLatin1String("video");
            ssrcs.clear();
        } else if (in_media && line.startsWith(QLatin1String("a=ssrc:"))) {
            bool ok = false;
            const qulonglong value = line.mid(7).section(QLatin1Char(' '), 0, 0).toULongLong(&ok);
            // The set counts an SSRC repeated over several attribute lines once; unparsable or
            // over 32-bit values are skipped.
            if (ok && value <= 0xffffffffULL)
                ssrcs.insert(static_cast<std::uint32_t>(value));
        }
    }
    if (in_media)
        take_section(video, ssrcs, found);
    return found;
}

}  // namespace orvane::transport
