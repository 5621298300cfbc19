/*
 * Drives the pool of pre-opened RTC connections and the RealtimeSocket fronts that claim them,
 * against a scripted signalling node. A test first gives the node its reactions for a device, then
 * calls prepare to open a slot, then opens a front with the same plan to claim that slot. Results
 * are read from the slot state, the messages the node received, the captured log and the Recorder
 * attached to the front. The reactions must be set before prepare, which may connect at once.
 * Timings are process-wide settings, so the fixture restores their defaults around its tests.
 */
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/stream_config.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/scripted_backend.h"
#include "transport/realtime/tests/session_recorder.h"

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;
using transport::RtcWarmPool;

namespace {

// Wraps a message as a node action. The message is serialised to text first, so {"type":"start"}
// becomes {"send":"{\"type\":\"start\"}"} and the node can send the string as it stands.
QJsonObject send_json(const QJsonObject& object)
{
    return QJsonObject{{"send", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}};
}

// A fixed SDP answer with a single video section, used wherever the scripted backend stands in for
// real media. The peer test swaps this action for {"answer":"peer"}.
QJsonObject answer_action()
{
    const QString sdp = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=ssrc:7 cname:d\r\n";
    return send_json({{"type", "answer"}, {"sdp", sdp}});
}

// Keeps the order of the list: acks({"warm_ready", "warm_connected"}) gives two send actions,
// ready first.
QJsonArray acks(std::initializer_list<const char*> types)
{
    QJsonArray out;
    for (const char* t : types)
        out.append(send_json({{"type", t}}));
    return out;
}

// A warm node that acknowledges everything, unless told otherwise.
QJsonObject warm_knobs(bool answer_start = true, bool answer_renew = true, QJsonArray release = {QJsonObject{{"close", 1000}}})
{
    QJsonArray offer = acks({"warm_ready", "warm_connected"});
    // The answer is prepended so that it goes out before warm_ready and warm_connected.
    offer.prepend(answer_action());
    QJsonObject reactions{{"offer", offer}, {"release", release}};
    // An empty reaction list leaves the node silent on "start", which lets a test run the pool
    // into its acknowledgement timeout. The renew switch below works the same way.
    reactions.insert("start", answer_start ? acks({"media_started"}) : QJsonArray{});
    reactions.insert("stop", acks({"media_stopped"}));
    reactions.insert("renew", answer_renew ? acks({"warm_renewed"}) : QJsonArray{});
    return {{"reactions", reactions}};
}

// Builds a plan whose endpoint points at the node. Two calls that differ in session alone describe
// the same stream, which is how tests make the fresh plan for a renewal; another channel gives a
// plan that no existing slot matches.
core::RealtimePlan plan_for(const RtcNode& node, const QString& device, int channel, const std::string& session = "s1",
                            const QString& hash = "h1")
{
    // The hash travels as percent-encoded JSON in the config query item, the place
    // stream_config_key reads it from.
    const QString config = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("{\"stream_config_hash\":\"%1\"}").arg(hash)));
    // The ticket text is a marker: the renewal test searches the whole log for it to prove that
    // tickets are not written there.
    auto plan = make_plan(node.endpoint(device, "ticket=secret-ticket&config=" + config), channel);
    plan.device_id = device.toStdString();
    plan.session_id = session;
    return plan;
}

// Tests create their pool as a local, so it is destroyed before TearDown resets the timings and
// before the node, backend and log members go away.
class WarmPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
        // One hour is far longer than a test runs, so no heartbeat falls due while the exact
        // message lists are compared.
        transport::realtime_timing().heartbeat_interval_ms = 3600000;
        transport::warm_pool_timing() = transport::WarmPoolTiming{};
    }
    void TearDown() override
    {
        transport::realtime_timing() = transport::RealtimeTiming{};
        transport::warm_pool_timing() = transport::WarmPoolTiming{};
    }

    // Lists the "type" of the messages the node received on one connection of a device, in order
    // of arrival. A connection that does not exist yet gives an empty list, so the call can be
    // polled inside wait_until.
    QStringList types(const QString& device, int connection = 0)
    {
        QStringList out;
        const QJsonArray c = node.connections(device, connection + 1);
        if (c.size() <= connection)
            return out;
        for (const QString& t : node.texts(c[connection].toObject()))
            out << QJsonDocument::fromJson(t.toUtf8()).object().value("type").toString();
        return out;
    }
    // Returns -1 when the slot is gone, so a comparison with an expected state fails instead of
    // dereferencing null.
    int state(RtcWarmPool& pool, const core::RealtimePlan& plan)
    {
        const auto slot = pool.slot(RtcWarmPool::slot_key_of(plan));
        return slot ? slot->state : -1;
    }

    // Never calls the completion, so a renewal asked for through it gets no answer.
    RtcWarmPool::RequestPlan no_request = [](RtcWarmPool::PlanCompletion, const std::shared_ptr<bool>&) {};
    RtcWarmPool::CancelRequest no_cancel = [](const std::shared_ptr<bool>&) {};
    LogCapture log;
    ScriptedBackend::Install backend;
    RtcNode node;
};

}  // namespace

