// The control surface's input against the stand-in's device peer over a real
// WebRTC session on loopback (GStreamer transport): what the user does
// arrives at the device byte for byte, in order and with its delays, and the
// device's answers come back.
#include "ui/control/control_surface.h"

#include "core/control_messages.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <chrono>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// One control text as the device received it, with its arrival in ms, or as
// the client handed it to its socket, with its send time in ms.
struct Arrival {
    QString text;
    double at = 0;
    int type() const { return QJsonDocument::fromJson(text.toUtf8()).object().value("msg_type").toInt(); }
};

std::string touch(int action, int x, int y)
{
    core::TouchPoint t;
    t.action = action;
    t.x = x;
    t.y = y;
    t.pressure = action == 1 ? 0 : 1;
    t.resolution = QSize(720, 1280);
    return core::touch_message(t);
}

// Each control text the surface hands to its socket, stamped with the
// client's steady clock. The device's arrival times also carry delivery: a
// loaded machine can hold one message back and let the next one catch up,
// so the client's own delays are read here, where only the surface's timers
// set them.
using SendLog = std::shared_ptr<std::vector<Arrival>>;

class StampingSocket final : public StreamSocket {
public:
    StampingSocket(std::unique_ptr<StreamSocket> inner, SendLog sent) : inner_(std::move(inner)), sent_(std::move(sent))
    {
    }
    void open(const core::RealtimePlan& plan, Callbacks callbacks) override { inner_->open(plan, std::move(callbacks)); }
    void close(bool release) override { inner_->close(release); }
    bool send_control(const std::string& text) override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        sent_->push_back({QString::fromStdString(text), std::chrono::duration<double, std::milli>(now).count()});
        return inner_->send_control(text);
    }
    void set_media_active(bool active) override { inner_->set_media_active(active); }
    void set_media_sinks(BytesHandler video, BytesHandler audio) override
    {
        inner_->set_media_sinks(std::move(video), std::move(audio));
    }
    bool request_keyframe() override { return inner_->request_keyframe(); }
    qint64 received_packets() const override { return inner_->received_packets(); }
    qint64 text_messages() const override { return inner_->text_messages(); }
    qint64 rtp_packets() const override { return inner_->rtp_packets(); }
    qint64 rtp_bytes() const override { return inner_->rtp_bytes(); }
    qint64 ms_since_last_rtp() const override { return inner_->ms_since_last_rtp(); }
    qint64 server_frames() const override { return inner_->server_frames(); }
    qint64 server_frame_gap_ms() const override { return inner_->server_frame_gap_ms(); }
    qint64 server_keyframe_age_ms() const override { return inner_->server_keyframe_age_ms(); }
    qint64 server_total_frames() const override { return inner_->server_total_frames(); }
    qint64 server_dropped() const override { return inner_->server_dropped(); }
    double server_packet_loss() const override { return inner_->server_packet_loss(); }

private:
    std::unique_ptr<StreamSocket> inner_;
    SendLog sent_;
};

class ControlInputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        ASSERT_TRUE(journal.opened);
        transport::set_rtc_loopback_only(true);
    }

    // A surface on the device, showing its pictures and ready for input.
    std::unique_ptr<ControlSurface> open(const QString& device, const QJsonObject& peer = {})
    {
        node.set_knobs(device, ::orvane::test::peer_knobs(peer));
        ControlSurface::Environment env;
        env.socket_factory = [sent = sent](transport::RtcWarmPool* pool) -> std::unique_ptr<StreamSocket> {
            return std::make_unique<StampingSocket>(realtime_socket_factory()(pool), sent);
        };
        auto s = std::make_unique<ControlSurface>(::orvane::test::make_plan(node.endpoint(device), 1, false),
                                                  [](DisplayOrientation) {}, nullptr, nullptr, nullptr, std::move(env));
        s->set_failure_callback([this](const QString& t) { failures << t; });
        s->resize(360, 640);
        s->show();
        QApplication::setActiveWindow(s.get());
        const bool live = ::orvane::test::wait_until(
            [&] { return (s->socket_ready() && s->first_frame_seen()) || !failures.isEmpty(); }, 60000);
        EXPECT_TRUE(live && failures.isEmpty()) << qPrintable(failures.join('|'));
        EXPECT_EQ(s->video_rect(), QRect(0, 0, 360, 640));
        EXPECT_EQ(s->device_size(), QSize(720, 1280));
        return s;
    }

    // What the device received on its latest connection, heartbeats left out.
    std::vector<Arrival> arrivals(const QString& device)
    {
        const QJsonObject c = node.connections(device).last().toObject();
        const QJsonArray texts = c.value("control").toArray();
        const QJsonArray times = c.value("control_times").toArray();
        std::vector<Arrival> out;
        for (int i = 0; i < texts.size() && i < times.size(); ++i) {
            Arrival a{texts[i].toString(), times[i].toDouble()};
            if (a.type() != 1001)
                out.push_back(a);
        }
        return out;
    }
    std::vector<Arrival> arrivals_of(const QString& device, int type, bool keep)
    {
        std::vector<Arrival> out;
        for (const Arrival& a : arrivals(device))
            if ((a.type() == type) == keep)
                out.push_back(a);
        return out;
    }

    // What the client sent, heartbeats left out, kept (or dropped) by type.
    std::vector<Arrival> sent_of(int type, bool keep) const
    {
        std::vector<Arrival> out;
        for (const Arrival& a : *sent)
            if (a.type() != 1001 && (a.type() == type) == keep)
                out.push_back(a);
        return out;
    }

    SendLog sent = std::make_shared<std::vector<Arrival>>();
    ::orvane::test::SurfaceJournal journal;
    ::orvane::test::RtcNode node{{"--peer"}};
    ::orvane::test::LogCapture log;
    QStringList failures;
};

