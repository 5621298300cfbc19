/*
 * Runs RealtimeSocket sessions over real websockets against a local RtcNode, while ScriptedBackend
 * takes the place of the media library. A session test first gives a device its knobs, which
 * script how the node reacts to each message, then opens the socket and waits for the outcome.
 * Results are read from three sides: the callbacks gathered by Recorder, the captured log and
 * runtime events, and the node's own record of each connection. Log, events and node last for a
 * whole test, so table tests use a fresh device name per case and compare counts with earlier
 * ones.
 */
#include "tests/support/qstring_print.h"
#include "transport/realtime/endpoint.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/signalling_executor.h"
#include "transport/realtime/signalling_socket.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/scripted_backend.h"
#include "transport/realtime/tests/session_recorder.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <thread>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;

namespace {

// Builds a small answer with one video section and one data section. The SSRCs count up from 1000,
// so answer_sdp(1) offers just 1000, while 0 and 2 give the missing and ambiguous cases that a
// session must refuse.
QString answer_sdp(int video_ssrcs)
{
    QString sdp = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                  "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:video\r\na=sendonly\r\n";
    for (int i = 0; i < video_ssrcs; ++i)
        sdp += QStringLiteral("a=ssrc:%1 cname:dev\r\n").arg(1000 + i);
    sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data\r\n";
    return sdp;
}

// QJsonObject keeps its keys sorted, so the node sends "code" before "type" whatever order the
// test wrote them in.
QJsonObject send_json(const QJsonObject& object)
{
    return QJsonObject{{"send", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}};
}

QJsonObject answer_action(int ssrcs = 1)
{
    return send_json({{"type", "answer"}, {"sdp", answer_sdp(ssrcs)}});
}

class RealtimeSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
    }
    // Some tests shorten the timings, which are shared by the whole process. Resetting them here
    // keeps those values from leaking into tests outside this fixture.
    void TearDown() override { transport::realtime_timing() = transport::RealtimeTiming{}; }

    // Opens a session against the node with the given knobs; waits for "ready"
    // when the knobs answer the offer.
    void open(RealtimeSocket& socket, Recorder& recorder, const QString& device, const QJsonObject& knobs,
              int channel = 1, bool warm = false)
    {
        // The knobs go in before the socket opens, so they are in place when the connection
        // arrives.
        node.set_knobs(device, knobs);
        recorder.open(socket, make_plan(node.endpoint(device, "ticket=secret-ticket", warm), channel));
    }

    // Members are destroyed in reverse order, so both captures outlive the backend and the node.
    // The sockets are locals of the test bodies and are gone before any of these.
    LogCapture log;
    EventCapture events;
    ScriptedBackend::Install backend;
    RtcNode node;
};

}  // namespace

// The label keeps scheme, host and port and drops path and query, which is what keeps a ticket out
// of the log. A missing or zero port becomes "-", and a URL without a usable host becomes one
// fixed text that repeats none of the input.
TEST(EndpointLabel, Table)
{
    EXPECT_EQ(transport::endpoint_label("ws://127.0.0.1:8080/rtc/full/secure/d?ticket=t"), "ws://127.0.0.1:8080");
    EXPECT_EQ(transport::endpoint_label("ws://h/x"), "ws://h:-");
    EXPECT_EQ(transport::endpoint_label("ws://h:0/x"), "ws://h:-");
    EXPECT_EQ(transport::endpoint_label("ws://"), "<invalid-endpoint>");
    EXPECT_EQ(transport::endpoint_label("not a url at all"), "<invalid-endpoint>");
    // The bracket of the IPv6 address is never closed, so the host cannot be parsed.
    EXPECT_EQ(transport::endpoint_label("ws://[::1/x"), "<invalid-endpoint>");
    EXPECT_EQ(transport::endpoint_label(""), "<invalid-endpoint>");
}

TEST(EndpointQuery, ControlChannelInputMethod)
{
    // Every earlier input_method goes, duplicates included, and the local one is appended after
    // the parameters that remain.
    EXPECT_EQ(transport::with_local_input_method("ws://h:1/p?input_method=a&x=1&input_method=b"),
              "ws://h:1/p?x=1&input_method=local");
    EXPECT_EQ(transport::with_local_input_method("ws://h:1/p"), "ws://h:1/p?input_method=local");
    // Percent escapes must come through exactly as written; decoding and encoding them again could
    // change the value.
    EXPECT_EQ(transport::with_local_input_method("ws://h:1/p?config=%7B%22a%22%3A1%7D"),
              "ws://h:1/p?config=%7B%22a%22%3A1%7D&input_method=local");
}

TEST_F(RealtimeSocketTest, InvalidPlanIsRejectedInsideOpen)
{
    RealtimeSocket socket;
    Recorder recorder;
    auto plan = make_plan(node.endpoint("rejected"));
    // This codec alone makes the otherwise valid plan unacceptable.
    plan.video_codec = "H264";
    recorder.open(socket, plan);
    // There is no wait between open and this check, so the failure has to be delivered before open
    // returns.
    EXPECT_EQ(recorder.failures, QStringList{"实时会话参数无效。"});
    EXPECT_TRUE(log.contains(QStringLiteral("[transport] websocket plan rejected target= ws://127.0.0.1:%1").arg(node.port())));
    // Closing a session that was refused must neither add a second failure nor reach the node.
    socket.close();
    wait_until([] { return false; }, 300);
    EXPECT_EQ(node.connections("rejected", 1, 300).size(), 0);
    EXPECT_EQ(recorder.failures.size(), 1);
}

