// The answer's video SSRC on any session description.
#include "transport/realtime/sdp_answer.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString sdp = QString::fromUtf8(orvane::fuzz::bytes(data, size));
    // No SSRC is an accepted outcome; when one is returned, its decimal form must occur in the
    // decoded text, or the run aborts.
    if (const auto ssrc = orvane::transport::answer_video_ssrc(sdp))
        FUZZ_CHECK(sdp.contains(QString::number(*ssrc)), "the SSRC comes from the text");
    return 0;
}