// The key decides whether two plans describe the same stream, so the test pins its exact text and
// then changes one input at a time.
TEST(StreamConfig, KeyTable)
{
    auto base = make_plan("ws://127.0.0.1:9000/rtc/full/secure/d?ticket=a&config=%7B%22stream_config_hash%22%3A%22H%22%7D", 1);
    const QString key = transport::stream_config_key(base);
    // QJsonObject keeps its keys sorted, which makes the compact text stable enough to compare as
    // a string. Host with port and the hash come out of the endpoint; the ticket and the path do
    // not appear.
    EXPECT_EQ(key, "{\"audio\":true,\"audio_bitrate\":64000,\"bitrate\":4000000,\"channel\":\"control\",\"device\":\"dev\","
                   "\"fps\":30,\"hash\":\"H\",\"host\":\"127.0.0.1:9000\",\"profile\":\"HD\",\"route\":\"node-1\","
                   "\"scheme\":\"ws\",\"size\":1280}");
    // Session, codec, path and ticket all change here, yet the key must not, because a renewed
    // plan brings a new session and ticket for the same stream.
    auto same = base;
    same.session_id = "other";
    same.video_codec = "vp9";
    same.stream_endpoint = "ws://127.0.0.1:9000/elsewhere?ticket=b&config=%7B%22stream_config_hash%22%3A%22H%22%7D";
    EXPECT_EQ(transport::stream_config_key(same), key);
    auto other_hash = base;
    other_hash.stream_endpoint = "ws://127.0.0.1:9000/x?config=%7B%22stream_config_hash%22%3A%22J%22%7D";
    EXPECT_NE(transport::stream_config_key(other_hash), key);
    auto other_port = base;
    other_port.stream_endpoint = "ws://127.0.0.1:9001/rtc/full/secure/d?ticket=a&config=%7B%22stream_config_hash%22%3A%22H%22%7D";
    EXPECT_NE(transport::stream_config_key(other_port), key);
    auto other_fps = base;
    other_fps.max_fps = 60;
    EXPECT_NE(transport::stream_config_key(other_fps), key);
    // Three endpoints without a usable hash: no config at all, a config that decodes to the array
    // [1], and one that is not JSON. The hash entry is then left out rather than written empty.
    for (const char* endpoint : {"ws://h:1/p?ticket=a", "ws://h:1/p?config=%5B1%5D", "ws://h:1/p?config=nojson"}) {
        auto plan = base;
        plan.stream_endpoint = endpoint;
        EXPECT_FALSE(transport::stream_config_key(plan).contains("\"hash\"")) << endpoint;
    }
    // Channel 0 is named preview and channel 1, as in the base plan, control. A number without a
    // name, such as 7, gives an empty string.
    auto preview = base;
    preview.channel = 0;
    EXPECT_TRUE(transport::stream_config_key(preview).contains("\"channel\":\"preview\""));
    preview.channel = 7;
    EXPECT_TRUE(transport::stream_config_key(preview).contains("\"channel\":\"\""));
}

// The warm endpoint replaces the "secure" path segment with "warm" and keeps the scheme. The
// command endpoint, which a renewal sends to the node, switches to wss and drops "full". Both
// carry the query over unchanged.
TEST(StreamConfig, Endpoints)
{
    auto plan = make_plan("ws://127.0.0.1:9000/rtc/full/secure/D1?ticket=T&config=%7B%7D", 1);
    plan.device_id = "D1";
    EXPECT_EQ(transport::warm_endpoint(plan), "ws://127.0.0.1:9000/rtc/full/warm/D1?ticket=T&config=%7B%7D");
    EXPECT_EQ(transport::warm_command_endpoint(plan), "wss://127.0.0.1:9000/rtc/secure/D1?ticket=T&config=%7B%7D");
}