TEST_F(RealtimeSocketTest, QueryPerChannelAndTicketNeverLogged)
{
    // The repeated input_method shows whether a channel's query is rewritten or passed on
    // untouched.
    const QString query = "input_method=a&x=1&input_method=b";
    for (int channel : {0, 1, 2}) {
        RealtimeSocket socket;
        Recorder recorder;
        const QString device = QStringLiteral("query%1").arg(channel);
        node.set_knobs(device, {});
        recorder.open(socket, make_plan(node.endpoint(device, query + "&ticket=secret-ticket"), channel));
        const QJsonArray connections = node.connections(device);
        ASSERT_EQ(connections.size(), 1);
        // Only channel 1 has its query rewritten: both input_method entries vanish and the local
        // one follows the ticket. Channels 0 and 2 send the query exactly as given, duplicates and
        // order included.
        const QString expected = channel == 1 ? "x=1&ticket=secret-ticket&input_method=local"
                                              : query + "&ticket=secret-ticket";
        EXPECT_EQ(connections[0].toObject().value("query").toString(), expected) << channel;
    }
    // The ticket was in the URL of all three sessions, so every captured line is searched and not
    // just the one about opening.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("secret-ticket")) << qPrintable(line);
}

TEST_F(RealtimeSocketTest, WebsocketsShareOneSignallingThreadAndCallbacksRunOnGui)
{
    RealtimeSocket first;
    RealtimeSocket second;
    Recorder a;
    Recorder b;
    open(first, a, "thread-a", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    open(second, b, "thread-b", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    ASSERT_TRUE(wait_until([&] { return a.ready == 1 && b.ready == 1; }));
    // The capture notes the thread that wrote each line. Two openings on one shared thread leave a
    // single element in the set.
    QSet<QThread*> threads;
    for (const auto& line : log.entries())
        if (line.text.contains("[transport] websocket opening"))
            threads.insert(line.thread);
    ASSERT_EQ(threads.size(), 1);
    EXPECT_NE(*threads.begin(), QCoreApplication::instance()->thread());
    EXPECT_EQ(*threads.begin(), transport::signalling_executor()->thread_handle());
    // The recorder notes callbacks that arrive on a thread other than the GUI one; there must be
    // none, although signalling runs elsewhere.
    EXPECT_FALSE(a.off_gui_thread);
    EXPECT_FALSE(b.off_gui_thread);
}

TEST_F(RealtimeSocketTest, ExecutorCanBeDestroyedAndIsMadeAgain)
{
    {
        // The inner scope destroys the first socket before the executor it used is deleted.
        RealtimeSocket socket;
        Recorder recorder;
        open(socket, recorder, "exec1", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
        ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    }
    // The next session has to find a new executor. If the stale pointer were kept, the second open
    // below could not become ready.
    delete transport::signalling_executor();
    EXPECT_TRUE(log.contains("[transport] signalling thread stopping"));
    RealtimeSocket socket;
    Recorder recorder;
    open(socket, recorder, "exec2", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    EXPECT_TRUE(wait_until([&] { return recorder.ready == 1; }));
}

TEST_F(RealtimeSocketTest, OfferIsCompactAndVideoOffOnlyForSync)
{
    for (int channel : {1, 2}) {
        RealtimeSocket socket;
        Recorder recorder;
        const QString device = QStringLiteral("offer%1").arg(channel);
        open(socket, recorder, device, {}, channel);
        ASSERT_TRUE(log.wait_for("[transport] rtc offer sent"));
        QStringList texts;
        // The log line only tells that the client has sent the offer, so the node is polled until
        // it has recorded it. The assignment inside the condition keeps the last reading for the
        // checks that follow.
        wait_until([&] { return !(texts = node.texts(node.connections(device)[0].toObject())).isEmpty(); });
        ASSERT_EQ(texts.size(), 1);
        const QString local = ScriptedBackend::last()->local_description();
        // The expected text is put together by hand because "type" must come before "sdp", and
        // QJsonObject would sort them. To escape the description, it is serialised as an array of
        // one string, and the two brackets are cut off: ["v=0"] becomes "v=0" with its quotes.
        QString expected = QStringLiteral("{\"type\":\"offer\",\"sdp\":") +
                           QString::fromUtf8(QJsonDocument(QJsonArray{local}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        // Only the sync channel, 2, asks for video to be off; on channel 1 the field must be
        // absent, not true.
        if (channel == 2)
            expected += ",\"video_enabled\":false";
        expected += "}";
        EXPECT_EQ(texts[0], expected);
    }
}

TEST_F(RealtimeSocketTest, NoLocalDescriptionFails)
{
    ScriptedBackend::Script script;
    // The script has to be set before open, since the session makes its peer connection from it.
    script.local_description = false;
    backend.set_script(script);
    RealtimeSocket socket;
    Recorder recorder;
    open(socket, recorder, "nolocal", {});
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_EQ(recorder.failures, QStringList{"RTC 未生成会话描述。"});
}

TEST_F(RealtimeSocketTest, SyncReadinessNeedsVideoStateConfirmation)
{
    struct Case {
        QJsonObject state;
        bool ready;
    };
    // Only the first state confirms the session. The others differ from it in one point each:
    // "enabled" as a string instead of a boolean, another profile, and video left on.
    const Case cases[] = {
        {{{"type", "video_state"}, {"enabled", false}, {"profile_id", "SyncHD"}}, true},
        {{{"type", "video_state"}, {"enabled", "false"}, {"profile_id", "SyncHD"}}, false},
        {{{"type", "video_state"}, {"enabled", false}, {"profile_id", "HD"}}, false},
        {{{"type", "video_state"}, {"enabled", true}, {"profile_id", "SyncHD"}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Recorder recorder;
        const QString device = QStringLiteral("sync%1").arg(n++);
        // The pause puts the state clearly after the answer, so an accepted answer alone cannot
        // pass for readiness. Channel 2 is what makes the confirmation necessary.
        open(socket, recorder, device,
             {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action(), QJsonObject{{"sleep", 0.3}}, send_json(c.state)}}}}},
             2);
        ASSERT_TRUE(log.wait_for("[transport] rtc answer accepted"));
        // Waiting for either result lets a wrong outcome fail in the checks below at once, without
        // running into the timeout.
        ASSERT_TRUE(wait_until([&] { return recorder.ready + recorder.failures.size() > 0; }));
        if (c.ready) {
            EXPECT_EQ(recorder.ready, 1);
            EXPECT_TRUE(recorder.failures.isEmpty());
        } else {
            EXPECT_EQ(recorder.ready, 0);
            EXPECT_EQ(recorder.failures, QStringList{"RTC 同步控制状态确认不一致。"});
        }
    }
}

TEST_F(RealtimeSocketTest, AnswerTable)
{
    // "refuse" is the error with which the scripted backend turns the answer down, and "failure"
    // is the text the session must then report.
    struct Case {
        QJsonObject answer;
        QString refuse;
        QString failure;  // empty: accepted
    };
    // The first four answers are stopped by the session's own checks: no description, an empty
    // one, no video SSRC, two of them. The last has a valid description, and it is the backend
    // that rejects it.
    const Case cases[] = {
        {{{"type", "answer"}}, {}, "RTC 应答缺少会话描述。"},
        {{{"type", "answer"}, {"sdp", ""}}, {}, "RTC 应答缺少会话描述。"},
        {{{"type", "answer"}, {"sdp", answer_sdp(0)}}, {}, "RTC 应答缺少唯一的视频 SSRC。"},
        {{{"type", "answer"}, {"sdp", answer_sdp(2)}}, {}, "RTC 应答缺少唯一的视频 SSRC。"},
        {{{"type", "answer"}, {"sdp", answer_sdp(1)}}, {}, {}},
        {{{"type", "answer"}, {"sdp", answer_sdp(1)}}, "bad fingerprint", "RTC 应答无效：bad fingerprint"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new script for each case keeps a refusal from carrying over into the next one.
        ScriptedBackend::Script script;
        script.refuse_answer = c.refuse;
        backend.set_script(script);
        RealtimeSocket socket;
        Recorder recorder;
        // The log grows over all cases, so acceptance is judged by the change in the count.
        const int accepted_before = log.count("[transport] rtc answer accepted");
        open(socket, recorder, QStringLiteral("answer%1").arg(n++),
             {{"reactions", QJsonObject{{"offer", QJsonArray{send_json(c.answer)}}}}});
        // The counter has already moved on here, so a message showing 1 belongs to device
        // "answer0".
        ASSERT_TRUE(wait_until([&] { return recorder.ready + recorder.failures.size() > 0; })) << n;
        const auto made = ScriptedBackend::last();
        if (c.failure.isEmpty()) {
            EXPECT_EQ(recorder.ready, 1);
            // 1000 is the single SSRC that answer_sdp(1) writes.
            EXPECT_EQ(made->video_ssrc(), 1000u);
            EXPECT_EQ(made->remote_description(), answer_sdp(1));
            EXPECT_EQ(log.count("[transport] rtc answer accepted"), accepted_before + 1);
        } else {
            EXPECT_EQ(recorder.failures, QStringList{c.failure}) << n;
            // An answer that fails the session's checks must not reach the backend. When the
            // backend itself refuses, it has been handed the description, so nothing is claimed
            // about it.
            if (c.refuse.isEmpty()) {
                EXPECT_TRUE(made->remote_description().isEmpty()) << n;
            }
            EXPECT_EQ(log.count("[transport] rtc answer accepted"), accepted_before);
        }
    }
}

TEST_F(RealtimeSocketTest, ServerMessageTable)
{
    struct Case {
        QJsonArray actions;
        bool warm;
        QString failure;
    };
    // An error code that is not a string is reported as empty, which leaves the space before
    // "busy". Text that is not JSON, or is JSON but not an object, counts as a message with an
    // empty type. The state and warm messages are valid elsewhere, but a cold session on channel 1
    // must refuse them.
    const Case cases[] = {
        {{send_json({{"type", "error"}, {"code", "E1"}, {"msg", "busy"}})}, false, "RTC 节点拒绝：E1 busy"},
        {{send_json({{"type", "error"}, {"code", 7}, {"msg", "busy"}})}, false, "RTC 节点拒绝： busy"},
        {{send_json({{"type", "mystery"}})}, false, "RTC 信令收到不支持的消息类型：mystery"},
        {{QJsonObject{{"send", "{not json"}}}, false, "RTC 信令收到不支持的消息类型："},
        {{QJsonObject{{"send", "[1,2]"}}}, false, "RTC 信令收到不支持的消息类型："},
        {{send_json({{"type", "video_state"}, {"enabled", false}, {"profile_id", "SyncHD"}})}, false,
         "RTC 信令收到不支持的消息类型：video_state"},
        {{send_json({{"type", "warm_connected"}})}, false, "RTC 信令收到不支持的消息类型：warm_connected"},
        {{send_json({{"type", "media_started"}})}, false, "RTC 信令收到不支持的消息类型：media_started"},
        {{QJsonObject{{"binary", "00010203"}}}, false, "RTC 信令收到协议外的二进制消息。"},
        {{send_json({{"type", "warm_ready"}}), QJsonObject{{"binary", "00"}}}, true, "RTC 信令收到协议外的二进制消息。"},
    };
    int n = 0;
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Recorder recorder;
        QStringList warm_events;
        // The handler is set before open, so that no early warm message can be missed.
        socket.warm_event_handler = [&](const QString& type) { warm_events << type; };
        open(socket, recorder, QStringLiteral("server%1").arg(n++),
             {{"reactions", QJsonObject{{"offer", c.actions}}}}, 1, c.warm);
        ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); })) << n;
        // A little more time lets a second failure or a closed callback show itself; a protocol
        // failure must produce exactly one report and no close.
        wait_until([] { return false; }, 200);
        EXPECT_EQ(recorder.failures, QStringList{c.failure}) << n;
        EXPECT_EQ(recorder.closed, 0);
        if (c.warm) {
            // The warm message ahead of the binary one must still have been delivered, so the
            // failure does not swallow what came before it.
            EXPECT_EQ(warm_events, QStringList{"warm_ready"});
        }
    }
}

