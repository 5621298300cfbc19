/*
 * Tests how a realtime session uses its control channel: when a send is accepted, in what order
 * messages leave, how heartbeats become latency and statistics, and which replies or errors end
 * the session. The first fixture uses a scripted peer connection: the node answers the offer, then
 * the tests feed texts, states and errors in through the backend and read back what was sent. Its
 * clock is moved by hand. The second fixture runs against the node's device peer to check delivery
 * and the end of the association. Timing settings are global, so both fixtures restore them.
 */
#include "core/control_messages.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/scripted_backend.h"
#include "transport/realtime/tests/session_recorder.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;

namespace {

QJsonObject send_json(const QJsonObject& object)
{
    return QJsonObject{{"send", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}};
}

// A canned answer is enough because the scripted backend takes the place of the peer connection;
// SDP needs its lines to end in CRLF.
QJsonObject answer_action()
{
    const QString sdp = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=ssrc:7 cname:d\r\n";
    return send_json({{"type", "answer"}, {"sdp", sdp}});
}

// Atomic because the session may read the clock from another thread while a test moves it.
std::atomic<qint64> fake_now{1000000};

// Sessions against the node with the scripted peer connection and an injected clock.
class ControlChannelTest : public ::testing::Test {
protected:
    // The clock is replaced after the defaults are restored, since the reset would drop it. The
    // lambda reads the global itself, so later changes of fake_now take effect at once.
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
        transport::realtime_timing().wall_clock_ms = [] { return fake_now.load(); };
        // Heartbeats are sent by hand in these tests.
        transport::realtime_timing().heartbeat_interval_ms = 3600000;
    }
    void TearDown() override { transport::realtime_timing() = transport::RealtimeTiming{}; }

    // Opens a session and waits until it reports ready; null means it did not, so callers check
    // the result before use. The reactions must be set before the open, because the offer triggers
    // them. last() is the backend made most recently, so sessions have to be opened one after
    // another.
    std::shared_ptr<ScriptedBackend> open_ready(RealtimeSocket& socket, Recorder& recorder, const QString& device,
                                                bool warm = false)
    {
        QJsonArray actions{answer_action()};
        if (warm)
            actions.append(send_json({{"type", "warm_connected"}}));
        node.set_knobs(device, {{"reactions", QJsonObject{{"offer", actions}}}});
        recorder.open(socket, make_plan(node.endpoint(device, "ticket=t", warm)));
        if (!wait_until([&] { return recorder.ready == 1; }))
            return nullptr;
        return ScriptedBackend::last();
    }

    // Delivers text as the device's reply and lets the session handle it.
    void reply(const std::shared_ptr<ScriptedBackend>& backend, const QString& text, Recorder& recorder)
    {
        // Counted before the text is emitted, so a reply handled at once is not missed. A timeout
        // is not reported here; it is left to the caller's own checks.
        const int before = recorder.texts.size();
        backend->emit_control_text(text);
        wait_until([&] { return recorder.texts.size() > before; });
    }

    LogCapture log;
    EventCapture events;
    ScriptedBackend::Install backend_install;
    RtcNode node;
};

}  // namespace