// Covers three outcomes of prepare: a control plan connects at once, a plan without a profile
// creates no slot, and a preview plan gets a slot that waits without a socket.
TEST_F(WarmPoolTest, PrepareOpensControlSlotsOnly)
{
    RtcWarmPool pool;
    const auto control = plan_for(node, "R1", 1);
    node.set_knobs("R1", warm_knobs());
    pool.prepare(control, "R1", "route-1", no_request, no_cancel);
    EXPECT_TRUE(log.contains("[rtc-warm] preparing rent= \"R1\" channel= control route= \"node-1\""))
        << qPrintable(log.lines().join("\n"));
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"R1\" media=0"));
    EXPECT_EQ(state(pool, control), RtcWarmPool::Ready);
    EXPECT_EQ(node.connections("R1")[0].toObject().value("path").toString(), "/rtc/full/warm/R1");
    // Preparing the same plan again must reuse the open connection and merely swap in the new
    // callables. The counter proves the swap when the release calls the cancel callable.
    int replaced = 0;
    pool.prepare(control, "R1", "route-1", no_request, [&](const std::shared_ptr<bool>&) { ++replaced; });
    // A predicate that is never true turns the wait into a fixed pause, here 300 ms in which a
    // second connection would show up.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(node.connections("R1").size(), 1);
    EXPECT_EQ(state(pool, control), RtcWarmPool::Ready);
    pool.release_rent("R1");
    EXPECT_EQ(replaced, 1);  // the new cancel callable was the one kept

    auto invalid = plan_for(node, "R2", 1);
    invalid.profile_id.clear();
    pool.prepare(invalid, "R2", "route-1", no_request, no_cancel);
    // R1 was released above and R2 was refused, so the pool is empty.
    EXPECT_EQ(pool.size(), 0u);

    const auto preview = plan_for(node, "R3", 0, "preview-session");
    pool.prepare(preview, "R3", "route-1", no_request, no_cancel);
    const auto slot = pool.slot(RtcWarmPool::slot_key_of(preview));
    ASSERT_TRUE(slot);
    // A preview key ends with the session id, so two preview sessions of one device get separate
    // slots.
    EXPECT_TRUE(slot->key.endsWith("preview-session"));
    EXPECT_EQ(slot->state, RtcWarmPool::Connecting);
    // The socket of a preview slot is opened when a front claims it, as ClaimRefusals shows.
    EXPECT_FALSE(slot->socket);
    EXPECT_EQ(pool.find_plan("R3", 0, "route-1")->session_id, "preview-session");
    EXPECT_FALSE(pool.contains("R3", 1, "route-1"));
}

// Follows one claim through its life: claimed while connecting, media started, traffic both ways,
// media stopped, media started again, all on a single connection.
TEST_F(WarmPoolTest, FrontClaimsStartsAndStopsMedia)
{
    RtcWarmPool pool;
    const auto control = plan_for(node, "M1", 1);
    node.set_knobs("M1", warm_knobs());
    pool.prepare(control, "M1", "route-1", no_request, no_cancel);
    RealtimeSocket front(&pool);
    Recorder recorder;
    recorder.open(front, control);  // claimed while the session is still connecting
    EXPECT_TRUE(log.contains("[rtc-warm] claimed existing HD connection ready= false"));
    EXPECT_EQ(front.slot_key(), RtcWarmPool::slot_key_of(control));
    // Control text is refused until the slot is streaming, and again after media stops further
    // down.
    EXPECT_FALSE(front.send_control("{}"));
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    EXPECT_EQ(state(pool, control), RtcWarmPool::Streaming);
    EXPECT_TRUE(log.contains("[rtc-warm] start rent= \"M1\""));
    EXPECT_TRUE(log.contains("[rtc-warm] media started rent= \"M1\""));
    // Index 1 is the second message the node received; index 0 is the offer.
    const QJsonObject start = QJsonDocument::fromJson(node.texts(node.connections("M1")[0].toObject())[1].toUtf8()).object();
    EXPECT_EQ(start, (QJsonObject{{"type", "start"}, {"resume_audio", true}}));
    const auto backend_made = ScriptedBackend::last();
    ASSERT_TRUE(wait_until([&] { return !backend_made->sent().isEmpty(); }));
    // The session sends a control message of its own once media starts, ahead of anything the
    // front sends.
    EXPECT_TRUE(backend_made->sent()[0].startsWith("{\"msg_type\":1001"));
    EXPECT_TRUE(front.send_control("{\"x\":1}"));
    ASSERT_TRUE(wait_until([&] { return backend_made->sent().contains("{\"x\":1}"); }));

    // Media flows to the front's sink once started.
    QList<QByteArray> video;
    front.set_media_sinks([&](const QByteArray& b) { video << b; }, {});
    backend_made->emit_video("AU");
    ASSERT_TRUE(wait_until([&] { return video.size() == 1; }));
    EXPECT_EQ(front.received_packets(), 1);  // read through the claim chain
    backend_made->emit_control_text("hello");
    ASSERT_TRUE(wait_until([&] { return recorder.texts.contains("hello"); }));
    EXPECT_EQ(front.text_messages(), 1);  // counted on the claimed session

    // Switching media off sends "stop" but keeps the claim and the connection, so the slot falls
    // back to Ready instead of closing.
    front.set_media_active(false);
    ASSERT_TRUE(log.wait_for("[rtc-warm] HD media stopped, connection retained"));
    EXPECT_EQ(state(pool, control), RtcWarmPool::Ready);
    EXPECT_FALSE(front.send_control("{}"));
    front.set_media_active(true);
    ASSERT_TRUE(wait_until([&] { return state(pool, control) == RtcWarmPool::Streaming; }));
    // The list is read from connection 0 and holds a single offer, which proves that the restart
    // did not reconnect.
    EXPECT_EQ(types("M1"), (QStringList{"offer", "start", "stop", "start"}));
    // Ready is reported once per media start, hence twice.
    EXPECT_EQ(recorder.ready, 2);
}