TEST_F(RealtimeSocketTest, WarmTypesReachTheHandlerAndWarmConnectedGatesReadiness)
{
    RealtimeSocket socket;
    Recorder recorder;
    QStringList warm_events;
    // Whether the session had reported ready as each event came: read then,
    // not after the wait, which a loaded machine can stretch past the last one.
    QList<int> ready_when;
    socket.warm_event_handler = [&](const QString& type) {
        warm_events << type;
        ready_when << recorder.ready;
    };
    // The pause gives a readiness wrongly triggered by the answer time to arrive before the first
    // warm message, where ready_when would record it as 1.
    QJsonArray actions{answer_action(), QJsonObject{{"sleep", 0.3}}};
    for (const char* type : {"warm_ready", "warm_renewed", "media_started", "media_stopped"})
        actions.append(send_json({{"type", type}}));
    // The same holds here: any of the four messages that made the session ready would have 0.3 s
    // to do so before warm_connected.
    actions.append(QJsonObject{{"sleep", 0.3}});
    actions.append(send_json({{"type", "warm_connected"}}));
    open(socket, recorder, "warm-types", {{"reactions", QJsonObject{{"offer", actions}}}}, 1, true);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1 && warm_events.size() == 5; }));
    EXPECT_EQ(warm_events, (QStringList{"warm_ready", "warm_renewed", "media_started", "media_stopped", "warm_connected"}));
    // The fifth value is left out, because warm_connected is itself the message that brings
    // readiness and the order of the two callbacks is not fixed here.
    EXPECT_EQ(ready_when.mid(0, 4), (QList<int>{0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("[transport] rtc warm_ready received"));
    EXPECT_TRUE(log.contains("[transport] rtc warm_connected received"));
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST_F(RealtimeSocketTest, GoodbyeOfAnOrdinarySessionIsByeThenClose1000)
{
    RealtimeSocket socket;
    Recorder recorder;
    // The node has an empty reaction to "bye", so the close that follows must come from the
    // client.
    open(socket, recorder, "bye", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}, {"bye", QJsonArray{}}}}});
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    socket.close();
    // The goodbye is handed over to be sent while close returns, so it is still pending at this
    // point.
    EXPECT_TRUE(socket.close_send_pending());
    socket.close();  // returns at once while the goodbye is pending
    // The node's record is polled, since the close code appears there only when the close frame
    // has arrived.
    ASSERT_TRUE(wait_until([&] {
        return node.connections("bye")[0].toObject().value("close_code").toInt() == 1000;
    }));
    const QJsonObject connection = node.connections("bye")[0].toObject();
    EXPECT_EQ(node.texts(connection).last(), "{\"type\":\"bye\"}");
    EXPECT_EQ(connection.value("closed_by").toString(), "client");
    EXPECT_TRUE(wait_until([&] { return !socket.close_send_pending(); }));
    EXPECT_FALSE(socket.has_peer_connection());
    wait_until([] { return false; }, 200);
    // A close the client asked for is not reported back to it, neither as closed nor as a failure.
    EXPECT_EQ(recorder.closed, 0);
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_TRUE(ScriptedBackend::last()->torn_down());
}