TEST_F(ControlChannelTest, SendRefusedUntilOpenAndNeverSentLater)
{
    RealtimeSocket socket;
    Recorder recorder;
    EXPECT_FALSE(socket.send_control(core::text_message("早")));
    EXPECT_TRUE(log.contains("[transport] control channel is not open target=  bytes= 27"))
        << qPrintable(log.lines().join("\n"));

    ScriptedBackend::Script script;
    // Keeps the channel closed after the answer, which holds the session between answered and
    // ready.
    script.open_on_answer = false;
    backend_install.set_script(script);
    node.set_knobs("refuse", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    recorder.open(socket, make_plan(node.endpoint("refuse")));
    ASSERT_TRUE(log.wait_for("[transport] rtc answer accepted"));
    const auto backend = ScriptedBackend::last();
    // The refused text {"early":1} is 11 bytes long, the number the log line has to show.
    EXPECT_FALSE(socket.send_control("{\"early\":1}"));
    EXPECT_TRUE(log.contains(QStringLiteral("[transport] control channel is not open target= ws://127.0.0.1:%1 bytes= 11").arg(node.port())));
    backend->open_all();
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    backend->set_state(transport::RtcBackend::Disconnected);  // fails the session
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_FALSE(socket.send_control("{\"closing\":1}"));
    // Gives a message that was queued in spite of its refusal time to show up; just heartbeats,
    // msg_type 1001, may be in the list.
    wait_until([] { return false; }, 200);
    for (const QByteArray& sent : backend->sent())
        EXPECT_TRUE(sent.startsWith("{\"msg_type\":1001")) << sent.constData();
}

TEST_F(ControlChannelTest, PeerNotConnectedRefusesSends)
{
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "notconnected", true);
    ASSERT_TRUE(backend);
    backend->set_state(transport::RtcBackend::Disconnected);  // a warm path waits instead of failing
    // The log line shows that the session has taken in the new state, so the send below is refused
    // because of it.
    ASSERT_TRUE(log.wait_for("[transport] rtc state= 3"));
    EXPECT_FALSE(socket.send_control("{}"));
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST_F(ControlChannelTest, SendsRunOnTheControlSendWorker)
{
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "worker");
    ASSERT_TRUE(backend);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(socket.send_control("{\"n\":" + std::to_string(i) + "}"));
    // 21 is the readiness heartbeat plus the 20 messages, which is also why message i is found at
    // index i + 1.
    ASSERT_TRUE(wait_until([&] { return backend->sent().size() == 21; }));
    for (const QString& name : backend->send_threads())
        EXPECT_EQ(name, "controlSendWorker");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(backend->sent()[i + 1], QByteArray("{\"n\":") + QByteArray::number(i) + "}");
    // The line is written once per session, not once per message.
    EXPECT_EQ(log.count("[transport] RTC control send worker="), 1);
}

// A channel that keeps a few bytes buffered writes its line when the amount
// differs from the one logged last, not once per send.
TEST_F(ControlChannelTest, BufferedAmountIsLoggedWhenItChanges)
{
    // The script gives one amount per send: 43 is logged, its repeats are not. A 0 writes nothing
    // and does not reset the remembered amount, so the 43 after it stays silent too. 50 differs
    // and is logged, its repeat is not, and the last 43 differs from 50 and is logged again: 43,
    // 50, 43.
    ScriptedBackend::Script script;
    // The first send is the heartbeat at readiness.
    script.buffered = {0, 43, 43, 43, 0, 43, 0, 43, 50, 50, 0, 43};
    backend_install.set_script(script);
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "buffered");
    ASSERT_TRUE(backend);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(socket.send_control("{\"n\":" + std::to_string(i) + "}"));
    ASSERT_TRUE(wait_until([&] { return backend->sent().size() == 13; }));
    ASSERT_TRUE(log.wait_for("[transport] RTC control send worker="));
    QStringList buffered;
    for (const QString& line : log.lines())
        if (line.contains("[transport] SCTP control buffered bytes="))
            buffered << line.mid(line.indexOf("[transport]"));
    EXPECT_EQ(buffered, QStringList({"[transport] SCTP control buffered bytes= 43",
                                     "[transport] SCTP control buffered bytes= 50",
                                     "[transport] SCTP control buffered bytes= 43"}));
}

TEST_F(ControlChannelTest, HeartbeatAtReadinessAndEveryInterval)
{
    // Real timers run every 100 ms while the injected clock stands still, so every heartbeat
    // carries the timestamp 5000000. The interval is set before the session opens.
    transport::realtime_timing().heartbeat_interval_ms = 100;
    fake_now = 5000000;
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "heartbeat");
    ASSERT_TRUE(backend);
    ASSERT_TRUE(wait_until([&] { return backend->sent().size() >= 3; }));
    for (const QByteArray& sent : backend->sent())
        EXPECT_EQ(sent, "{\"msg_type\":1001,\"timestamp\":5000000}");
    EXPECT_EQ(log.count("[transport] latency heartbeat sent target="), 1);
    EXPECT_TRUE(log.contains("timestamp= 5000000"));

    // A warm-path session gets its heartbeats from the pool only.
    RealtimeSocket warm;
    Recorder warm_recorder;
    auto warm_backend = open_ready(warm, warm_recorder, "heartbeat-warm", true);
    ASSERT_TRUE(warm_backend);
    // 500 ms covers five intervals, enough for a heartbeat to appear if the session sent its own.
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(warm_backend->sent().isEmpty());
}