TEST_F(WarmPoolTest, MediaStartedWhileTheWishIsOffStopsAtOnce)
{
    RtcWarmPool pool;
    const auto control = plan_for(node, "W1", 1);
    QJsonObject knobs = warm_knobs();
    QJsonObject reactions = knobs["reactions"].toObject();
    // The half-second delay before media_started keeps the slot in Starting long enough for the
    // front to switch media off.
    reactions["start"] = QJsonArray{QJsonObject{{"sleep", 0.5}}, send_json({{"type", "media_started"}})};
    knobs["reactions"] = reactions;
    node.set_knobs("W1", knobs);
    pool.prepare(control, "W1", "route-1", no_request, no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent="));
    RealtimeSocket front(&pool);
    Recorder recorder;
    recorder.open(front, control);
    EXPECT_TRUE(log.contains("[rtc-warm] claimed existing HD connection ready= true"));
    front.set_media_active(false);  // Starting: not stopped until "media_started"
    ASSERT_TRUE(log.wait_for("[rtc-warm] HD media stopped, connection retained"));
    // The stop follows the acknowledged start. The front never hears ready and the backend gets no
    // control text, since media was unwanted by the time it started.
    EXPECT_EQ(types("W1"), (QStringList{"offer", "start", "stop"}));
    EXPECT_EQ(recorder.ready, 0);
    EXPECT_TRUE(ScriptedBackend::last()->sent().isEmpty());
}

// Walks through the reasons a claim is refused: slot held by another front, no slot for the plan,
// another preview of the device in use, and a pool that is gone.
TEST_F(WarmPoolTest, ClaimRefusals)
{
    RtcWarmPool pool;
    const auto control = plan_for(node, "C1", 1);
    node.set_knobs("C1", warm_knobs());
    pool.prepare(control, "C1", "route-1", no_request, no_cancel);
    RealtimeSocket first(&pool);
    RealtimeSocket second(&pool);
    Recorder a, b;
    a.open(first, control);
    b.open(second, control);
    EXPECT_EQ(b.failures, QStringList{"RTC 连接正在使用"});
    Recorder c;
    RealtimeSocket sync(&pool);
    // C1 has a slot for channel 1, but the channel is part of the key, so a plan for channel 2
    // finds nothing.
    c.open(sync, plan_for(node, "C1", 2));
    EXPECT_EQ(c.failures, QStringList{"RTC 预连接不存在"});
    Recorder d;
    RealtimeSocket missing(&pool);
    d.open(missing, plan_for(node, "C9", 1));
    EXPECT_EQ(d.failures, QStringList{"RTC 预连接不存在"});

    // The two plans have different sessions and so different slots. Claiming the first still
    // blocks the second, because one preview of a device may be in use at a time.
    const auto p1 = plan_for(node, "P1", 0, "ps1");
    const auto p2 = plan_for(node, "P1", 0, "ps2");
    node.set_knobs("P1", warm_knobs());
    pool.prepare(p1, "P1", "route-1", no_request, no_cancel);
    pool.prepare(p2, "P1", "route-1", no_request, no_cancel);
    RealtimeSocket pf1(&pool), pf2(&pool);
    Recorder e, f;
    e.open(pf1, p1);
    EXPECT_TRUE(e.failures.isEmpty());
    EXPECT_TRUE(pool.slot(RtcWarmPool::slot_key_of(p1))->socket);
    f.open(pf2, p2);
    EXPECT_EQ(f.failures, QStringList{"RTC 连接正在使用"});

    Recorder g;
    // The pool is deleted before the front opens. The front has to notice this and report a closed
    // manager instead of following its pointer.
    auto* gone = new RtcWarmPool;
    RealtimeSocket orphan(gone);
    delete gone;
    g.open(orphan, control);
    EXPECT_EQ(g.failures, QStringList{"RTC 预连接管理已关闭"});
    EXPECT_FALSE(orphan.send_control("{}"));
}

// Closing a front has three outcomes: a control slot whose device has an active preview stays
// warm, a control slot without that mark is dropped, and a preview slot is closed.
TEST_F(WarmPoolTest, ReleaseKeepsWarmOrDrops)
{
    RtcWarmPool pool;
    const auto kept = plan_for(node, "K1", 1);
    node.set_knobs("K1", warm_knobs());
    pool.prepare(kept, "K1", "route-1", no_request, no_cancel);
    // This mark is what makes the close below keep the connection. D1 further down goes without it
    // and loses its slot.
    pool.mark_preview_active("K1", "route-1");
    {
        RealtimeSocket front(&pool);
        Recorder r;
        r.open(front, kept);
        ASSERT_TRUE(wait_until([&] { return r.ready == 1; }));
        front.close();
        // The front lets go of the slot at once, while the slot stays in Stopping until the node
        // answers with media_stopped.
        EXPECT_EQ(state(pool, kept), RtcWarmPool::Stopping);
        EXPECT_TRUE(front.slot_key().isEmpty());
        EXPECT_FALSE(front.claimed());
    }
    ASSERT_TRUE(wait_until([&] { return state(pool, kept) == RtcWarmPool::Ready; }));
    RealtimeSocket again(&pool);
    Recorder r2;
    r2.open(again, kept);
    // The first claim came straight after prepare and was logged with ready= false, so the single
    // ready= true line belongs to the second front.
    EXPECT_EQ(log.count("[rtc-warm] claimed existing HD connection ready= true"), 1);

    const auto dropped = plan_for(node, "D1", 1);
    node.set_knobs("D1", warm_knobs());
    pool.prepare(dropped, "D1", "route-1", no_request, no_cancel);
    RealtimeSocket front(&pool);
    Recorder r3;
    r3.open(front, dropped);
    ASSERT_TRUE(wait_until([&] { return r3.ready == 1; }));
    front.close();
    EXPECT_FALSE(pool.slot(RtcWarmPool::slot_key_of(dropped)));
    // The pool forgets the slot immediately but still sends "release", and the node's reaction to
    // that message closes the connection, so the closing side is the server.
    ASSERT_TRUE(wait_until([&] { return node.connections("D1")[0].toObject().value("closed_by").toString() == "server"; }));
    EXPECT_EQ(types("D1").last(), "release");

    const auto preview = plan_for(node, "V1", 0, "vs1");
    node.set_knobs("V1", warm_knobs());
    pool.prepare(preview, "V1", "route-1", no_request, no_cancel);
    RealtimeSocket pfront(&pool);
    Recorder r4;
    r4.open(pfront, preview);
    ASSERT_TRUE(wait_until([&] { return r4.ready == 1; }));
    pfront.close();
    ASSERT_TRUE(wait_until([&] { return node.connections("V1")[0].toObject().value("close_code").toInt() == 1000; }));
    // A preview connection is closed directly with code 1000, without the "release" message that
    // control connections send.
    EXPECT_FALSE(types("V1").contains("release"));

    // A front whose slot went away only forgets its claim.
    RealtimeSocket late(&pool);
    Recorder r5;
    r5.open(late, kept);  // in use by `again`
    pool.release_rent("K1");
    // Releasing the device fails the front that holds the slot. Closing that front afterwards
    // finds no slot and just clears its key.
    EXPECT_EQ(r2.failures, QStringList{"设备正在重启或恢复出厂，旧 RTC 连接已释放"});
    again.close();
    EXPECT_TRUE(again.slot_key().isEmpty());
}

TEST_F(WarmPoolTest, AcknowledgementAndRenewalTimers)
{
    // Short timers bring the timeouts within reach of a test. The renewal acknowledgement keeps
    // 2000 ms so that the T2 renewals below do not time out by accident.
    transport::warm_pool_timing().ack_ms = 400;
    transport::warm_pool_timing().renew_ms = 300;
    transport::warm_pool_timing().renew_ack_ms = 2000;
    RtcWarmPool pool;
    {
        const auto plan = plan_for(node, "T1", 1);
        // The node never answers "start", so the 400 ms acknowledgement timer fails the slot and
        // the text reaches the front.
        node.set_knobs("T1", warm_knobs(false));
        pool.prepare(plan, "T1", "route-1", no_request, no_cancel);
        RealtimeSocket front(&pool);
        Recorder r;
        r.open(front, plan);
        ASSERT_TRUE(wait_until([&] { return !r.failures.isEmpty(); }));
        EXPECT_EQ(r.failures, QStringList{"RTC 预连接或媒体启停确认超时"});
        EXPECT_TRUE(log.contains("[rtc-warm] failed rent= \"T1\" error= \"RTC 预连接或媒体启停确认超时\""));
    }
    // Renewal with a fresh ticket.
    const auto plan = plan_for(node, "T2", 1, "first");
    node.set_knobs("T2", warm_knobs());
    const QString key = RtcWarmPool::slot_key_of(plan);
    // The session the slot held when each renewal was asked for.
    std::vector<std::string> held;
    // The request callable hands out this same session for each renewal. The first replaces
    // "first" with "second" and is accepted; the next offers "second" while the slot already holds
    // it and is rejected as a reused one-time id.
    std::string next_session = "second";
    pool.prepare(plan, "T2", "route-1",
                 [&](RtcWarmPool::PlanCompletion done, const std::shared_ptr<bool>&) {
                     if (const auto slot = pool.slot(key))
                         held.push_back(slot->current_session_id);
                     auto fresh = plan_for(node, "T2", 1, next_session);
                     // Answers 10 ms later, as a network reply would. The T3 and T4 requests below
                     // call done from inside the request, so both ways of completing are covered.
                     QTimer::singleShot(10, [done, fresh] { done(fresh, ""); });
                 },
                 no_cancel);
    ASSERT_TRUE(wait_until([&] { return types("T2").contains("renew"); }));
    const QStringList texts = node.texts(node.connections("T2")[0].toObject());
    // Picks the first message that mentions renew. Its endpoint is the command form of the fresh
    // plan, hence wss and the path without "full".
    const QJsonObject renew = QJsonDocument::fromJson(texts[texts.indexOf(QRegularExpression(".*renew.*"))].toUtf8()).object();
    EXPECT_EQ(QUrl(renew.value("endpoint").toString()).scheme(), "wss");
    EXPECT_EQ(QUrl(renew.value("endpoint").toString()).path(), "/rtc/secure/T2");
    // The renewal took "second"; the next one, asked for while the slot held
    // it (the acknowledgement came, or the slot would have failed on its
    // timer), got the same session id again, which fails the slot. The slot
    // may be gone before the test looks between the two renewals, so what it
    // held is taken when each renewal is asked for.
    ASSERT_TRUE(wait_until([&] { return !pool.slot(key); }, 5000));
    EXPECT_EQ(held, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(log.contains("[rtc-warm] failed rent= \"T2\" error= \"RTC 续期票据身份、配置或一次性标识无效\""));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("secret-ticket")) << qPrintable(line);

    // A failed request passes its text on; a missing "warm_renewed" times out.
    const auto p3 = plan_for(node, "T3", 1);
    node.set_knobs("T3", warm_knobs());
    pool.prepare(p3, "T3", "route-1",
                 [](RtcWarmPool::PlanCompletion done, const std::shared_ptr<bool>&) { done(std::nullopt, "网络错误。"); },
                 no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] failed rent= \"T3\" error= \"网络错误。\""));
    // Shortened only now that the T2 renewals are over. T4 gets a valid fresh plan, but its node
    // stays silent on "renew", so this timer ends the slot.
    transport::warm_pool_timing().renew_ack_ms = 300;
    const auto p4 = plan_for(node, "T4", 1, "a");
    node.set_knobs("T4", warm_knobs(true, false));
    pool.prepare(p4, "T4", "route-1",
                 [&](RtcWarmPool::PlanCompletion done, const std::shared_ptr<bool>&) { done(plan_for(node, "T4", 1, "b"), ""); },
                 no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] failed rent= \"T4\" error= \"RTC 预连接续期确认超时\""));
}

