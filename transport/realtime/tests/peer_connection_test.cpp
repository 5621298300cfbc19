/*
 * Runs RealtimeSocket against the WebRTC peer of a local node and checks the offer, media
 * delivery, failure reports, reopening and teardown. A test first stores knobs under a device
 * name, then opens a socket on the endpoint of that name, so the name links the peer's behaviour,
 * the plan and the node's record of the connection. Results are read from the socket's callbacks,
 * from what the node says it received, and from captured log lines and events. Timing is shared
 * state, which the fixture resets around each test.
 */
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/signalling_executor.h"
#include "transport/realtime/tests/rtc_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;

namespace {

// The two lists run in parallel: idr[i] tells whether units[i] is a key frame, so they must grow
// together.
struct Clip {
    QList<QByteArray> units;
    QList<bool> idr;
};

// Returns an empty clip when either file cannot be opened; the caller has to check for that, or
// its comparisons would have nothing to match.
Clip load_clip()
{
    Clip clip;
    QFile data(source_path("standin/media/clip.h264"));
    QFile list(source_path("standin/media/clip.json"));
    if (!data.open(QIODevice::ReadOnly) || !list.open(QIODevice::ReadOnly))
        return clip;
    const QByteArray bytes = data.readAll();
    for (const QJsonValue& v : QJsonDocument::fromJson(list.readAll()).array()) {
        // An entry is offset, size and key-frame flag: [100, 40, true] takes bytes 100 to 139 and
        // marks them as an IDR unit.
        const QJsonArray entry = v.toArray();
        clip.units << bytes.mid(entry[0].toInt(), entry[1].toInt());
        clip.idr << entry[2].toBool();
    }
    return clip;
}

// The file is a run of records, each a four-byte big-endian length followed by one Opus packet. A
// file that cannot be opened gives an empty list.
QList<QByteArray> load_tone()
{
    QList<QByteArray> packets;
    QFile file(source_path("standin/media/tone.opus"));
    if (!file.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray data = file.readAll();
    int i = 0;
    // A record needs its whole length field, so one to three stray bytes at the end stop the loop
    // instead of being read as a length.
    while (i + 4 <= data.size()) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + i);
        // Bytes 00 00 01 02 give 258, and the index then moves on by 262. Reading through uchar
        // matters: a signed char above 0x7F would turn negative and spoil the sum.
        const int n = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        packets << data.mid(i + 4, n);
        i += 4 + n;
    }
    return packets;
}

// Thread-safe list of payloads with the threads they arrived on.
struct Payloads {
    // Mutable so that the const readers can lock it too.
    mutable QMutex mutex;
    QList<QByteArray> items;
    // Latches on the first payload that arrives on the GUI thread, so a value of false after many
    // payloads means that none of them came that way.
    bool on_gui = false;
    void add(const QByteArray& b)
    {
        QMutexLocker lock(&mutex);
        items << b;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            on_gui = true;
    }
    int size() const
    {
        QMutexLocker lock(&mutex);
        return items.size();
    }
    // Hands out a copy taken under the lock, so a test can walk through it while more payloads
    // arrive.
    QList<QByteArray> all() const
    {
        QMutexLocker lock(&mutex);
        return items;
    }
};

// Payloads can come from media threads and sit behind locks. The other fields are plain, so they
// rely on callbacks that run on the test's own thread while it waits.
struct Callbacks {
    Payloads binary;
    Payloads audio;
    QStringList failures;
    QStringList texts;
    int ready = 0;
    int closed = 0;

    // The lambdas keep a pointer to this object, so it has to stay in place while the socket can
    // still call back. The empty argument before the close callback leaves one callback unset.
    void open(RealtimeSocket& socket, const core::RealtimePlan& plan)
    {
        socket.open(
            plan, [this](const QByteArray& b) { binary.add(b); }, [this](const QString& t) { texts << t; },
            [this] { ++ready; }, [this](const QString& f) { failures << f; }, {}, [this] { ++closed; },
            [this](const QByteArray& a) { audio.add(a); });
    }
};

// Makes the node answer an offer through its real peer; the argument adjusts how that peer
// behaves. Without one the result is {"reactions":{"offer":[{"answer":"peer"}]},"peer":{}}.
QJsonObject peer_knobs(const QJsonObject& peer = {})
{
    QJsonObject knobs;
    knobs.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}});
    knobs.insert("peer", peer);
    return knobs;
}