TEST_F(RealtimeSocketTest, WarmReleaseWaitsForTheServerToClose)
{
    RealtimeSocket socket;
    Recorder recorder;
    // On the warm path the answer alone does not make a session ready; warm_connected has to
    // follow.
    QJsonArray ready{answer_action(), send_json({{"type", "warm_connected"}})};
    // After "release" the node waits half a second before it closes, which leaves time to observe
    // the waiting state below.
    open(socket, recorder, "release",
         {{"reactions", QJsonObject{{"offer", ready}, {"release", QJsonArray{QJsonObject{{"sleep", 0.5}}, QJsonObject{{"close", 1000}}}}}}},
         1, true);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    socket.close(true);
    ASSERT_TRUE(wait_until([&] { return socket.release_wait_active(); }));
    // The peer connection is kept while the server's close is awaited, and dropped only once the
    // wait is over.
    EXPECT_TRUE(socket.has_peer_connection());
    socket.close(true);  // returns at once during the release wait
    EXPECT_TRUE(socket.release_wait_active());
    ASSERT_TRUE(wait_until([&] { return !socket.release_wait_active(); }));
    EXPECT_FALSE(socket.has_peer_connection());
    const QJsonObject connection = node.connections("release")[0].toObject();
    EXPECT_EQ(node.texts(connection).last(), "{\"type\":\"release\"}");
    // Unlike an ordinary goodbye, a release leaves it to the server to end the connection.
    EXPECT_EQ(connection.value("closed_by").toString(), "server");
    EXPECT_FALSE(log.contains("[rtc-warm] release not confirmed"));
    EXPECT_EQ(recorder.closed, 0);
}