// Covers slots dropped because the device list or its preview changed, then the takeover signal a
// node gives by closing with code 4001.
TEST_F(WarmPoolTest, DeviceChangesAndTakeover)
{
    RtcWarmPool pool;
    int takeovers = 0;
    pool.takeover_handler = [&] { ++takeovers; };
    for (const char* device : {"A", "B", "C"})
        node.set_knobs(device, warm_knobs());
    pool.prepare(plan_for(node, "A", 1), "A", "route-1", no_request, no_cancel);
    pool.prepare(plan_for(node, "B", 1), "B", "route-1", no_request, no_cancel);
    pool.prepare(plan_for(node, "C", 0, "cs"), "C", "route-1", no_request, no_cancel);
    // Two ready lines for three devices, because the preview slot of C does not connect before a
    // front claims it.
    ASSERT_TRUE(wait_until([&] { return log.count("[rtc-warm] ready rent=") == 2; }));
    RealtimeSocket front(&pool);
    Recorder r;
    r.open(front, plan_for(node, "A", 1));
    pool.release_for_stopped_preview("A");  // held by a front: only the mark goes
    EXPECT_TRUE(pool.slot(RtcWarmPool::slot_key_of(plan_for(node, "A", 1))));
    pool.release_for_stopped_preview("B");
    EXPECT_FALSE(pool.slot(RtcWarmPool::slot_key_of(plan_for(node, "B", 1))));
    EXPECT_TRUE(log.contains("error= \"小窗口已停止，高清预连接已释放\""));
    // An empty list keeps nothing: the unclaimed slot of C goes silently, while the one claimed
    // for A also fails its front.
    pool.retain_only({});
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(r.failures, QStringList{"设备已移除，RTC 预连接已释放"});

    QJsonObject knobs = warm_knobs();
    QJsonObject reactions = knobs["reactions"].toObject();
    QJsonArray offer = reactions["offer"].toArray();
    // The node completes the handshake, waits 0.3 s and then closes with 4001.
    offer.append(QJsonObject{{"sleep", 0.3}});
    offer.append(QJsonObject{{"close", 4001}});
    reactions["offer"] = offer;
    knobs["reactions"] = reactions;
    node.set_knobs("X", knobs);
    pool.prepare(plan_for(node, "X", 1), "X", "route-1", no_request, no_cancel);
    ASSERT_TRUE(wait_until([&] { return takeovers == 1; }));
    // Leaves time for a second call of the handler. A takeover must be reported once and not be
    // logged as a signalling failure as well.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(takeovers, 1);
    EXPECT_FALSE(log.contains("RTC 预连接信令断开"));

    node.set_knobs("Y", knobs);
    pool.prepare(plan_for(node, "Y", 1), "Y", "route-1", no_request, no_cancel);
    // The pool is cleared before the close with 4001 can arrive. The 800 ms pause outlasts the
    // node's 0.3 s delay, so a handler call from the cleared slot would be counted.
    pool.clear();
    wait_until([] { return false; }, 800);
    EXPECT_EQ(takeovers, 1);
}

