/*
 * Checks how a session reply becomes a realtime plan and how a plan becomes media node addresses.
 * The reply tests start from one valid reply, change a value in it where needed, turn it into JSON
 * bytes and parse it. Parsing gives a pair of plan and error text, and a failed parse has no plan.
 * The media node test skips parsing and fills a plan by hand.
 */
#include "transport/api/realtime_plan_parser.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;

namespace {

// The default endpoint has a port, a query and an encoded %2F, so a test can see whether each of
// them survives the rewriting.
QJsonObject ticket(const QString& endpoint = "wss://media.example:8443/ws/secure/D-1?t=abc&x=%2F")
{
    return QJsonObject{
        {"code", 200},
        {"data", QJsonObject{{"session_id", "s"}, {"device_id", "D-1"}, {"node_id", "n"}, {"stream_endpoint", endpoint},
                             {"video_codec", "h264"},
                             {"picture", QJsonObject{{"profile_id", "p"}, {"max_size", 1280}, {"video_bitrate", 100},
                                                     {"audio_bitrate", 64}, {"audio_enabled", true}, {"max_fps", 30}}}}}};
}

// JSON objects are values, so the nested ones are taken out, changed and put back from the inside
// outwards; without the inserts the change would be lost. An undefined value removes the key from
// data.
QJsonObject edit(QJsonObject top, const QString& key, const QJsonValue& value, bool in_picture = false)
{
    QJsonObject data = top.value("data").toObject();
    if (in_picture) {
        QJsonObject picture = data.value("picture").toObject();
        picture.insert(key, value);
        data.insert("picture", picture);
    } else if (value.isUndefined()) {
        data.remove(key);
    } else {
        data.insert(key, value);
    }
    top.insert("data", data);
    return top;
}

QByteArray bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

TEST(RealtimePlanParser, RewritesTheFormalTicketAddress)
{
    const auto [plan, error] = parse_realtime_plan(bytes(ticket()));
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(error, "");
    // The path /ws/secure/ becomes /rtc/full/secure/, while the port, the device and the raw query
    // stay as they were.
    EXPECT_EQ(plan->stream_endpoint, "wss://media.example:8443/rtc/full/secure/D-1?t=abc&x=%2F");
    // The ticket names neither an audio codec nor a channel, so this value and the next are what a
    // plan gets without them.
    EXPECT_EQ(plan->audio_codec, "opus");
    EXPECT_EQ(plan->channel, 0);
    EXPECT_EQ(plan->max_size, 1280);
    EXPECT_TRUE(plan->audio_enabled);
}

TEST(RealtimePlanParser, FailureTable)
{
    const std::string no_address = "实时会话响应缺少正式 RTC 取票地址。";
    const std::string no_video = "实时会话响应缺少受支持的视频参数。";
    // The exact text also pins which check wins. The first rows vary the address: no query,
    // another device than D-1, a scheme that is not WebSocket, no host. With code 500 the reply's
    // own msg is the error, unless it is missing or empty.
    const std::pair<QByteArray, std::string> cases[] = {
        {bytes(ticket("wss://media.example:8443/ws/secure/D-1")), no_address},
        {bytes(ticket("wss://media.example:8443/ws/secure/D-2?t=1")), no_address},
        {bytes(ticket("https://media.example/ws/secure/D-1?t=1")), no_video},  // not ws: the plan is invalid first
        {bytes(ticket("wss:///ws/secure/D-1?t=1")), no_address},
        {bytes(edit(ticket(), "video_codec", "H264")), no_video},
        {bytes(edit(ticket(), "max_fps", 0, true)), no_video},
        {bytes(edit(ticket(), "max_fps", 29.5, true)), no_video},
        {bytes(edit(ticket(), "picture", QJsonValue::Undefined)), no_video},
        {"not json", "实时会话响应不是有效 JSON。"},
        {"[1]", "实时会话响应不是有效 JSON。"},
        {bytes(QJsonObject{{"code", 500}, {"msg", "busy"}}), "busy"},
        {bytes(QJsonObject{{"code", 500}}), "实时会话创建失败。"},
        {bytes(QJsonObject{{"code", 500}, {"msg", ""}}), "实时会话创建失败。"},
        {bytes(QJsonObject{{"code", 200}, {"data", "x"}}), "实时会话创建失败。"},
    };
    for (const auto& [body, expected] : cases) {
        const auto [plan, error] = parse_realtime_plan(body);
        EXPECT_FALSE(plan) << body.constData();
        EXPECT_EQ(error, expected) << body.constData();
    }
}

TEST(RealtimePlanParser, SilentPlanWithAudioBitrateIsValid)
{
    const auto [plan, error] = parse_realtime_plan(bytes(edit(ticket(), "audio_enabled", false, true)));
    ASSERT_TRUE(plan) << error;
    EXPECT_FALSE(plan->audio_enabled);
    EXPECT_EQ(plan->audio_bitrate, 64);
}

// The picture value says whether the endpoint's carrier may be named: it is
// read from the picture object, a missing or odd value reading as 0.
TEST(RealtimePlanParser, PictureValue)
{
    const std::pair<QJsonValue, int> cases[] = {
        {QJsonValue::Undefined, 0}, {1, 1}, {0, 0}, {2, 2}, {"1", 0}, {1.5, 0}, {true, 0}, {QJsonValue::Null, 0},
    };
    for (const auto& [value, expected] : cases) {
        QJsonObject reply = ticket();
        if (!value.isUndefined())
            reply = edit(reply, "picture", value, true);
        const auto [plan, error] = parse_realtime_plan(bytes(reply));
        // An odd value does not fail the reply: the plan is still valid and only the number falls
        // back to 0.
        ASSERT_TRUE(plan) << error << " " << bytes(reply).constData();
        EXPECT_EQ(plan->picture, expected) << bytes(reply).constData();
    }
    EXPECT_EQ(core::RealtimePlan{}.picture, 0);
}

TEST(MediaNode, AddressAndEndpoint)
{
    core::RealtimePlan plan;
    plan.device_id = "D-1";
    plan.stream_endpoint = "wss://media.example/rtc/full/secure/D-1?t=abc";
    const QUrl url = media_node_url(plan, "/api/device-operation");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "media.example");
    // The endpoint names no port, so 443 is only the fallback passed to QUrl; the text below shows
    // that none is added.
    EXPECT_EQ(url.port(443), 443);
    EXPECT_EQ(url.toString(), "https://media.example/api/device-operation");
    EXPECT_EQ(media_node_endpoint(plan), "wss://media.example/rtc/secure/D-1?t=abc");
    EXPECT_EQ(endpoint_authority(plan), "media.example");
    // A ws endpoint still gives https and wss addresses, and its port 9443 is kept in both.
    plan.stream_endpoint = "ws://127.0.0.1:9443/rtc/full/secure/D-1?q=1";
    EXPECT_EQ(media_node_url(plan, "/api/device-operation/status").toString(),
              "https://127.0.0.1:9443/api/device-operation/status");
    EXPECT_EQ(media_node_endpoint(plan), "wss://127.0.0.1:9443/rtc/secure/D-1?q=1");
    EXPECT_EQ(endpoint_authority(plan), "127.0.0.1:9443");
}

}  // namespace