TEST_F(RealtimeSocketTest, UnansweredReleaseAbortsAfterTheWait)
{
    // The shorter wait makes the timeout come quickly; TearDown puts the default back.
    transport::realtime_timing().release_wait_ms = 300;
    auto socket = std::make_shared<RealtimeSocket>();
    std::weak_ptr<RealtimeSocket> weak = socket;
    Recorder recorder;
    QJsonArray ready{answer_action(), send_json({{"type", "warm_connected"}})};
    // The node ignores "release", so only the client's own timeout can end the session.
    open(*socket, recorder, "unanswered",
         {{"reactions", QJsonObject{{"offer", ready}, {"release", QJsonArray{QJsonObject{{"ignore", true}}}}}}}, 1, true);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    // The pool's way of keeping a session alive until its close is done.
    socket->self_ref = socket;
    socket->close(true);
    // From here on only self_ref owns the socket, and the next check proves that this is enough to
    // keep it alive.
    socket.reset();
    ASSERT_FALSE(weak.expired());
    ASSERT_TRUE(log.wait_for(QStringLiteral("[rtc-warm] release not confirmed, closing transport target= ws://127.0.0.1:%1").arg(node.port())));
    // Expiry shows that the socket lets go of its reference to itself when the close is done. If
    // it did not, it would own itself and never be freed.
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
    ASSERT_TRUE(wait_until([&] { return !node.connections("unanswered")[0].toObject().value("closed_by").isNull(); }));
    EXPECT_EQ(node.texts(node.connections("unanswered")[0].toObject()).last(), "{\"type\":\"release\"}");
}

TEST_F(RealtimeSocketTest, WarmCloseWithoutReleaseSendsNothing)
{
    RealtimeSocket socket;
    Recorder recorder;
    QJsonArray ready{answer_action(), send_json({{"type", "warm_connected"}})};
    open(socket, recorder, "norelease", {{"reactions", QJsonObject{{"offer", ready}}}}, 1, true);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    // Without a release the warm session is closed straight away with code 1000, and it sends
    // neither "release" nor "bye".
    socket.close(false);
    ASSERT_TRUE(wait_until([&] { return node.connections("norelease")[0].toObject().value("close_code").toInt() == 1000; }));
    const QStringList texts = node.texts(node.connections("norelease")[0].toObject());
    EXPECT_EQ(texts.size(), 1);  // the offer only
    EXPECT_FALSE(socket.release_wait_active());
}

TEST_F(RealtimeSocketTest, CloseWhileConnectingAbortsWithoutGoodbye)
{
    RealtimeSocket socket;
    Recorder recorder;
    node.set_knobs("connecting", {});
    recorder.open(socket, make_plan(node.endpoint("connecting")));
    // Close directly follows open, without waiting for any sign of a connection, so there is no
    // established session to say goodbye to.
    socket.close();
    ASSERT_TRUE(wait_until([&] { return !socket.close_send_pending(); }));
    wait_until([] { return false; }, 300);
    // The handshake may or may not have reached the node in time. Both no connection and a
    // connection without any text are accepted.
    for (const QJsonValue& c : node.connections("connecting", 1, 300))
        EXPECT_TRUE(node.texts(c.toObject()).isEmpty());
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_EQ(recorder.closed, 0);
}