// Runs outside the fixture, so no scripted backend is installed and access units from the node's
// peer pass through the whole chain to the front's sink.
TEST(WarmPoolPeer, FrontReceivesTheDevicesAccessUnits)
{
    RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    LogCapture log;
    transport::set_rtc_loopback_only(true);
    QJsonObject knobs = warm_knobs();
    QJsonObject reactions = knobs["reactions"].toObject();
    QJsonArray offer = acks({"warm_ready", "warm_connected"});
    offer.prepend(QJsonObject{{"answer", "peer"}});
    reactions["offer"] = offer;
    // Media is switched on before media_started is sent, and switched off before media_stopped, so
    // the acknowledgement matches what the peer is already doing.
    QJsonArray start{QJsonObject{{"media", true}}};
    start.append(send_json({{"type", "media_started"}}));
    reactions["start"] = start;
    QJsonArray stop{QJsonObject{{"media", false}}};
    stop.append(send_json({{"type", "media_stopped"}}));
    reactions["stop"] = stop;
    knobs["reactions"] = reactions;
    knobs["peer"] = QJsonObject{};
    node.set_knobs("E2E", knobs);
    RtcWarmPool pool;
    const auto plan = plan_for(node, "E2E", 1);
    pool.prepare(plan, "E2E", "route-1", [](RtcWarmPool::PlanCompletion, const std::shared_ptr<bool>&) {},
                 [](const std::shared_ptr<bool>&) {});
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"E2E\" media=0", 30000));
    // Half a second of a ready but unclaimed slot. If the node had sent media without a start,
    // sent_aus would exist by then.
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(node.connections("E2E")[0].toObject().value("sent_aus").isUndefined()) << "no media before start";
    RealtimeSocket front(&pool);
    Recorder recorder;
    // Guards the list between the sink and the checks below, so the test does not depend on which
    // thread delivers the video.
    QMutex mutex;
    QList<QByteArray> video;
    front.set_media_sinks([&](const QByteArray& b) { QMutexLocker l(&mutex); video << b; }, {});
    recorder.open(front, plan);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }, 30000));
    ASSERT_TRUE(wait_until([&] { QMutexLocker l(&mutex); return video.size() >= 5; }, 20000));
    QMutexLocker l(&mutex);
    // Each access unit must begin with the four-byte start code 00 00 00 01. The explicit length
    // matters: without it the literal would end at its first zero byte and the empty prefix would
    // match anything.
    for (const QByteArray& au : video)
        EXPECT_TRUE(au.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
}

