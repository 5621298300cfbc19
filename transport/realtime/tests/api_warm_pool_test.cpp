// The warm pool as the API client drives it: tickets from the stand-in
// service point at the media node with its device peer.
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/session_recorder.h"
#include "tests/support/file_environment.h"

#include <QJsonDocument>
#include <QMutex>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::LogCapture;
using orvane::test::Recorder;
using orvane::test::RtcNode;
using orvane::test::StandIn;
using orvane::test::send_json_action;
using orvane::test::standin;
using orvane::test::wait_until;
using orvane::test::warm_peer_knobs;

namespace {

// The initializer runs before main, so the environment is already registered when the tests start.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};

// Derives the other ids from the rent id: "12" gives phone_identify dev-12 and phone_id 5012. The
// node's knobs and connections are looked up under the dev- form, so the tests have to keep to
// this pattern.
core::DeviceSummary device(const std::string& rent_id)
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.online = true;
    d.phone_identify = "dev-" + rent_id;
    d.phone_id = "50" + rent_id;
    return d;
}

// Reads the newest connection alone, so frames of an earlier session of the device do not show. A
// device that has not connected gives an empty list.
QList<QJsonObject> frames(RtcNode& node, const QString& device)
{
    QList<QJsonObject> out;
    const QJsonArray connections = node.connections(device);
    if (connections.isEmpty())
        return out;
    for (const QString& text : node.texts(connections.last().toObject()))
        out << QJsonDocument::fromJson(text.toUtf8()).object();
    return out;
}

// Asks the node again on each call, which lets it serve as the condition of a wait.
bool has_frame(RtcNode& node, const QString& device, const QString& type)
{
    for (const QJsonObject& frame : frames(node, device))
        if (frame.value("type").toString() == type)
            return true;
    return false;
}

}  // namespace

TEST(ApiWarmPool, PreviewPlanPreparesAControlSlotThatAFrontClaims)
{
    RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    LogCapture log;
    set_rtc_loopback_only(true);
    // These timings are process-wide, so values set by another test are put back to the defaults
    // first.
    realtime_timing() = RealtimeTiming{};
    warm_pool_timing() = WarmPoolTiming{};
    // Set before the client asks for anything: the pool connects to dev-12 by itself once the
    // preview plan is in.
    node.set_knobs("dev-12", warm_peer_knobs());
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});
    // The factory goes in before the client turns its pool on; the cast below then finds an
    // ApiWarmPool.
    ApiWarmPool::install();
    RealApiClient client;
    client.enable_warm_pool();
    auto* api_pool = dynamic_cast<ApiWarmPool*>(client.warm_pool());
    ASSERT_NE(api_pool, nullptr);

    // The preview plan comes back and the client prepares the control slot.
    std::optional<core::RealtimePlan> preview;
    client.request_stream_plan(kSession, device("12"), 0, "route-1",
                               [&](std::optional<core::RealtimePlan> plan, std::string) { preview = plan; });
    ASSERT_TRUE(wait_until([&] { return preview.has_value(); }, 20000));
    EXPECT_EQ(preview->channel, 0);
    ASSERT_TRUE(log.wait_for("[rtc-warm] preparing rent= \"12\" channel= control route= \"node-1\"", 20000));
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"12\" media=0", 30000));
    const QJsonArray warm = node.connections("dev-12");
    ASSERT_EQ(warm.size(), 1);
    EXPECT_TRUE(warm[0].toObject().value("sent_aus").isUndefined()) << "no media before start";

    // A control plan for the same route is answered from the pool, with no new ticket.
    const int tickets_before = standin().requests().size();
    std::optional<core::RealtimePlan> control;
    client.request_stream_plan(kSession, device("12"), 1, "route-1",
                               [&](std::optional<core::RealtimePlan> plan, std::string) { control = plan; });
    // Checked without waiting: a pooled plan is delivered inside request_stream_plan() itself.
    ASSERT_TRUE(control.has_value());
    EXPECT_EQ(control->channel, 1);
    EXPECT_EQ(control->device_id, "dev-12");
    // An unchanged request count shows that the plan came without asking the service.
    EXPECT_EQ(standin().requests().size(), tickets_before);

    RealtimeSocket front(api_pool->pool());
    Recorder recorder;
    QMutex mutex;
    QList<QByteArray> video;
    // The sink can run on another thread, so the list is touched under the mutex here and in the
    // checks.
    front.set_media_sinks([&](const QByteArray& b) { QMutexLocker l(&mutex); video << b; }, {});
    recorder.open(front, *control);
    ASSERT_TRUE(log.wait_for("[rtc-warm] claimed existing HD connection ready= true", 20000));
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }, 30000)) << recorder.failures.join("; ").toStdString();
    ASSERT_TRUE(wait_until([&] { QMutexLocker l(&mutex); return video.size() >= 5; }, 20000));
    {
        QMutexLocker l(&mutex);
        for (const QByteArray& au : video)
            EXPECT_TRUE(au.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
    }
    // The last start frame decides; a frame without resume_audio reads as false.
    bool resumed = false;
    for (const QJsonObject& frame : frames(node, "dev-12"))
        if (frame.value("type").toString() == "start")
            resumed = frame.value("resume_audio").toBool();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(node.connections("dev-12").size(), 1) << "the front used the warm session";

    // The preview stops while the front is live, so closing the front releases the slot.
    client.cancel_stream_requests("12");
    front.close();
    ASSERT_TRUE(wait_until([&] { return has_frame(node, "dev-12", "release"); }, 20000));
    EXPECT_FALSE(api_pool->find_plan("12", 1, "route-1"));
    EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("ticket=")) << line.toStdString();
    // The factory is static and would outlive this test, so it is emptied again.
    RealApiClient::set_warm_pool_factory({});
}

TEST(ApiWarmPool, TakeoverOfAPooledSessionReachesTheClient)
{
    RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    LogCapture log;
    set_rtc_loopback_only(true);
    warm_pool_timing() = WarmPoolTiming{};
    QJsonObject knobs = warm_peer_knobs();
    // QJsonObject hands out copies of nested values, so the changed reactions must be stored back
    // into the knobs.
    QJsonObject reactions = knobs["reactions"].toObject();
    // After the answer and warm_ready the session has 0.3 s in the pool before the node closes it
    // with 4001, the code that counts as a takeover here.
    reactions["offer"] = QJsonArray{QJsonObject{{"answer", "peer"}}, send_json_action({{"type", "warm_ready"}}),
                                    QJsonObject{{"sleep", 0.3}}, QJsonObject{{"close", 4001}}};
    knobs["reactions"] = reactions;
    node.set_knobs("dev-13", knobs);
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});
    ApiWarmPool::install();
    RealApiClient client;
    client.enable_warm_pool();
    int takeovers = 0;
    // No front is opened in this test, so a call here can come from the pooled session alone.
    client.set_screen_takeover_handler([&] { ++takeovers; });
    std::optional<core::RealtimePlan> preview;
    client.request_stream_plan(kSession, device("13"), 0, "",
                               [&](std::optional<core::RealtimePlan> plan, std::string) { preview = plan; });
    ASSERT_TRUE(wait_until([&] { return takeovers == 1; }, 30000));
    // A condition that stays false spends the full 500 ms, time in which a second report of the
    // same takeover would be counted.
    wait_until([] { return false; }, 500);
    EXPECT_EQ(takeovers, 1);
    EXPECT_FALSE(client.warm_pool()->find_plan("13", 1, ""));
    RealApiClient::set_warm_pool_factory({});
}