TEST_F(ControlInputEndToEnd, AClickADragCopyAndTypingArriveInOrderWithTheirDelays)
{
    QGuiApplication::clipboard()->setText("local text");
    auto s = open("input", {{"clipboard_text", "设备剪贴板 ✓"}});
    ASSERT_TRUE(failures.isEmpty());

    QTest::mouseClick(s.get(), Qt::LeftButton, Qt::NoModifier, {180, 320});

    // A drag: the first burst of moves goes out as one move, 16 ms on.
    QTest::mousePress(s.get(), Qt::LeftButton, Qt::NoModifier, {100, 100});
    for (const QPoint& p : {QPoint(110, 100), QPoint(120, 100), QPoint(130, 100)}) {
        QMouseEvent e(QEvent::MouseMove, p, s->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.get(), &e);
    }
    ASSERT_TRUE(::orvane::test::wait_until([&] { return !s->move_pending(); }));
    const QPoint last(140, 110);
    QMouseEvent e(QEvent::MouseMove, last, s->mapToGlobal(last), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.get(), &e);
    QTest::mouseRelease(s.get(), Qt::LeftButton, Qt::NoModifier, {150, 120});

    // Copy: the device's clipboard comes back into the local one.
    QTest::keyClick(s.get(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(::orvane::test::wait_until([] { return QGuiApplication::clipboard()->text() == "设备剪贴板 ✓"; }))
        << qPrintable(QGuiApplication::clipboard()->text());

    // Return, then "ab" typed at once: one text message between Return's down and up.
    QTest::keyClick(s.get(), Qt::Key_Return);
    QTest::keyClicks(s.get(), "ab");

    const std::vector<std::string> expected{
        touch(0, 360, 640), touch(1, 360, 640),
        touch(0, 200, 200), touch(2, 260, 200), touch(2, 280, 220), touch(1, 300, 240),
        core::key_message(278, 0, 0), core::key_message(278, 1, 0), core::clipboard_fetch_message(),
        core::key_message(66, 0, 0), core::text_message("ab"), core::key_message(66, 1, 0)};
    std::vector<Arrival> got;
    ASSERT_TRUE(::orvane::test::wait_until([&] {
        got = arrivals_of("input", 1130, false);
        return got.size() >= expected.size();
    })) << got.size();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i].text.toStdString(), expected[i]) << i;

    // Delays as the client made them: the surface's timers never fire early,
    // so load only lengthens these; sent at once they would be well under a
    // millisecond apart. The device got exactly what the client sent.
    const std::vector<Arrival> out = sent_of(1130, false);
    ASSERT_EQ(out.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(out[i].text, got[i].text) << i;
    EXPECT_GE(out[3].at - out[2].at, 15.0) << "first move after the down (16 ms)";
    EXPECT_GE(out[7].at - out[6].at, 79.0) << "copy key up after its down (80 ms)";
    EXPECT_GE(out[8].at - out[6].at, 119.0) << "clipboard fetch after the copy key's down (120 ms)";
    EXPECT_GE(out[10].at - out[9].at, 24.0) << "typed text after Return's down (25 ms)";
    EXPECT_GE(out[11].at - out[9].at, 79.0) << "Return's up after its down (80 ms)";
    // The tap probed the device's editor, before the drag's press ended that.
    const std::vector<Arrival> probes = arrivals_of("input", 1130, true);
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes[0].text, R"({"msg_type":1130,"sequence":1})");
    EXPECT_FALSE(s->closing());
}

