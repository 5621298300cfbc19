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

struct Clip {
    QList<QByteArray> units;
    QList<bool> idr;
};

Clip load_clip()
{
    Clip clip;
    QFile data(source_path("standin/media/clip.h264"));
    QFile list(source_path("standin/media/clip.json"));
    if (!data.open(QIODevice::ReadOnly) || !list.open(QIODevice::ReadOnly))
        return clip;
    const QByteArray bytes = data.readAll();
    for (const QJsonValue& v : QJsonDocument::fromJson(list.readAll()).array()) {
        const QJsonArray entry = v.toArray();
        clip.units << bytes.mid(entry[0].toInt(), entry[1].toInt());
        clip.idr << entry[2].toBool();
    }
    return clip;
}

QList<QByteArray> load_tone()
{
    QList<QByteArray> packets;
    QFile file(source_path("standin/media/tone.opus"));
    if (!file.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray data = file.readAll();
    int i = 0;
    while (i + 4 <= data.size()) {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + i);
        const int n = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        packets << data.mid(i + 4, n);
        i += 4 + n;
    }
    return packets;
}

// Thread-safe list of payloads with the threads they arrived on.
struct Payloads {
    mutable QMutex mutex;
    QList<QByteArray> items;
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
    QList<QByteArray> all() const
    {
        QMutexLocker lock(&mutex);
        return items;
    }
};

struct Callbacks {
    Payloads binary;
    Payloads audio;
    QStringList failures;
    QStringList texts;
    int ready = 0;
    int closed = 0;

    void open(RealtimeSocket& socket, const core::RealtimePlan& plan)
    {
        socket.open(
            plan, [this](const QByteArray& b) { binary.add(b); }, [this](const QString& t) { texts << t; },
            [this] { ++ready; }, [this](const QString& f) { failures << f; }, {}, [this] { ++closed; },
            [this](const QByteArray& a) { audio.add(a); });
    }
};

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
    int previous = -1;
    for (int i = 0; i < received.size(); ++i) {
        const int index = clip.units.indexOf(received[i]);
        if (index < 0)
            return ::testing::AssertionFailure() << "unit " << i << " (" << received[i].size()
                                                 << " bytes) is not in the clip";
        if (!received[i].startsWith(QByteArray("\x00\x00\x00\x01", 4)))
            return ::testing::AssertionFailure() << "unit " << i << " lacks a start code";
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
        transport::realtime_timing() = transport::RealtimeTiming{};
    }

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
    EXPECT_EQ(socket.ms_since_last_rtp(), -1);
    cb.open(socket, make_plan(node.endpoint("ready")));
    ASSERT_TRUE(wait_until([&] { return cb.ready == 1 || !cb.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(cb.failures.isEmpty()) << qPrintable(cb.failures.join("|"));

    const QStringList lines = log.lines();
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
    ASSERT_GE(accepted, 0);
    EXPECT_GT(video, accepted);
    EXPECT_GT(control, accepted);
    EXPECT_GT(ready, video);
    EXPECT_GT(ready, control);
    for (const auto& entry : log.entries())
        if (entry.text.contains("[transport] RTC description"))
            EXPECT_EQ(entry.thread, transport::signalling_executor()->thread_handle()) << qPrintable(entry.text);
    EXPECT_TRUE(log.contains("[transport] RTC description complete elapsed-ms="));

    const QJsonObject connection = node.connections("ready")[0].toObject();
    const QStringList texts = node.texts(connection);
    ASSERT_GE(texts.size(), 1);
    EXPECT_EQ(texts.count(), 1 + 0) << "the offer goes out once";
    const QString sdp = QJsonDocument::fromJson(texts[0].toUtf8()).object().value("sdp").toString();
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
    EXPECT_TRUE(video_section.contains("a=fmtp:102 profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1\r\n"))
        << qPrintable(video_section);
    EXPECT_TRUE(audio_section.contains("a=recvonly"));
    EXPECT_TRUE(audio_section.contains(QRegularExpression("a=rtpmap:111 (opus|OPUS)/48000/2"))) << qPrintable(audio_section);
    EXPECT_TRUE(audio_section.contains("a=fmtp:111 minptime=10;useinbandfec=1;stereo=1"));
    const QStringList candidates = sdp.split("\r\n").filter("a=candidate:");
    EXPECT_FALSE(candidates.isEmpty());
    for (const QString& c : candidates)
        EXPECT_TRUE(c.contains(" 127.0.0.1 ")) << qPrintable(c);

    ASSERT_TRUE(wait_until([&] { return node.connections("ready")[0].toObject().value("pli").toInt() >= 1; }));
    // One heartbeat went out the moment the session was ready.
    ASSERT_TRUE(wait_until([&] { return !node.connections("ready")[0].toObject().value("control").toArray().isEmpty(); }));
    EXPECT_TRUE(node.connections("ready")[0].toObject().value("control").toArray()[0].toString().startsWith("{\"msg_type\":1001,\"timestamp\":"));
}