// The goodbye a closing websocket sends once it is connected, by the path
// and what the session had seen: "bye" only when a cold session had seen it
// connect, "release" only on the warm path. A cold session closed while
// still connecting sent "release" when the connection completed before the
// close ran (seen now and then on a loaded machine).
TEST_F(RealtimeSocketTest, AClosingWebsocketsGoodbyeFollowsItsPath)
{
    struct Case {
        const char* device;
        bool warm;
        bool release;
        bool seen_connected;
        QStringList texts;
    };
    // In the second case the websocket is connected but the session has not seen it, so nothing is
    // sent even though a release was asked for. The warm pair shows that the release flag alone
    // decides whether the warm path says anything.
    const Case cases[] = {
        {"cold-seen", false, true, true, {"{\"type\":\"bye\"}"}},
        {"cold-unseen", false, true, false, {}},
        {"warm-release", true, true, true, {"{\"type\":\"release\"}"}},
        {"warm-kept", true, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        node.set_knobs(c.device, {});
        // On this thread and with no session: its events go nowhere.
        transport::SignallingSocket signalling(nullptr, 1, nullptr, std::make_shared<transport::SignallingCloseState>());
        signalling.open_websocket(make_plan(node.endpoint(c.device)));
        // The websocket is created as a child of the signalling object, which is how the test gets
        // at it to watch its state.
        auto* websocket = signalling.findChild<QWebSocket*>();
        ASSERT_TRUE(websocket);
        // The test needs a connection that is really up, so that the seen_connected argument, and
        // not the socket's state, decides the goodbye.
        ASSERT_TRUE(wait_until([&] { return websocket->state() == QAbstractSocket::ConnectedState; }));
        signalling.close_websocket(c.warm, c.release, c.seen_connected);
        // Every case but the warm release closes the websocket after its goodbye.
        QJsonObject connection;
        ASSERT_TRUE(wait_until([&] {
            connection = node.connections(c.device).last().toObject();
            // After a warm release the websocket stays open for the server to close, and this node
            // has no reaction set, so the arrival of the text is the end point. The other cases
            // are finished when the node has recorded who closed.
            return c.warm && c.release ? !node.texts(connection).isEmpty() : !connection.value("closed_by").isNull();
        }));
        EXPECT_EQ(node.texts(connection), c.texts);
    }
}

TEST_F(RealtimeSocketTest, ServerEnds)
{
    struct Case {
        QJsonObject action;
        int closed;
        int takeover;
    };
    // Code 4001 is reported as a takeover in place of closed, while a bye, a normal close and a
    // dropped connection all end as closed. None of them counts as a failure.
    const Case cases[] = {
        {send_json({{"type", "bye"}}), 1, 0},
        {QJsonObject{{"close", 1000}}, 1, 0},
        {QJsonObject{{"close", 4001}}, 0, 1},
        {QJsonObject{{"drop", true}}, 1, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Recorder recorder;
        socket.on_takeover_close = [&] { recorder.order << "takeover"; ++recorder.takeover; };
        // The pause after the answer lets the session become ready first, so the end is the last
        // entry in the recorded order.
        open(socket, recorder, QStringLiteral("end%1").arg(n++),
             {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action(), QJsonObject{{"sleep", 0.3}}, c.action}}}}});
        ASSERT_TRUE(wait_until([&] { return recorder.closed + recorder.takeover > 0; })) << n;
        // The extra wait would reveal both callbacks firing for one end, or one of them firing
        // twice.
        wait_until([] { return false; }, 300);
        EXPECT_EQ(recorder.closed, c.closed) << n;
        EXPECT_EQ(recorder.takeover, c.takeover) << n;
        EXPECT_TRUE(recorder.failures.isEmpty()) << n;
        EXPECT_EQ(recorder.order.last(), c.takeover ? "takeover" : "closed") << n;
        // After the server's end the socket has entered its closing state and released its peer
        // connection without a call to close.
        EXPECT_TRUE(socket.closing());
        EXPECT_FALSE(socket.has_peer_connection());
    }
}

TEST_F(RealtimeSocketTest, SecondOpenDropsTheFirstOpeningsEvents)
{
    RealtimeSocket socket;
    Recorder first;
    Recorder second;
    // The first opening's node answers late and then closes; none of it may reach anyone.
    node.set_knobs("gen1", {{"reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"sleep", 0.5}}, answer_action(),
                                                                           send_json({{"type", "mystery"}}),
                                                                           QJsonObject{{"close", 1000}}}}}}});
    first.open(socket, make_plan(node.endpoint("gen1")));
    // The offer has to be out before the second open, so that the node is already working through
    // its late reactions.
    ASSERT_TRUE(log.wait_for("[transport] rtc offer sent"));
    open(socket, second, "gen2", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    ASSERT_TRUE(wait_until([&] { return second.ready == 1; }));
    // The first opening's node has had its say (answer, text, close).
    ASSERT_TRUE(wait_until([&] { return !node.connections("gen1")[0].toObject().value("closed_by").isNull(); }));
    wait_until([] { return false; }, 300);
    EXPECT_TRUE(first.order.isEmpty()) << qPrintable(first.order.join(","));
    EXPECT_EQ(second.order, QStringList{"ready"});
    // Opening again closes the old connection from the client's side, ahead of the close in the
    // node's script.
    EXPECT_EQ(node.connections("gen1")[0].toObject().value("closed_by").toString(), "client");
}