// Each received unit equals a clip unit; consecutive ones follow each other
// in the clip (looping), except that a key-frame answer may jump ahead to an IDR.
::testing::AssertionResult matches_clip(const QList<QByteArray>& received, const Clip& clip)
{
    // -1 means no unit has been seen yet, so the first one may come from anywhere in the clip; a
    // receiver can join midway.
    int previous = -1;
    for (int i = 0; i < received.size(); ++i) {
        // indexOf() returns the first equal unit, so the order check relies on the clip's units
        // being different from each other.
        const int index = clip.units.indexOf(received[i]);
        if (index < 0)
            return ::testing::AssertionFailure() << "unit " << i << " (" << received[i].size()
                                                 << " bytes) is not in the clip";
        if (!received[i].startsWith(QByteArray("\x00\x00\x00\x01", 4)))
            return ::testing::AssertionFailure() << "unit " << i << " lacks a start code";
        // With 60 units, 59 must be followed by 0 and 10 by 11. Going from 10 to 30 passes only if
        // unit 30 is an IDR, since a decoder can start afresh there.
        if (previous >= 0 && index != (previous + 1) % clip.units.size() && !clip.idr[index])
            return ::testing::AssertionFailure() << "unit " << i << " jumps from " << previous << " to " << index;
        previous = index;
    }
    return ::testing::AssertionSuccess();
}

class PeerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
        transport::set_rtc_loopback_only(true);
    }
    void TearDown() override
    {
        // A test may change the timing and then stop at a failed ASSERT; TearDown still runs and
        // puts the defaults back.
        transport::realtime_timing() = transport::RealtimeTiming{};
    }

    // Members are built in this order and destroyed in reverse, so both captures cover the node's
    // whole life.
    LogCapture log;
    EventCapture events;
    RtcNode node{{"--peer"}};
};

}  // namespace