TEST_F(ControlInputEndToEnd, AnUnansweredProbeGivesUpAfterSix)
{
    auto s = open("silent");
    ASSERT_TRUE(failures.isEmpty());
    QTest::mouseClick(s.get(), Qt::LeftButton, Qt::NoModifier, {180, 50});
    ASSERT_NE(s->awaited_sequence(), 0);
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->awaited_sequence() == 0; }, 10000));
    std::vector<Arrival> probes;
    ASSERT_TRUE(::orvane::test::wait_until([&] {
        probes = arrivals_of("silent", 1130, true);
        return probes.size() >= 6;
    }));
    // One more period: nothing follows.
    const int counter = s->sequence_counter();
    ::orvane::test::wait_until([] { return false; }, 600);
    EXPECT_EQ(s->sequence_counter(), counter);
    probes = arrivals_of("silent", 1130, true);
    ASSERT_EQ(probes.size(), 6u);
    const std::vector<Arrival> sent_probes = sent_of(1130, true);
    ASSERT_EQ(sent_probes.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(probes[i].text, QString(R"({"msg_type":1130,"sequence":%1})").arg(i + 1));
        EXPECT_EQ(sent_probes[i].text, probes[i].text) << i;
        // A 400 ms timer started just before the first probe went out: no
        // tick comes early, so each probe is at least its periods after it.
        EXPECT_GE(sent_probes[i].at - sent_probes[0].at, i * 400.0 - 5.0) << i;
    }
}

TEST_F(ControlInputEndToEnd, ComposedTextReachesOnlyTheFieldUnderTheTap)
{
    const QJsonObject regions{{"width", 720}, {"height", 1280}, {"focused", 0},
                              {"fields", QJsonArray{QJsonArray{0, 0, 720, 200}}}};
    auto s = open("editor", {{"editor", QJsonObject{{"ready", true}, {"editor", "e1"}, {"regions", regions},
                                                    {"accepted", false}}}});
    ASSERT_TRUE(failures.isEmpty());
    auto commit = [&](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(s.get(), &event);
    };
    // A tap below the field: the probe finds no field there and gives up.
    QTest::mouseClick(s.get(), Qt::LeftButton, Qt::NoModifier, {180, 600});
    commit("外面");
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->awaited_sequence() == 0; }, 10000));
    EXPECT_TRUE(s->editor_id().isEmpty());

    // A tap on the field: the queued text goes to the device's editor, which
    // refuses it, and the session ends.
    QTest::mouseClick(s.get(), Qt::LeftButton, Qt::NoModifier, {180, 50});
    const int awaited = s->awaited_sequence();
    commit("里面");
    ASSERT_TRUE(log.wait_for("[control] remote editor rejected text"));
    EXPECT_TRUE(s->editor_id().isEmpty());
    EXPECT_EQ(s->awaited_sequence(), 0);
    const std::vector<Arrival> texts = arrivals_of("editor", 1131, true);
    ASSERT_EQ(texts.size(), 1u);
    const QJsonObject sent = QJsonDocument::fromJson(texts[0].text.toUtf8()).object();
    EXPECT_EQ(texts[0].text,
              QString(R"({"editor":"e1","msg_type":1131,"sequence":%1,"text":"里面"})").arg(sent.value("sequence").toInt()));
    EXPECT_GT(sent.value("sequence").toInt(), awaited);
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("里面") || line.contains("外面")) << qPrintable(line);
}

TEST_F(ControlInputEndToEnd, TheDevicesRepliesOnTheChannel)
{
    auto s = open("replies");
    ASSERT_TRUE(failures.isEmpty());
    ASSERT_TRUE(node.peer_actions("replies", {QJsonObject{{"binary", "00000002010000000000000102"}},
                                              QJsonObject{{"text", R"({"msg_type":401})"}}}));
    ASSERT_TRUE(log.wait_for("[control] clipboard set acknowledged sequence= 258"));
    ASSERT_TRUE(log.wait_for("[control] control session ended msg_type=401"));
    EXPECT_TRUE(s->socket_ready());
    EXPECT_FALSE(s->closing());
    // Seven bytes after the type: the stream ends with the protocol error.
    ASSERT_TRUE(node.peer_actions("replies", {QJsonObject{{"binary", "000000020100000000000001"}}}));
    ASSERT_TRUE(::orvane::test::wait_until([&] { return s->closing(); }));
    EXPECT_EQ(s->spinner()->state(), 8);
    EXPECT_EQ(s->spinner()->status_text(), "控制响应协议错误：type=1 bytes=12");
    EXPECT_EQ(s->hd_socket(), nullptr);
}

}  // namespace
}  // namespace orvane::ui