TEST_F(ControlChannelTest, HeartbeatReplyTable)
{
    // One reply and its expected result: `rtt` is how far the clock moves between heartbeat and
    // reply, `pending` whether a heartbeat is waiting for an answer, and `latency` half the round
    // trip.
    struct Case {
        const char* name;
        QString text;
        qint64 rtt;
        bool pending;
        qint64 latency;  // -1: not a reply
    };
    // A text counts as a reply when it has `now` or a nonzero numeric timestamp, also one written
    // as a string; the value need not match the one sent. The round trip must be below 5000 ms:
    // 4999 gives 2499 by integer division, 5000 gives none.
    const Case cases[] = {
        {"now only", R"({"msg_type":1001,"now":1})", 30, true, 15},
        {"timestamp zero", R"({"timestamp":0})", 30, true, -1},
        {"timestamp string", R"({"timestamp":"123"})", 30, true, 15},
        {"timestamp not a number", R"({"timestamp":"abc"})", 30, true, -1},
        {"rtt 4999", R"({"timestamp":5})", 4999, true, 2499},
        {"rtt 5000", R"({"timestamp":5})", 5000, true, -1},
        {"rtt 0", R"({"timestamp":5})", 0, true, 0},
        {"nothing pending", R"({"timestamp":5})", 30, false, -1},
        {"not json", "hello", 30, true, -1},
    };
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "replies");
    ASSERT_TRUE(backend);
    for (const Case& c : cases) {
        recorder.latencies.clear();
        recorder.order.clear();
        fake_now = 2000000;
        // Sending restarts the measurement at 2000000, whatever the case before left open.
        if (c.pending)
            socket.send_heartbeat();
        else
            reply(backend, R"({"now":1})", recorder);  // clears anything pending
        recorder.latencies.clear();
        recorder.order.clear();
        fake_now = 2000000 + c.rtt;
        reply(backend, c.text, recorder);
        if (c.latency < 0) {
            EXPECT_TRUE(recorder.latencies.isEmpty()) << c.name;
            EXPECT_EQ(recorder.order, QStringList{"text"}) << c.name;
        } else {
            EXPECT_EQ(recorder.latencies, QList<qint64>{c.latency}) << c.name;
            // The latency is reported before the text that carried it.
            EXPECT_EQ(recorder.order, (QStringList{"latency", "text"})) << c.name;
        }
        EXPECT_EQ(recorder.texts.last(), c.text) << c.name;
    }
    // Two heartbeats, one reply: measured against the second.
    recorder.latencies.clear();
    // The second heartbeat replaces the first as the start: 3000140 - 3000100 = 40, half is 20.
    // The echoed timestamp names the first heartbeat, which would give 70, so it is not what the
    // measurement uses.
    fake_now = 3000000;
    socket.send_heartbeat();
    fake_now = 3000100;
    socket.send_heartbeat();
    fake_now = 3000140;
    reply(backend, R"({"timestamp":3000000})", recorder);
    EXPECT_EQ(recorder.latencies, QList<qint64>{20});
    // Several replies were measured, but only the first, with its 30 ms, is logged.
    EXPECT_EQ(log.count("[transport] latency heartbeat rtt="), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[transport] latency heartbeat rtt= 30 ms target= ws://127.0.0.1:%1").arg(node.port())));
}