TEST_F(RealtimeSocketTest, RuntimeEvents)
{
    {
        RealtimeSocket socket;
        Recorder recorder;
        open(socket, recorder, "ev-fail", {{"reactions", QJsonObject{{"offer", QJsonArray{send_json({{"type", "error"}, {"code", "E1"}, {"msg", "busy"}})}}}}});
        ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
        // The capture spans all three blocks, so the expected sizes add up: one event here, two
        // after the second block, and still two at the end.
        const auto list = events.events();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].event_code, 3);
        EXPECT_EQ(list[0].operation, 11);
        // The event identifies its session by the address of the socket object.
        EXPECT_EQ(list[0].instance_id, static_cast<qint64>(reinterpret_cast<quintptr>(&socket)));
        EXPECT_EQ(list[0].error_text, "RTC 节点拒绝：E1 busy");
        EXPECT_EQ(list[0].message_hash, transport::message_hash("RTC 节点拒绝：E1 busy"));
        EXPECT_EQ(list[0].message_hash.size(), 64);
    }
    {
        RealtimeSocket socket;
        Recorder recorder;
        open(socket, recorder, "ev-close", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action(), QJsonObject{{"close", 1000}}}}}}});
        ASSERT_TRUE(wait_until([&] { return recorder.closed == 1; }));
        const auto list = events.events();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].event_code, 4);
        EXPECT_EQ(list[1].operation, 10);
        // For an end by the server, the event's error code is the websocket close code.
        EXPECT_EQ(list[1].error_code, 1000);
    }
    {
        // Closing by the client reports nothing.
        RealtimeSocket socket;
        Recorder recorder;
        open(socket, recorder, "ev-quiet", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
        ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
        socket.close();
        ASSERT_TRUE(wait_until([&] { return !socket.close_send_pending(); }));
        wait_until([] { return false; }, 300);
        EXPECT_EQ(events.events().size(), 2u);
    }
}

TEST_F(RealtimeSocketTest, RejectedUpgradeFailsOnceWithTheWebsocketsText)
{
    RealtimeSocket socket;
    Recorder recorder;
    // The node refuses the HTTP upgrade with status 403, so the websocket never opens and no offer
    // is sent.
    open(socket, recorder, "forbidden", {{"reject_upgrade", 403}});
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    wait_until([] { return false; }, 300);
    ASSERT_EQ(recorder.failures.size(), 1);
    EXPECT_FALSE(recorder.failures[0].isEmpty());
    // The failure carries the websocket's own error text, while the session's own messages begin
    // with "RTC".
    EXPECT_FALSE(recorder.failures[0].startsWith("RTC"));
    EXPECT_EQ(recorder.closed, 0);
    const auto list = events.events();
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0].event_code, 3);
    EXPECT_EQ(list[0].operation, 10);
    EXPECT_TRUE(list[0].network_error.has_value());
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("secret-ticket")) << qPrintable(line);
    // The event text is a second way out for the URL, so it is searched for the ticket as well as
    // the log.
    for (const auto& event : list)
        EXPECT_FALSE(event.error_text.contains("secret-ticket"));
}

TEST_F(RealtimeSocketTest, TrafficWindow)
{
    // Only the interval is shortened. The log line still says 60s, and its rate is still worked
    // out over 60 seconds.
    transport::realtime_timing().traffic_window_ms = 300;
    RealtimeSocket socket;
    Recorder recorder;
    open(socket, recorder, "traffic", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    // The answer's characters were counted in the first window.
    ASSERT_TRUE(log.wait_for("[transport] traffic 60s bytes="));
    // The first window has been written by now, so the count taken here must not change while the
    // connection is silent. The wait below spans about three windows.
    const int lines = log.count("[transport] traffic 60s");
    // Nothing arrives now: later windows write nothing.
    wait_until([] { return false; }, 1000);
    EXPECT_EQ(log.count("[transport] traffic 60s"), lines);
    QString line;
    for (const QString& l : log.lines())
        if (l.contains("[transport] traffic 60s"))
            line = l;
    // The first section call takes what follows "bytes= ", and the second cuts it at the next
    // space, leaving just the number.
    const qint64 bytes = line.section("bytes= ", 1).section(' ', 0, 0).toLongLong();
    EXPECT_GT(bytes, 0);
    // The rate is bytes times 8, divided by 60 and by a million, with three decimals: 7500 bytes
    // give 0.001. Two spaces stand before "target=", and the path is logged without its query.
    EXPECT_TRUE(line.contains(QStringLiteral("rate= %1 Mb/s path= /rtc/full/secure/traffic  target= ws://127.0.0.1:%2")
                                  .arg(QString::number(bytes * 8.0 / 60 / 1000000, 'f', 3)).arg(node.port())))
        << qPrintable(line);
}

// This test stays outside the fixture because its node needs a certificate on the command line.
TEST(RealtimeSocketTls, UntrustedCertificateFailsWithTheWebsocketsText)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath("node.crt");
    const QString key = dir.filePath("node.key");
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                                            "-out", cert}),
              0);
    RtcNode node({"--cert", cert, "--key", key});
    ASSERT_TRUE(node.ok());
    LogCapture log;
    ScriptedBackend::Install backend;
    RealtimeSocket socket;
    Recorder recorder;
    recorder.open(socket, make_plan(node.endpoint("tls", "ticket=secret-ticket", false, "wss")));
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_EQ(recorder.failures.size(), 1);
    EXPECT_FALSE(recorder.failures[0].startsWith("RTC"));
    EXPECT_EQ(recorder.ready, 0);
    // The handshake must fail before the websocket counts as connected, so the URL with its ticket
    // is never sent.
    EXPECT_FALSE(log.contains("[transport] websocket connected"));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("secret-ticket")) << qPrintable(line);
}