TEST_F(PeerConnectionTest, ReadyAgainstTheDevicePeerWithACompleteOffer)
{
    RealtimeSocket socket;
    Callbacks cb;
    node.set_knobs("ready", peer_knobs());
    // Before any RTP arrives there is no time to measure from, and -1 marks that.
    EXPECT_EQ(socket.ms_since_last_rtp(), -1);
    cb.open(socket, make_plan(node.endpoint("ready")));
    ASSERT_TRUE(wait_until([&] { return cb.ready == 1 || !cb.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(cb.failures.isEmpty()) << qPrintable(cb.failures.join("|"));

    const QStringList lines = log.lines();
    // Gives the index of the first line with the text, or -1. Lines are in logging order, so
    // comparing two indexes compares which came first.
    const auto at = [&](const QString& text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    };
    const int accepted = at("[transport] rtc answer accepted");
    const int video = at("[transport] rtc video opened");
    const int control = at("[transport] rtc control opened");
    const int ready = at("[transport] full RTC ready: H264/Opus/SCTP");
    // Once this one is known to exist, the "greater than" checks below also prove that the other
    // lines were found, because a missing line gives -1.
    ASSERT_GE(accepted, 0);
    EXPECT_GT(video, accepted);
    EXPECT_GT(control, accepted);
    EXPECT_GT(ready, video);
    EXPECT_GT(ready, control);
    for (const auto& entry : log.entries()) {
        if (entry.text.contains("[transport] RTC description")) {
            EXPECT_EQ(entry.thread, transport::signalling_executor()->thread_handle()) << qPrintable(entry.text);
        }
    }
    // Without this, the loop above would pass even if no description line had been logged.
    EXPECT_TRUE(log.contains("[transport] RTC description complete elapsed-ms="));

    const QJsonObject connection = node.connections("ready")[0].toObject();
    const QStringList texts = node.texts(connection);
    ASSERT_GE(texts.size(), 1);
    EXPECT_EQ(texts.count(), 1 + 0) << "the offer goes out once";
    const QString sdp = QJsonDocument::fromJson(texts[0].toUtf8()).object().value("sdp").toString();
    // The positions both check the order of the sections and cut the text between them, so an
    // attribute is looked for only in the section it belongs to.
    const int m_video = sdp.indexOf("m=video");
    const int m_audio = sdp.indexOf("m=audio");
    const int m_app = sdp.indexOf("m=application");
    ASSERT_GE(m_video, 0);
    EXPECT_GT(m_audio, m_video);
    EXPECT_GT(m_app, m_audio);
    const QString video_section = sdp.mid(m_video, m_audio - m_video);
    const QString audio_section = sdp.mid(m_audio, m_app - m_audio);
    EXPECT_TRUE(video_section.contains("a=recvonly"));
    EXPECT_TRUE(video_section.contains("a=rtpmap:102 H264/90000"));
    // The line end is part of the match, so an extra parameter after the last one would fail the
    // check.
    EXPECT_TRUE(video_section.contains("a=fmtp:102 profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1\r\n"))
        << qPrintable(video_section);
    EXPECT_TRUE(audio_section.contains("a=recvonly"));
    EXPECT_TRUE(audio_section.contains(QRegularExpression("a=rtpmap:111 (opus|OPUS)/48000/2"))) << qPrintable(audio_section);
    EXPECT_TRUE(audio_section.contains("a=fmtp:111 minptime=10;useinbandfec=1;stereo=1"));
    // The offer is the only text sent, so candidates inside it show that gathering had finished
    // before it went out.
    const QStringList candidates = sdp.split("\r\n").filter("a=candidate:");
    EXPECT_FALSE(candidates.isEmpty());
    for (const QString& c : candidates)
        EXPECT_TRUE(c.contains(" 127.0.0.1 ")) << qPrintable(c);

    // PLI is the RTCP request for a key frame. It may reach the peer after the socket reports
    // ready, hence the wait.
    ASSERT_TRUE(wait_until([&] { return node.connections("ready")[0].toObject().value("pli").toInt() >= 1; }));
    // One heartbeat went out the moment the session was ready.
    ASSERT_TRUE(wait_until([&] { return !node.connections("ready")[0].toObject().value("control").toArray().isEmpty(); }));
    EXPECT_TRUE(node.connections("ready")[0].toObject().value("control").toArray()[0].toString().startsWith("{\"msg_type\":1001,\"timestamp\":"));
}

TEST_F(PeerConnectionTest, AccessUnitsAndOpusPacketsReachTheSinksByteForByte)
{
    const Clip clip = load_clip();
    const QList<QByteArray> tone = load_tone();
    ASSERT_FALSE(clip.units.isEmpty());
    ASSERT_FALSE(tone.isEmpty());
    RealtimeSocket socket;
    Callbacks cb;
    node.set_knobs("media", peer_knobs());
    cb.open(socket, make_plan(node.endpoint("media")));
    ASSERT_TRUE(wait_until([&] { return cb.ready == 1 || !cb.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(cb.failures.isEmpty()) << qPrintable(cb.failures.join("|"));

    // Without sinks, video goes to on_binary and audio to on_audio, on the GUI thread.
    ASSERT_TRUE(wait_until([&] { return cb.binary.size() >= 5 && cb.audio.size() >= 5; }, 20000));
    EXPECT_FALSE(cb.binary.on_gui == false && cb.binary.size() > 0) << "fallback deliveries run on the GUI thread";
    EXPECT_TRUE(cb.binary.on_gui);
    EXPECT_GE(socket.received_packets(), 5);
    EXPECT_TRUE(matches_clip(cb.binary.all(), clip));
    for (const QByteArray& packet : cb.audio.all())
        EXPECT_TRUE(tone.contains(packet));
    const qint64 received_with_audio = socket.received_packets();
    EXPECT_EQ(received_with_audio, cb.binary.size()) << "audio is not counted";

    Payloads video;
    Payloads audio;
    // Sinks are set on a running session, so delivery has to switch over without a reopen.
    socket.set_media_sinks([&](const QByteArray& b) { video.add(b); }, [&](const QByteArray& a) { audio.add(a); });
    const int binary_before = cb.binary.size();
    ASSERT_TRUE(wait_until([&] { return video.size() >= 20 && audio.size() >= 10; }, 20000));
    // With sinks set, payloads must skip the GUI thread, where a busy interface would delay them.
    EXPECT_FALSE(video.on_gui);
    EXPECT_FALSE(audio.on_gui);
    EXPECT_TRUE(matches_clip(video.all(), clip));
    for (const QByteArray& packet : audio.all())
        EXPECT_TRUE(tone.contains(packet));
    EXPECT_LE(cb.binary.size(), binary_before + 2);  // at most the ones already queued
    EXPECT_GE(socket.received_packets(), video.size());

    const qint64 packets = socket.rtp_packets();
    const qint64 bytes = socket.rtp_bytes();
    EXPECT_GT(packets, 20);
    // A fixed RTP header takes 12 bytes, so 30 packets must account for more than 360 bytes in
    // total.
    EXPECT_GT(bytes, packets * 12);
    EXPECT_GE(socket.ms_since_last_rtp(), 0);
    ASSERT_TRUE(wait_until([&] { return socket.rtp_packets() > packets; }));
    EXPECT_GT(socket.rtp_bytes(), bytes);

    // After close nothing more reaches a sink or a callback.
    socket.close();
    // A condition that never holds turns wait_until into a plain pause. The first one lets
    // deliveries already under way finish; after the counts are noted, the second must bring
    // nothing new.
    wait_until([] { return false; }, 300);
    const int video_after = video.size();
    const int audio_after = audio.size();
    const int binary_after = cb.binary.size();
    wait_until([] { return false; }, 700);
    EXPECT_EQ(video.size(), video_after);
    EXPECT_EQ(audio.size(), audio_after);
    EXPECT_EQ(cb.binary.size(), binary_after);
}

TEST_F(PeerConnectionTest, WithoutSoundThereIsNoAudioSection)
{
    RealtimeSocket socket;
    Callbacks cb;
    node.set_knobs("silent", peer_knobs());
    // The last argument switches sound off in the plan, which must keep the audio section out of
    // the offer altogether.
    cb.open(socket, make_plan(node.endpoint("silent"), 1, false));
    // Five video units show that the session works without sound before its offer is examined.
    ASSERT_TRUE(wait_until([&] { return cb.binary.size() >= 5 || !cb.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(cb.failures.isEmpty());
    const QString sdp = QJsonDocument::fromJson(node.texts(node.connections("silent")[0].toObject())[0].toUtf8())
                            .object().value("sdp").toString();
    EXPECT_FALSE(sdp.contains("m=audio"));
    EXPECT_TRUE(sdp.contains("m=video"));
    EXPECT_TRUE(sdp.contains("m=application"));
    EXPECT_EQ(cb.audio.size(), 0);
}

// Each row gives the peer one defect and names the failure text the socket must report, exactly
// once, for it.
TEST_F(PeerConnectionTest, AnswerAndPeerFailures)
{
    struct Case {
        const char* name;
        QJsonObject peer;
        QString failure;  // prefix
        // Set only for the wrong fingerprint. That answer is well formed and gets accepted; the
        // mismatch shows later, when the DTLS certificate is compared, so it surfaces as a lost
        // media connection with an event.
        bool media_event;
    };
    const Case cases[] = {
        {"two ssrcs", {{"ssrcs", 2}}, "RTC 应答缺少唯一的视频 SSRC。", false},
        {"no ssrc", {{"ssrcs", 0}}, "RTC 应答缺少唯一的视频 SSRC。", false},
        {"no sdp", {{"no_sdp", true}}, "RTC 应答缺少会话描述。", false},
        {"refused", {{"refuse", true}}, "RTC 应答无效：", false},
        {"no fingerprint", {{"no_fingerprint", true}}, "RTC 应答无效：", false},
        {"wrong fingerprint", {{"wrong_fingerprint", true}}, "RTC 媒体连接中断。", true},
        {"channel closed", {{"on_open", QJsonArray{QJsonObject{{"sleep", 0.5}}, QJsonObject{{"close_channel", true}}}}},
         "RTC 控制通道已关闭。", false},
    };
    for (const Case& c : cases) {
        RealtimeSocket socket;
        Callbacks cb;
        // The name becomes part of the endpoint, so "two ssrcs" turns into "two-ssrcs". A device
        // per row also keeps the knobs of one case away from the next.
        const QString device = QString(c.name).replace(' ', '-');
        node.set_knobs(device, peer_knobs(c.peer));
        // Events pile up across the rows, so the search below starts here and cannot match one
        // from an earlier case.
        const size_t events_before = events.events().size();
        cb.open(socket, make_plan(node.endpoint(device)));
        ASSERT_TRUE(wait_until([&] { return !cb.failures.isEmpty(); }, 30000)) << c.name;
        // Leaves time for a second failure to show up before the count must be exactly one.
        wait_until([] { return false; }, 500);
        ASSERT_EQ(cb.failures.size(), 1) << c.name;
        EXPECT_TRUE(cb.failures[0].startsWith(c.failure)) << c.name << ": " << qPrintable(cb.failures[0]);
        // That peer closes the channel half a second after it opened, so the session can be ready
        // first. In the other rows the fault must stop it before then.
        if (QString(c.name) != "channel closed") {
            EXPECT_EQ(cb.ready, 0) << c.name;
        }
        if (c.media_event) {
            const auto list = events.events();
            bool found = false;
            for (size_t i = events_before; i < list.size(); ++i)
                found |= list[i].event_code == 4 && list[i].operation == 11 && list[i].error_code == 4;
            EXPECT_TRUE(found) << c.name;
            EXPECT_EQ(cb.binary.size(), 0) << "no payload before the certificate check";
            EXPECT_TRUE(cb.texts.isEmpty());
        }
    }
}

// A vanished peer can be noticed in more than one place, such as the control channel and the media
// connection, yet the owner must hear of it once.
TEST_F(PeerConnectionTest, PeerThatGoesAwayFailsTheSessionOnce)
{
    RealtimeSocket socket;
    Callbacks cb;
    node.set_knobs("vanish", peer_knobs({{"on_open", QJsonArray{QJsonObject{{"sleep", 0.5}}, QJsonObject{{"close_peer", true}}}}}));
    cb.open(socket, make_plan(node.endpoint("vanish")));
    ASSERT_TRUE(wait_until([&] { return !cb.failures.isEmpty(); }, 30000));
    // Long enough for a late second report to arrive and break the count below.
    wait_until([] { return false; }, 1500);
    EXPECT_EQ(cb.failures.size(), 1) << qPrintable(cb.failures.join("|"));
    EXPECT_LE(log.count("[transport] RTC source failed thread="), 1);
}

TEST_F(PeerConnectionTest, ReopenMakesANewPeerConnectionAndReadyAgain)
{
    RealtimeSocket socket;
    Callbacks cb;
    node.set_knobs("again", peer_knobs());
    cb.open(socket, make_plan(node.endpoint("again")));
    ASSERT_TRUE(wait_until([&] { return cb.ready == 1; }, 30000));
    Callbacks second;
    // The socket is opened again without a close() in between, so open() itself has to replace the
    // running session. The first callbacks must then stay quiet, which is why cb.ready is still
    // expected to be 1.
    second.open(socket, make_plan(node.endpoint("again")));
    ASSERT_TRUE(wait_until([&] { return second.ready == 1; }, 30000));
    EXPECT_EQ(cb.ready, 1);
    EXPECT_TRUE(second.failures.isEmpty());
}

TEST_F(PeerConnectionTest, SlowTeardownIsReportedAndCyclesLeakNothing)
{
    // Stretches the teardown so that the slow case is what gets reported and checked.
    transport::realtime_timing().teardown_extra_delay_ms = 150;
    {
        // The inner block ends this socket's life without a close(), so the destructor has to
        // start the teardown.
        RealtimeSocket socket;
        Callbacks cb;
        node.set_knobs("slow", peer_knobs());
        cb.open(socket, make_plan(node.endpoint("slow")));
        ASSERT_TRUE(wait_until([&] { return cb.ready == 1; }, 30000));
    }
    ASSERT_TRUE(log.wait_for("[transport] RTC native teardown complete elapsed-ms="));
    ASSERT_TRUE(log.wait_for(QStringLiteral("[transport] RTC stop elapsed-ms=")));
    for (const auto& entry : log.entries()) {
        if (entry.text.contains("[transport] RTC native teardown") || entry.text.contains("[transport] RTC stop")) {
            // The test thread destroyed the socket, but the slow work has to run on the signalling
            // thread so that the caller is not held up.
            EXPECT_EQ(entry.thread, transport::signalling_executor()->thread_handle());
        }
    }
    EXPECT_TRUE(log.contains(QStringLiteral("target= ws://127.0.0.1:%1").arg(node.port())));
    // Left on, the delay would add 150 ms to each of the 50 teardowns below, 7.5 seconds in all.
    transport::realtime_timing().teardown_extra_delay_ms = 0;

    // On Linux this directory holds one entry per thread of the process.
    const auto thread_count = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    node.set_knobs("cycle", peer_knobs());
    int baseline = 0;
    for (int i = 0; i < 50; ++i) {
        RealtimeSocket socket;
        Callbacks cb;
        // Read before open(), so the wait below needs a new line from this round and is not
        // satisfied by an earlier one.
        const int accepted = log.count("[transport] rtc answer accepted");
        // Even rounds have sound and odd ones do not, so both forms of session are torn down.
        cb.open(socket, make_plan(node.endpoint("cycle"), 1, i % 2 == 0));
        ASSERT_TRUE(wait_until([&] { return log.count("[transport] rtc answer accepted") > accepted || !cb.failures.isEmpty(); }, 30000)) << i;
        // Closes as soon as the answer is accepted, often before the session is ready, so teardown
        // also meets connections that are still being set up.
        socket.close();
        // The baseline is taken after five rounds, when threads that start once and stay are
        // already running. Six teardowns are expected by then: the slow one and rounds 0 to 4.
        if (i == 4) {
            wait_until([&] { return log.count("[transport] RTC native teardown complete") >= 6; }, 15000);
            baseline = thread_count();
        }
    }
    const int completes = 1 + 50;
    ASSERT_TRUE(wait_until([&] { return log.count("[transport] RTC native teardown complete") >= completes; }, 60000));
    wait_until([] { return false; }, 1000);
    // Four threads of slack allow for ordinary variation; losing one thread per round over the
    // remaining 45 rounds would go far beyond it.
    EXPECT_LE(thread_count(), baseline + 4);
}

TEST_F(PeerConnectionTest, AChannelOpenedByThePeerIsNotControl)
{
    RealtimeSocket socket;
    Callbacks cb;
    // The peer's channel carries the same label as the socket's own, so the label alone must not
    // decide which channel is treated as control.
    node.set_knobs("second", peer_knobs({{"on_open", QJsonArray{QJsonObject{{"open_channel", "control"}},
                                                                  QJsonObject{{"sleep", 0.5}}}}}));
    cb.open(socket, make_plan(node.endpoint("second")));
    ASSERT_TRUE(wait_until([&] { return cb.ready == 1; }, 30000));
    wait_until([] { return false; }, 1500);
    EXPECT_FALSE(cb.texts.contains("not control"));
    EXPECT_TRUE(cb.failures.isEmpty());
    EXPECT_EQ(log.count("[rtc-native] Caps application/x-rtp, media=(string)video"), 1);
}

TEST_F(PeerConnectionTest, PeerDroppingDuringTheHandshakeEndsCleanly)
{
    // 0, 50 and 200 ms after the answer make the peer drop at different points of connection
    // setup.
    for (double delay : {0.0, 0.05, 0.2}) {
        auto socket = std::make_unique<RealtimeSocket>();
        Callbacks cb;
        // Gives drop0, drop50 and drop200, so each delay has its own knobs on the node.
        const QString device = QStringLiteral("drop%1").arg(int(delay * 1000));
        node.set_knobs(device, peer_knobs({{"close_after_answer", delay}}));
        cb.open(*socket, make_plan(node.endpoint(device)));
        ASSERT_TRUE(log.wait_for("[transport] rtc answer accepted", 30000));
        // The result is ignored on purpose: a failure may or may not be reported in time, and the
        // check below accepts none or one, but not two.
        wait_until([&] { return !cb.failures.isEmpty(); }, 8000);
        EXPECT_LE(cb.failures.size(), 1) << delay;
        socket->close();
        socket.reset();  // must not hang or crash
    }
    // One teardown per delay. Each must finish even though its peer left early.
    ASSERT_TRUE(wait_until([&] { return log.count("[transport] RTC native teardown complete") >= 3; }, 30000));
}