TEST_F(ControlChannelTest, ServerStatistics)
{
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "stats");
    ASSERT_TRUE(backend);
    // -1 stands for a value the server has not sent yet.
    EXPECT_EQ(socket.server_frames(), -1);
    EXPECT_EQ(socket.server_frame_gap_ms(), -1);
    EXPECT_EQ(socket.server_keyframe_age_ms(), -1);
    EXPECT_EQ(socket.server_total_frames(), -1);
    EXPECT_EQ(socket.server_dropped(), -1);
    EXPECT_EQ(socket.server_packet_loss(), -1.0);
    fake_now = 100;
    socket.send_heartbeat();
    // The fraction of 10.9 is dropped. `server_video_frames_sent` feeds server_frames() while
    // `frames_sent` feeds server_total_frames(), so the two must not be swapped.
    reply(backend, R"({"now":1,"server_video_frames_sent":10.9,"server_video_frame_gap_ms":33,"server_keyframe_age_ms":700,"frames_sent":12,"dropped_frames":1,"packet_loss":0.5})", recorder);
    EXPECT_EQ(socket.server_frames(), 10);
    EXPECT_EQ(socket.server_frame_gap_ms(), 33);
    EXPECT_EQ(socket.server_keyframe_age_ms(), 700);
    EXPECT_EQ(socket.server_total_frames(), 12);
    EXPECT_EQ(socket.server_dropped(), 1);
    EXPECT_EQ(socket.server_packet_loss(), 0.5);
    socket.send_heartbeat();
    // Values of the wrong type leave the earlier ones in place: `dropped_frames` stays 1 and
    // `packet_loss` 0.5, while the valid frame count still moves to 20.
    reply(backend, R"({"now":1,"server_video_frames_sent":20,"dropped_frames":"x","packet_loss":"high"})", recorder);
    EXPECT_EQ(socket.server_frames(), 20);
    EXPECT_EQ(socket.server_dropped(), 1);
    EXPECT_EQ(socket.server_packet_loss(), 0.5);
}

TEST_F(ControlChannelTest, OtherTextsAndBadInput)
{
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "texts");
    ASSERT_TRUE(backend);
    // One text of 1 MiB and one of 5000 nested arrays, deeper than Qt's JSON parser follows;
    // neither may end the session.
    const QString big(1024 * 1024, QChar('x'));
    const QString deep = QString("[").repeated(5000) + QString("]").repeated(5000);
    const QStringList texts{R"({"msg_type":999,"resolution":[720,1280]})", "not json", deep, big, "[1,2]"};
    for (const QString& text : texts)
        reply(backend, text, recorder);
    EXPECT_EQ(recorder.texts, texts);
    EXPECT_EQ(socket.text_messages(), texts.size());
    // Five texts give three lines, and the check below keeps each log line under 400 characters,
    // so a long payload cannot be written out whole.
    EXPECT_EQ(log.count("[transport] text message target="), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("[transport] text message target= ws://127.0.0.1:%1 path= /rtc/full/secure/texts payload= {\"msg_type\":999").arg(node.port())));
    for (const QString& line : log.lines())
        EXPECT_LT(line.size(), 400);
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST_F(ControlChannelTest, BinaryReplies)
{
    struct Case {
        QByteArray bytes;
        bool accepted;
    };
    // A reply needs the four bytes 00 00 00 02 at its start and may end there; a shorter one,
    // another fourth byte or an empty message is refused. The lengths are given because the
    // literals contain zero bytes, where a plain C string would end.
    const Case cases[] = {
        {QByteArray("\x00\x00\x00\x02", 4), true},
        {QByteArray("\x00\x00\x00\x02\x01hello", 10), true},
        {QByteArray("\x00\x00\x00", 3), false},
        {QByteArray("\x00\x00\x00\x03\x01", 5), false},
        {QByteArray(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A refused reply ends the session, so each case gets its own socket and device name.
        RealtimeSocket socket;
        Recorder recorder;
        auto backend = open_ready(socket, recorder, QStringLiteral("binary%1").arg(n++));
        ASSERT_TRUE(backend);
        const qint64 before = socket.received_packets();
        backend->emit_control_binary(c.bytes);
        ASSERT_TRUE(wait_until([&] { return !recorder.binaries.isEmpty() || !recorder.failures.isEmpty(); })) << n;
        if (c.accepted) {
            EXPECT_EQ(recorder.binaries, QList<QByteArray>{c.bytes});
            EXPECT_EQ(socket.received_packets(), before + 1);
        } else {
            EXPECT_EQ(recorder.failures, QStringList{"RTC 控制通道收到无效的二进制回包。"}) << n;
            EXPECT_TRUE(recorder.binaries.isEmpty());
        }
    }
}

TEST_F(ControlChannelTest, ChannelErrorAndSendFailure)
{
    {
        RealtimeSocket socket;
        Recorder recorder;
        auto backend = open_ready(socket, recorder, "chanerr");
        ASSERT_TRUE(backend);
        backend->control_error("sctp abort");
        ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
        EXPECT_EQ(recorder.failures, QStringList{"RTC 控制通道错误：sctp abort"});
    }
    ScriptedBackend::Script script;
    // Makes the readiness heartbeat fail too, so the session may already be failing when
    // open_ready() returns. For that reason the result of the send below is not checked.
    script.fail_send = "queue full";
    backend_install.set_script(script);
    RealtimeSocket socket;
    Recorder recorder;
    auto backend = open_ready(socket, recorder, "sendfail");  // its heartbeat fails
    ASSERT_TRUE(backend);
    socket.send_control("{}");
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    // Leaves time for the other failed send to report; both must end in one failure.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(recorder.failures, QStringList{"RTC 控制发送失败：queue full"});
    EXPECT_EQ(log.count("[transport] RTC control send failed worker="), 1);
    EXPECT_FALSE(socket.send_control("{}"));
}

// ---- against the device peer ---------------------------------------------------

class ControlChannelPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
        transport::set_rtc_loopback_only(true);
    }
    void TearDown() override { transport::realtime_timing() = transport::RealtimeTiming{}; }

    // With the answer `peer` the node lets its device peer negotiate, so the control channel is a
    // real one; `peer` holds that device's options.
    QJsonObject knobs(const QJsonObject& peer = {})
    {
        QJsonObject k;
        k.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}});
        k.insert("peer", peer);
        return k;
    }

    // The control texts the peer has recorded on the newest connection. last() needs a connection
    // to exist, so this is called after the session is ready.
    QStringList received(const QString& device)
    {
        QStringList out;
        for (const QJsonValue& v : node.connections(device).last().toObject().value("control").toArray())
            out << v.toString();
        return out;
    }

    LogCapture log;
    RtcNode node{{"--peer"}};
};

