#include "core/realtime_plan.h"

#include <gtest/gtest.h>

#include <functional>

using orvane::core::RealtimePlan;

namespace {

// The rejecting cases rely on this plan being valid: if a field here broke a rule, they would pass
// without testing their own. The case named unchanged guards against that.
RealtimePlan valid_plan()
{
    RealtimePlan plan;
    plan.session_id = "s1";
    plan.device_id = "d1";
    plan.node_id = "n1";
    plan.stream_endpoint = "ws://127.0.0.1:8080/rtc/full/secure/d1?ticket=t";
    plan.video_codec = "h264";
    plan.audio_codec = "opus";
    plan.profile_id = "HD";
    plan.max_size = 1280;
    plan.video_bitrate = 4000000;
    plan.audio_bitrate = 64000;
    plan.audio_enabled = true;
    plan.max_fps = 30;
    plan.channel = 1;
    return plan;
}

struct Case {
    const char* name;
    // Edits the plan in place before it is judged.
    std::function<void(RealtimePlan&)> change;
    bool valid;
};

}  // namespace

// Switching sound off does not excuse its bitrate: audio disabled passes, but with audio_bitrate 0
// as well the plan is refused.
TEST(RealtimePlan, Table)
{
    const Case cases[] = {
        {"unchanged", [](RealtimePlan&) {}, true},
        {"endpoint exactly ws://", [](RealtimePlan& p) { p.stream_endpoint = "ws://"; }, true},
        {"wss endpoint", [](RealtimePlan& p) { p.stream_endpoint = "wss://h/x"; }, true},
        {"audio disabled", [](RealtimePlan& p) { p.audio_enabled = false; }, true},
        {"any channel", [](RealtimePlan& p) { p.channel = 7; }, true},
        {"endpoint of 4 bytes", [](RealtimePlan& p) { p.stream_endpoint = "ws:/"; }, false},
        {"endpoint empty", [](RealtimePlan& p) { p.stream_endpoint.clear(); }, false},
        {"endpoint wss:/", [](RealtimePlan& p) { p.stream_endpoint = "wss:/"; }, false},
        {"endpoint upper case", [](RealtimePlan& p) { p.stream_endpoint = "WS://h/x"; }, false},
        {"endpoint http", [](RealtimePlan& p) { p.stream_endpoint = "http://h/x"; }, false},
        {"video codec capitals", [](RealtimePlan& p) { p.video_codec = "H264"; }, false},
        {"video codec trailing blank", [](RealtimePlan& p) { p.video_codec = "h264 "; }, false},
        {"video codec other", [](RealtimePlan& p) { p.video_codec = "vp8"; }, false},
        {"audio codec capitals", [](RealtimePlan& p) { p.audio_codec = "OPUS"; }, false},
        {"empty session", [](RealtimePlan& p) { p.session_id.clear(); }, false},
        {"empty device", [](RealtimePlan& p) { p.device_id.clear(); }, false},
        {"empty node", [](RealtimePlan& p) { p.node_id.clear(); }, false},
        {"empty profile", [](RealtimePlan& p) { p.profile_id.clear(); }, false},
        {"max_size 0", [](RealtimePlan& p) { p.max_size = 0; }, false},
        {"max_size -1", [](RealtimePlan& p) { p.max_size = -1; }, false},
        {"video_bitrate 0", [](RealtimePlan& p) { p.video_bitrate = 0; }, false},
        {"video_bitrate -1", [](RealtimePlan& p) { p.video_bitrate = -1; }, false},
        {"audio_bitrate 0", [](RealtimePlan& p) { p.audio_bitrate = 0; }, false},
        {"audio_bitrate -1", [](RealtimePlan& p) { p.audio_bitrate = -1; }, false},
        {"audio_bitrate 0 without sound", [](RealtimePlan& p) { p.audio_enabled = false; p.audio_bitrate = 0; }, false},
        {"max_fps 0", [](RealtimePlan& p) { p.max_fps = 0; }, false},
        {"max_fps -1", [](RealtimePlan& p) { p.max_fps = -1; }, false},
    };
    for (const Case& c : cases) {
        // A fresh plan for each case, so one case's change cannot carry over to the next.
        RealtimePlan plan = valid_plan();
        c.change(plan);
        EXPECT_EQ(plan.is_valid(), c.valid) << c.name;
    }
}