TEST_F(WarmPoolTest, EventsInTheWrongStateChangeNothing)
{
    RtcWarmPool pool;
    const auto plan = plan_for(node, "S1", 1);
    QJsonObject knobs = warm_knobs();
    QJsonObject reactions = knobs["reactions"].toObject();
    QJsonArray offer = reactions["offer"].toArray();
    // The pause lets the slot become Ready first, so the three acknowledgements that follow answer
    // nothing the pool has sent.
    offer.append(QJsonObject{{"sleep", 0.3}});
    for (const QJsonValue& v : acks({"media_started", "media_stopped", "warm_renewed"}))
        offer.append(v);
    reactions["offer"] = offer;
    knobs["reactions"] = reactions;
    node.set_knobs("S1", knobs);
    pool.prepare(plan, "S1", "route-1", no_request, no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"S1\""));
    wait_until([] { return false; }, 800);
    EXPECT_EQ(state(pool, plan), RtcWarmPool::Ready);
    EXPECT_FALSE(log.contains("[rtc-warm] media started"));
    EXPECT_FALSE(log.contains("HD media stopped"));
    // The node received nothing beyond the offer, so the stray messages did not provoke a reply
    // either.
    EXPECT_EQ(types("S1"), QStringList{"offer"});
}

// A renewal is in flight when the front closes. The request must be cancelled and its late answer
// ignored, yet the slot has to survive and renew again later.
TEST_F(WarmPoolTest, ReleaseDuringARenewalAbandonsIt)
{
    transport::warm_pool_timing().renew_ms = 300;
    // Declared before the pool: its destructor still calls the cancel callable.
    std::vector<std::pair<RtcWarmPool::PlanCompletion, std::shared_ptr<bool>>> requests;
    std::vector<std::shared_ptr<bool>> cancelled;
    RtcWarmPool pool;
    const auto plan = plan_for(node, "N1", 1, "first");
    node.set_knobs("N1", warm_knobs());
    pool.prepare(plan, "N1", "route-1",
                 [&](RtcWarmPool::PlanCompletion done, const std::shared_ptr<bool>& flag) { requests.push_back({done, flag}); },
                 [&](const std::shared_ptr<bool>& flag) { cancelled.push_back(flag); });
    // Without this mark the close below would drop the slot and there would be nothing left to
    // renew.
    pool.mark_preview_active("N1", "route-1");
    RealtimeSocket front(&pool);
    Recorder r;
    r.open(front, plan);
    ASSERT_TRUE(wait_until([&] { return r.ready == 1 && requests.size() == 1; }));
    front.close();
    ASSERT_GE(cancelled.size(), 1u);
    // The flag handed out with the request is the one set and passed to the cancel callable, so
    // the requester can match the two by pointer.
    EXPECT_TRUE(*cancelled[0]);
    EXPECT_EQ(cancelled[0], requests[0].second);
    const auto slot = pool.slot(RtcWarmPool::slot_key_of(plan));
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->renewing);
    requests[0].first(plan_for(node, "N1", 1, "second"), "");  // late answer: ignored
    // Time for a wrongly accepted answer to produce a "renew" message.
    wait_until([] { return false; }, 100);
    EXPECT_FALSE(types("N1").contains("renew"));
    EXPECT_EQ(slot->current_session_id, "first");
    // Once the slot is warm again the renewal timer runs anew and asks with a fresh, unset flag.
    // Answering that request is accepted and sends "renew".
    ASSERT_TRUE(wait_until([&] { return requests.size() == 2; }));
    EXPECT_FALSE(*requests[1].second);
    requests[1].first(plan_for(node, "N1", 1, "third"), "");
    ASSERT_TRUE(wait_until([&] { return types("N1").contains("renew"); }));
    EXPECT_TRUE(pool.slot(RtcWarmPool::slot_key_of(plan)));
}