TEST_F(ControlChannelPeerTest, MessagesArriveByteForByteAndTheClipboardAnswers)
{
    RealtimeSocket socket;
    Recorder recorder;
    node.set_knobs("bytes", knobs({{"resolution", QJsonArray{720, 1280}}, {"clipboard_text", "剪贴板"}}));
    recorder.open(socket, make_plan(node.endpoint("bytes")));
    socket.set_media_sinks([](const QByteArray&) {}, [](const QByteArray&) {});
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1 || !recorder.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(recorder.failures.isEmpty()) << qPrintable(recorder.failures.join("|"));
    core::TouchPoint touch{0, 360, 320, 0, 1, QSize(720, 1280)};
    const std::vector<std::string> messages = {
        core::key_message(4, 0, 0), core::text_message("你好 \"x\"\n"), core::touch_message(touch),
        core::scroll_message(1, 2, 0, -3, QSize(720, 1280)), core::paste_message("粘贴", true),
        core::clipboard_fetch_message()};
    for (const std::string& m : messages)
        ASSERT_TRUE(socket.send_control(m));
    // Six messages and the readiness heartbeat make 7; further heartbeats can arrive in between,
    // so they are filtered out by their prefix.
    ASSERT_TRUE(wait_until([&] { return received("bytes").size() >= 7; }));
    QStringList sent;
    for (const QString& text : received("bytes"))
        if (!text.startsWith("{\"msg_type\":1001"))
            sent << text;
    QStringList expected;
    for (const std::string& m : messages)
        expected << QString::fromStdString(m);
    EXPECT_EQ(sent, expected);
    // Video goes to its sink; only the device's binary replies reach on_binary.
    const auto replies = [&] {
        QList<QByteArray> out;
        for (const QByteArray& b : recorder.binaries)
            if (b.startsWith(QByteArray("\x00\x00\x00\x02", 4)))
                out << b;
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !replies().isEmpty(); }));
    // The four-byte type, a zero byte and the text: 5 + 9 bytes, as each of the three characters
    // takes three in UTF-8.
    EXPECT_EQ(replies(), QList<QByteArray>{QByteArray("\x00\x00\x00\x02\x00", 5) + QString("剪贴板").toUtf8()});
    // The heartbeat went out at readiness and was answered with statistics.
    ASSERT_TRUE(wait_until([&] { return recorder.latencies.size() >= 1; }));
    EXPECT_EQ(socket.server_frames(), 100);
    EXPECT_EQ(socket.server_packet_loss(), 0.25);
    EXPECT_TRUE(recorder.texts.contains(R"({"msg_type":999,"resolution":[720,1280]})"));
}