TEST_F(RealtimeSocketTest, PeerStatesEndingTheConnection)
{
    struct Case {
        int state;
        bool warm;
        bool fails;
    };
    // State 3 ends a cold session but is tolerated by a warm one; state 4 ends both. State 1 is
    // the control: it is logged like the others and changes nothing.
    const Case cases[] = {{3, false, true}, {4, false, true}, {5, false, true}, {3, true, false}, {4, true, true}, {1, false, false}};
    int n = 0;
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Recorder recorder;
        QJsonArray actions{answer_action()};
        // Without this message a warm session would never become ready, and the state change would
        // come too early to test.
        if (c.warm)
            actions.append(send_json({{"type", "warm_connected"}}));
        open(socket, recorder, QStringLiteral("state%1").arg(n++), {{"reactions", QJsonObject{{"offer", actions}}}}, 1, c.warm);
        ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
        // Events and log lines pile up over the cases, so both are compared with the numbers from
        // before the state change.
        const size_t before = events.events().size();
        const int state_lines = log.count(QStringLiteral("[transport] rtc state= %1 ").arg(c.state));
        ScriptedBackend::last()->set_state(c.state);
        ASSERT_TRUE(wait_until([&] { return log.count(QStringLiteral("[transport] rtc state= %1 ").arg(c.state)) > state_lines; }));
        // The peer-state line is expected for every case, also for the states that leave the
        // session up.
        EXPECT_TRUE(wait_until([&] {
            return log.contains(QStringLiteral("[rtc-close] event=peer-state generation= %1").arg(socket.generation()));
        })) << n;
        if (c.fails) {
            // A failing state produces two events, and the second may come after the failure
            // callback, so the wait covers both.
            EXPECT_TRUE(wait_until([&] { return !recorder.failures.isEmpty() && events.events().size() >= before + 2; }))
                << n;
        }
        wait_until([] { return false; }, 200);
        if (c.fails) {
            EXPECT_EQ(recorder.failures, QStringList{"RTC 媒体连接中断。"}) << n;
            const auto list = events.events();
            ASSERT_GE(list.size(), before + 2) << n;
            EXPECT_EQ(list[before].event_code, 4);
            EXPECT_EQ(list[before].operation, 11);
            // The first event carries the peer state as its error code; the second is the failure
            // report that follows it.
            EXPECT_EQ(list[before].error_code, c.state);
            EXPECT_EQ(list[before + 1].event_code, 3);
        } else {
            EXPECT_TRUE(recorder.failures.isEmpty()) << n;
            // A tolerated state must leave no event at all, not merely no failure.
            EXPECT_EQ(events.events().size(), before) << n;
        }
    }
}

TEST_F(RealtimeSocketTest, OnlyTheFirstLibraryFailureIsReported)
{
    RealtimeSocket socket;
    Recorder recorder;
    open(socket, recorder, "twofail", {{"reactions", QJsonObject{{"offer", QJsonArray{answer_action()}}}}});
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1; }));
    // The backend is held on to, so that the test can still raise events on it after the session
    // has failed.
    const auto backend_made = ScriptedBackend::last();
    // Two threads report the closed control channel at the same moment. Whichever comes first is
    // taken, and the other must be dropped, also in the log.
    std::thread a([&] { backend_made->close_control(); });
    std::thread b([&] { backend_made->close_control(); });
    a.join();
    b.join();
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty(); }));
    wait_until([] { return false; }, 300);
    EXPECT_EQ(recorder.failures, QStringList{"RTC 控制通道已关闭。"});
    EXPECT_EQ(log.count("[transport] RTC source failed thread="), 1);
    // Late library events of the closed connection reach nobody.
    backend_made->emit_control_text("late");
    // State 4 ends a live session, as the table above shows, so it would add a second failure here
    // if the closed connection were still heard.
    backend_made->set_state(4);
    wait_until([] { return false; }, 300);
    EXPECT_TRUE(recorder.texts.isEmpty());
    EXPECT_EQ(recorder.failures.size(), 1);
}
