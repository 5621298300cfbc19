/*
 * Pins down which texts count as a heartbeat reply, which counter values are taken from one, and
 * where the conversion from double to a 64-bit whole number stops.
 */
#include "core/control_replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvane::core;

// A timestamp must fit 64 bits and not be zero, given as a number or as decimal text; a now key is
// enough even when it is null.
TEST(HeartbeatReply, WhatCountsAsAnAnswer)
{
    const struct {
        const char* text;
        bool answer;
    } cases[] = {
        {R"({"timestamp":1765700000123})", true},
        {R"({"timestamp":"1765700000123"})", true},
        {R"({"now":null})", true},
        {R"({"timestamp":0})", false},
        {R"({"timestamp":"12ab"})", false},
        {R"({"timestamp":1e300})", false},   // no whole number: not a stamp
        {R"({"timestamp":-1e19})", false},
        {R"({"msg_type":999,"resolution":[720,1280]})", false},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_heartbeat_reply(QString::fromUtf8(c.text)).is_reply, c.answer) << c.text;
}

TEST(HeartbeatReply, CountersAreTakenOnlyWhenTheyAreFittingNumbers)
{
    const HeartbeatReply reply = read_heartbeat_reply(QStringLiteral(
        R"({"now":1,"server_video_frames_sent":42.9,"server_video_frame_gap_ms":"16","server_keyframe_age_ms":1e300,)"
        R"("frames_sent":-5,"dropped_frames":9.2e18,"packet_loss":0.25})"));
    ASSERT_TRUE(reply.is_reply);
    EXPECT_EQ(reply.frames_sent, 42);
    // Text is refused for a counter, though a timestamp may be text.
    EXPECT_FALSE(reply.frame_gap_ms);
    EXPECT_FALSE(reply.keyframe_age_ms);
    EXPECT_EQ(reply.total_frames, -5);
    EXPECT_EQ(reply.dropped_frames, 9200000000000000000LL);
    EXPECT_EQ(reply.packet_loss, 0.25);
    // With neither timestamp nor now this is no answer, so the counter stays empty.
    EXPECT_FALSE(read_heartbeat_reply(QStringLiteral(R"({"frames_sent":3})")).total_frames);
}

TEST(HeartbeatReply, WholeNumberStopsAtTheEdgesOfSixtyFourBits)
{
    EXPECT_EQ(whole_number(-9223372036854775808.0), std::numeric_limits<qint64>::min());
    // 2^63 is one past the largest qint64, while -2^63 above is exactly the smallest.
    EXPECT_FALSE(whole_number(9223372036854775808.0));
    EXPECT_FALSE(whole_number(std::nan("")));
    EXPECT_FALSE(whole_number(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(whole_number(-2.7), -2);
}