TEST_F(ControlChannelPeerTest, SendsOfTwoSessionsKeepTheirOrder)
{
    RealtimeSocket a;
    RealtimeSocket b;
    Recorder ra;
    Recorder rb;
    node.set_knobs("order-a", knobs({{"heartbeat", "none"}}));
    node.set_knobs("order-b", knobs({{"heartbeat", "none"}}));
    ra.open(a, make_plan(node.endpoint("order-a"), 1, false));
    rb.open(b, make_plan(node.endpoint("order-b"), 1, false));
    ASSERT_TRUE(wait_until([&] { return ra.ready == 1 && rb.ready == 1; }, 30000));
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(a.send_control("{\"a\":" + std::to_string(i) + "}"));
        ASSERT_TRUE(b.send_control("{\"b\":" + std::to_string(i) + "}"));
    }
    // 501 is the readiness heartbeat and 500 messages; mid(1) then drops the heartbeat so that
    // index and number agree.
    ASSERT_TRUE(wait_until([&] { return received("order-a").size() >= 501 && received("order-b").size() >= 501; }, 60000));
    const QStringList got_a = received("order-a").mid(1);
    const QStringList got_b = received("order-b").mid(1);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(got_a[i], QStringLiteral("{\"a\":%1}").arg(i));
        ASSERT_EQ(got_b[i], QStringLiteral("{\"b\":%1}").arg(i));
    }
    // One worker line for each session, however many messages it sent.
    EXPECT_EQ(log.count("[transport] RTC control send worker="), 2);
}

// The device ending the SCTP association fails the session, once. aiortc's
// close aborts it: the channel reports an error when the client next sends
// (a heartbeat at the latest). A graceful SHUTDOWN (some devices end it so)
// makes webrtcbin close no channel and fail no send; unwatched it would
// leave the session on its last picture until the peer's silence ran out,
// 30 s later, as a broken media connection.
TEST_F(ControlChannelPeerTest, TheDeviceEndingTheAssociationFailsTheSessionOnce)
{
    struct Case {
        const char* device;
        QJsonArray actions;
        QString failure;  // prefix
        bool graceful;
    };
    const QJsonObject abort{{"close_peer", true}};
    const QJsonObject shutdown{{"shutdown_association", true}};
    // The third case ends the association twice; the later abort must not add a failure to the one
    // the shutdown caused.
    const Case cases[] = {
        {"abort", {abort}, "RTC 控制通道错误：", false},
        {"shutdown", {shutdown}, "RTC 控制通道已关闭。", true},
        {"shutdown-then-close", {shutdown, abort}, "RTC 控制通道已关闭。", true},
    };
    const int heartbeat_ms = transport::realtime_timing().heartbeat_interval_ms;
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Recorder recorder;
        node.set_knobs(c.device, knobs());
        recorder.open(socket, make_plan(node.endpoint(c.device), 1, false));
        ASSERT_TRUE(wait_until([&] { return recorder.ready == 1 || !recorder.failures.isEmpty(); }, 30000)) << c.device;
        ASSERT_TRUE(recorder.failures.isEmpty()) << c.device << ": " << qPrintable(recorder.failures.join("|"));
        // Drops the lines of the setup and of earlier cases, so the teardown and failure lines
        // below belong to this ending.
        log.clear();
        ASSERT_TRUE(node.peer_actions(c.device, c.actions)) << c.device;
        if (c.graceful) {
            EXPECT_TRUE(node.connections(c.device).last().toObject().value("shutdown_sent").toBool()) << c.device;
        }
        // An abort shows at the latest with the next heartbeat, so its limit is the interval plus
        // 2 s; a graceful shutdown must be noticed within 2 s.
        ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }, c.graceful ? 2000 : heartbeat_ms + 2000))
            << c.device;
        // Whatever the ending still reports (the channel's own close or
        // error, the connection's state) comes before the teardown is done.
        ASSERT_TRUE(log.wait_for("[transport] RTC native teardown complete")) << c.device;
        // Delivers reports still queued for this thread before they are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.failures.size(), 1) << c.device << ": " << qPrintable(recorder.failures.join("|"));
        EXPECT_TRUE(recorder.failures[0].startsWith(c.failure)) << c.device << ": " << qPrintable(recorder.failures[0]);
        EXPECT_EQ(log.count("[transport] RTC source failed thread="), 1) << c.device;
    }
}
