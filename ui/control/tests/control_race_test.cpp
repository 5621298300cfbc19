// Route changes of the control surface against scripted sockets: the route
// race, the seamless switch's replacement and how both hand over the HD stream.
#include "ui/control/control_surface.h"

#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using Result = media::ControlVideoDecoder::Result;
using FakeSocket = test::FakeStreamSocket;

// The port only fills the %1 of the URL so that routes differ, while node_id is what the tests
// compare, through plan().node_id, the node callback and the log texts.
core::RealtimePlan route(const char* node, int port)
{
    core::RealtimePlan p = test::make_plan(QStringLiteral("ws://127.0.0.1:%1/ws/dev").arg(port), 1, false);
    p.node_id = node;
    return p;
}

// Runs the surface without waiting: sockets are fakes whose callbacks a test calls itself, decoded
// pictures go straight into handle_decoder_result, and time and timers move only when a test moves
// them. The surface's callbacks capture this fixture, so a surface must die before the fixture
// does; each test keeps it in a local for that reason.
class ControlRaceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, since some tests read their proof
    // back through journal.events.
    void SetUp() override { ASSERT_TRUE(journal.opened); }

    // A surface whose HD stream plays on route "hd": ready and one picture.
    std::unique_ptr<ControlSurface> playing()
    {
        // Tests with a case loop call playing() once per case, so the records start empty again;
        // otherwise sockets[0] would be the socket of the previous case's surface.
        sockets.clear();
        timers.clear();
        failures.clear();
        nodes.clear();
        ControlSurface::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool*) {
            auto f = std::make_unique<FakeSocket>(&sockets);
            // The hook runs before the surface gets the socket, so whatever it installs, such as
            // on_open, is in place by the time the socket is opened.
            if (made)
                made(*f);
            return f;
        };
        // Jobs are stored and not run; a test lets a timeout pass by calling the job. The QObject
        // argument is ignored, so nothing cancels a job when that object dies, and a job should be
        // run only while its surface lives.
        env.single_shot = [this](int ms, QObject*, std::function<void()> job) { timers.push_back({ms, std::move(job)}); };
        env.clock = [this] { return now; };
        auto s = std::make_unique<ControlSurface>(route("hd", 9), [](DisplayOrientation) {}, nullptr, nullptr, nullptr, env);
        s->set_failure_callback([this](const QString& t) { failures << t; });
        s->set_first_frame_callback([this] { ++first_frames; });
        s->set_node_callback([this](const std::string& n) { nodes.push_back(n); });
        s->set_latency_callback([this](qint64 ms) { latencies.push_back(ms); });
        s->resize(400, 700);
        // Constructing the surface has already made the HD socket, as the first entry. Ready plus
        // one picture on its stream gives the playing state the tests start from.
        sockets[0]->cb.on_ready();
        s->handle_decoder_result(picture(s->hd_stream()));
        // Drops what starting up left behind, so a test can count from zero: one timer after a
        // replacement gets ready, or one first-frame report after a hand-over.
        timers.clear();
        first_frames = 0;
        return s;
    }
    static Result picture(quint64 stream, int w = 360, int h = 640)
    {
        // The stream id alone decides whom the picture belongs to: the HD stream, a replacement or
        // a candidate. The size matters where a test looks for it in the log, as in "size=
        // 360x640".
        Result r;
        r.stream_id = stream;
        r.ok = true;
        r.image = QImage(w, h, QImage::Format_RGB32);
        r.image.fill(Qt::blue);
        r.packet_bytes = 1200;
        return r;
    }
    FakeSocket* candidate_socket(ControlSurface& s, size_t i)
    {
        // The cast holds because the environment's factory makes nothing but FakeSocket. The
        // pointer is not owned, and tests still read it after the candidate was dropped, so the
        // surface must not delete a socket within the call that drops it.
        return static_cast<FakeSocket*>(s.candidates().at(i)->socket);
    }
    // Races two routes and lets the first win after ms.
    void win_race(ControlSurface& s, qint64 ms)
    {
        // The clock moves between the start of the race and the picture, so current_race_ms()
        // becomes exactly ms. No on_ready is needed: the picture decides. The win is certain only
        // while current_race_ms() is 0, as it is right after playing(); later the new route would
        // have to be clearly faster.
        s.race_routes({route("a", 1), route("b", 2)});
        now += ms;
        s.handle_decoder_result(picture(s.candidates().at(0)->stream));
    }

    test::SurfaceJournal journal;
    test::LogCapture log;
    // Returned by env.clock. It stands still until a test adds to it, which makes measured race
    // times exact; only differences count.
    qint64 now = 50000;
    // In order of creation, with the HD socket of playing() first. A QPointer turns null when its
    // socket is deleted, so an old entry does not dangle.
    std::vector<QPointer<FakeSocket>> sockets;
    std::vector<std::pair<int, std::function<void()>>> timers;
    QStringList failures;
    std::vector<std::string> nodes;
    std::vector<qint64> latencies;
    int first_frames = 0;
    std::function<void(FakeSocket&)> made;
};

TEST_F(ControlRaceTest, ValidPlansOpenAtOnceInTheirOrderWithAStreamEach)
{
    auto s = playing();
    // The empty plan in the middle gets neither a candidate nor a socket: three plans give two
    // candidates, and with the HD socket three sockets, "c" directly after "a".
    s->race_routes({route("a", 1), core::RealtimePlan{}, route("c", 3)});
    EXPECT_EQ(s->spinner()->state(), 4);
    EXPECT_EQ(s->spinner()->status_text(), "正在切换线路…");
    ASSERT_EQ(s->candidates().size(), 2u);
    ASSERT_EQ(sockets.size(), 3u);
    EXPECT_EQ(sockets[1]->plan.node_id, "a");
    EXPECT_EQ(sockets[2]->plan.node_id, "c");
    EXPECT_EQ(sockets[1]->opens, 1);
    EXPECT_EQ(sockets[2]->opens, 1);
    const quint64 a = s->candidates()[0]->stream, c = s->candidates()[1]->stream;
    // Results are matched by stream id, so an id that is zero or shared would hand one route's
    // picture to another.
    EXPECT_NE(a, 0u);
    EXPECT_NE(c, 0u);
    EXPECT_NE(a, c);
    EXPECT_NE(a, s->hd_stream());
    // A new race cancels the pending one.
    s->race_routes({route("d", 4)});
    // closed_with_release is an optional: comparing it with true demands both that the socket was
    // closed and that it was closed with a release. Testing the optional itself would also accept
    // a close without one.
    EXPECT_EQ(sockets[1]->closed_with_release, true);
    EXPECT_EQ(sockets[2]->closed_with_release, true);
    EXPECT_EQ(s->candidates().size(), 1u);
}

// A relayout (here: a turn of a hidden surface, whose resizes wait for its
// show) gives the new presentation to every stream that may take over, not
// only to the one on screen.
TEST_F(ControlRaceTest, EveryPendingStreamDecodesForTheViewAsItIsNow)
{
    auto s = playing();
    const auto view_of = [&](quint64 stream) { return s->video_decoder()->stream_view(stream); };
    s->switch_to_plan(route("r", 5), true);
    const quint64 replacement = s->replacement_stream();
    ASSERT_NE(replacement, 0u);
    s->resize(500, 800);
    s->set_orientation(Landscape, false);
    for (const quint64 stream : {s->hd_stream(), replacement}) {
        EXPECT_EQ(view_of(stream).display_size, QSize(500, 800)) << stream;
        EXPECT_TRUE(view_of(stream).landscape) << stream;
    }

    s->race_routes({route("a", 1), route("b", 2)});
    ASSERT_EQ(s->candidates().size(), 2u);
    // Size and orientation both differ from the first half, so a candidate that kept an older
    // view, 500x800 in landscape, would show up here.
    s->resize(420, 760);
    s->set_orientation(Portrait, false);
    for (const auto& candidate : s->candidates()) {
        EXPECT_EQ(view_of(candidate->stream).display_size, QSize(420, 760));
        EXPECT_FALSE(view_of(candidate->stream).landscape);
    }
    EXPECT_EQ(view_of(s->hd_stream()).display_size, QSize(420, 760));
}

TEST_F(ControlRaceTest, NothingValidOrABusySurfaceOpensNothing)
{
    auto s = playing();
    s->race_routes({core::RealtimePlan{}});
    EXPECT_TRUE(log.contains("[control] automatic route race skipped: no valid plans"));
    EXPECT_EQ(s->spinner()->state(), 8);
    EXPECT_EQ(s->spinner()->status_text(), "自动线路均不可用");
    // The two reasons to refuse are tried one at a time: the operation state is left again before
    // the stream is closed, so the second pair of calls is refused for the closing alone. The
    // single socket counted each time is the HD one.
    s->enter_operation_state(false);
    s->race_routes({route("a", 1)});
    s->switch_to_plan(route("b", 2), true);
    EXPECT_EQ(sockets.size(), 1u);
    s->leave_operation_state();
    s->close_stream();
    s->race_routes({route("a", 1)});
    s->switch_to_plan(route("b", 2), true);
    EXPECT_TRUE(log.contains("[control] route switch ignored because stream is closing"));
    EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(ControlRaceTest, OpeningStopsAsSoonAsTheRouteGenerationMoves)
{
    auto s = playing();
    ControlSurface* surface = s.get();
    // The first candidate's open cancels the race: the others never open.
    made = [surface](FakeSocket& f) {
        f.on_open = [surface] { surface->cancel_pending_streams(); };
    };
    const size_t before = sockets.size();
    s->race_routes({route("a", 1), route("b", 2), route("c", 3)});
    // All three sockets are made before the first one opens, hence three new entries but open
    // counts of 1, 0 and 0.
    ASSERT_EQ(sockets.size(), before + 3);
    EXPECT_EQ(sockets[before]->opens, 1);
    EXPECT_EQ(sockets[before + 1]->opens, 0);
    EXPECT_EQ(sockets[before + 2]->opens, 0);
    EXPECT_TRUE(s->candidates().empty());
}

TEST_F(ControlRaceTest, TheFirstPictureWinsWhenNothingRacedPlays)
{
    auto s = playing();
    StreamSocket* old_hd = s->hd_socket();
    const quint64 old_stream = s->hd_stream();
    s->race_routes({route("a", 1), route("b", 2), route("c", 3)});
    FakeSocket* a = candidate_socket(*s, 0);
    FakeSocket* b = candidate_socket(*s, 1);
    FakeSocket* c = candidate_socket(*s, 2);
    b->cb.on_ready();
    a->cb.on_ready();
    s->latency_badge()->setText("12 ms");
    now += 5000;  // slow, but current_race_ms is 0
    // Read before the picture is handed in, because winning empties the candidate list.
    const quint64 winning = s->candidates()[1]->stream;
    s->handle_decoder_result(picture(winning));
    EXPECT_EQ(s->hd_socket(), b);
    EXPECT_EQ(s->hd_stream(), winning);
    EXPECT_NE(s->hd_stream(), old_stream);
    EXPECT_TRUE(s->candidates().empty());
    EXPECT_EQ(nodes, std::vector<std::string>{"b"});
    EXPECT_EQ(s->plan().node_id, "b");
    EXPECT_EQ(s->current_race_ms(), 5000);
    EXPECT_EQ(a->closed_with_release, true);
    EXPECT_EQ(c->closed_with_release, true);  // never connected
    EXPECT_EQ(static_cast<FakeSocket*>(old_hd)->closed_with_release, true);
    EXPECT_FALSE(b->closed_with_release.has_value());
    // The 12 ms were measured on the route just left, so the badge is reset until the new route
    // reports its own latency.
    EXPECT_EQ(s->latency_badge()->text(), "-- ms");
    EXPECT_TRUE(s->socket_ready());
    EXPECT_TRUE(s->first_frame_seen());
    // The hand-over reports a first frame of its own; the count was set back to 0 after the old
    // stream's picture.
    EXPECT_EQ(first_frames, 1);
    EXPECT_TRUE(log.contains("[control] first HD frame received size= 360x640"));
    // Late callbacks of the losers and the old HD socket do nothing.
    a->cb.on_failure("late");
    c->cb.on_closed();
    static_cast<FakeSocket*>(old_hd)->cb.on_closed();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(s->socket_ready());
    EXPECT_EQ(nodes.size(), 1u);
}

TEST_F(ControlRaceTest, AWinnerMustBeClearlyFasterThanTheRacedRoute)
{
    struct Case {
        qint64 ms;
        bool wins;
    };
    // Pins the limit from both sides: against a current route of 1000 ms, 700 ms still takes over
    // and 701 ms does not, although it is faster.
    for (const Case& c : {Case{700, true}, Case{701, false}}) {
        SCOPED_TRACE(c.ms);
        auto s = playing();
        win_race(*s, 1000);
        ASSERT_EQ(s->current_race_ms(), 1000);
        s->race_routes({route("x", 5), route("y", 6)});
        // Fetched while it is still at index 1; once x is dropped, the same socket must be found
        // at index 0.
        FakeSocket* y = candidate_socket(*s, 1);
        now += c.ms;
        s->handle_decoder_result(picture(s->candidates()[0]->stream));
        if (c.wins) {
            EXPECT_EQ(s->current_race_ms(), 700);
            EXPECT_EQ(s->plan().node_id, "x");
            EXPECT_TRUE(s->candidates().empty());
        } else {
            EXPECT_TRUE(log.contains("[control] race candidate dropped: not clearly better than current route "
                                     "candidate_ms= 701 current_ms= 1000 node= x"));
            EXPECT_EQ(s->plan().node_id, "a");
            ASSERT_EQ(s->candidates().size(), 1u);  // y races on
            EXPECT_EQ(s->candidates()[0]->socket, y);
            EXPECT_EQ(s->current_race_ms(), 1000);
        }
        // The log lives as long as the test, so without this a later case could pass on a line
        // written by an earlier one.
        log.clear();
    }
}

TEST_F(ControlRaceTest, AHardSwitchLetsTheNextRaceTakeItsFirstPicture)
{
    auto s = playing();
    win_race(*s, 1000);
    s->switch_to_plan(route("m", 7), false);
    // The new route was not raced, so the 1000 ms of the old one no longer count. That is why the
    // 4000 ms picture below wins, which a current value of 1000 would have refused.
    EXPECT_EQ(s->current_race_ms(), 0);
    sockets.back()->cb.on_ready();
    s->handle_decoder_result(picture(s->hd_stream()));
    s->race_routes({route("x", 5)});
    now += 4000;
    s->handle_decoder_result(picture(s->candidates()[0]->stream));
    EXPECT_EQ(s->plan().node_id, "x");
    EXPECT_EQ(s->current_race_ms(), 4000);
}

TEST_F(ControlRaceTest, TheLastCandidateEndingReportsWhyOnlyWithoutAReadyStream)
{
    struct Case {
        const char* name;
        std::function<void(FakeSocket&, std::vector<std::pair<int, std::function<void()>>>&)> end;
        QString log;
        QString spinner;
        QString failure;
    };
    const std::vector<Case> cases{
        {"failure", [](FakeSocket& f, auto&) { f.cb.on_failure("boom"); },
         "[control] all race candidates failed error= boom", "自动线路连接失败", "boom"},
        {"close", [](FakeSocket& f, auto&) { f.cb.on_closed(); },
         "[control] all race candidates ended without frames", "自动线路均未收到画面", "连接断开"},
        {"timeout",
         [](FakeSocket& f, auto& timers) {
             f.cb.on_ready();
             ASSERT_FALSE(timers.empty());
             // Getting ready starts the wait for a first picture. The last timer is taken because,
             // on the second candidate, the first one's job is still in the list.
             EXPECT_EQ(timers.back().first, 3000);
             timers.back().second();
         },
         QString(), QString(), "首帧超时"},
    };
    for (const Case& c : cases) {
        for (bool hd_ready : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (hd_ready ? " hd ready" : " hd lost"));
            auto s = playing();
            if (!hd_ready)
                sockets[0]->cb.on_failure("gone");
            // Forgets the failure that losing the HD socket reported, so that only what the race
            // itself reports is compared below.
            failures.clear();
            s->race_routes({route("a", 1), route("b", 2)});
            FakeSocket* a = candidate_socket(*s, 0);
            FakeSocket* b = candidate_socket(*s, 1);
            c.end(*a, timers);
            // One candidate ending is silent while another still races; the reason is reported
            // when the last one goes.
            EXPECT_EQ(s->candidates().size(), 1u);
            EXPECT_EQ(a->closed_with_release, true);
            EXPECT_TRUE(failures.isEmpty());
            c.end(*b, timers);
            EXPECT_TRUE(s->candidates().empty());
            // The timeout case has no expected log text, so its log and spinner are not checked,
            // only the failure list.
            if (!c.log.isEmpty()) {
                EXPECT_TRUE(log.contains(c.log));
                EXPECT_EQ(s->spinner()->state(), 8);
                EXPECT_EQ(s->spinner()->status_text(), c.spinner);
            }
            // With a ready HD stream the user still has a picture, so the failure callback stays
            // quiet; with the HD socket lost, the last candidate's reason is passed on.
            EXPECT_EQ(failures, hd_ready ? QStringList() : QStringList({c.failure}));
            // A removed candidate's late callbacks do nothing.
            a->cb.on_failure("late");
            b->cb.on_closed();
            EXPECT_EQ(failures.size(), hd_ready ? 0 : 1);
            log.clear();
            timers.clear();
        }
    }
}

TEST_F(ControlRaceTest, AWonSocketTakesEditorRepliesAndLatencyAndItsLossIsSocketLoss)
{
    auto s = playing();
    win_race(*s, 300);
    FakeSocket* won = static_cast<FakeSocket*>(s->hd_socket());
    won->cb.on_latency(42);
    EXPECT_EQ(latencies, std::vector<qint64>{42});
    EXPECT_EQ(s->latency_badge()->text(), "42 ms");
    const QSize size = s->device_size();
    // Neither message may act on a socket won in a race: the device size stays and the session
    // does not end. A promoted replacement differs, as there the same 401 does end the session.
    won->cb.on_text(R"({"msg_type":999,"resolution":[100,200]})");
    won->cb.on_text(R"({"msg_type":401})");
    EXPECT_EQ(s->device_size(), size);
    EXPECT_NE(s->spinner()->status_text(), "设备会话已结束");
    won->cb.on_closed();
    EXPECT_FALSE(s->socket_ready());
    EXPECT_EQ(failures, QStringList({"连接断开"}));
}

TEST_F(ControlRaceTest, ADecodeFailureOnACandidateFailsTheSurface)
{
    auto s = playing();
    s->race_routes({route("a", 1)});
    Result r;
    r.stream_id = s->candidates()[0]->stream;
    r.error = "bad stream";
    s->handle_decoder_result(r);
    // Unlike a socket failure, which removes just that candidate, a decode error closes the whole
    // surface, even with the HD stream playing.
    EXPECT_TRUE(s->closing());
    EXPECT_EQ(s->spinner()->status_text(), "bad stream");
}

TEST_F(ControlRaceTest, AReplacementTakesOverWithItsFirstPicture)
{
    auto s = playing();
    // Gives the current route a race time other than 0, to show that a seamless switch keeps it
    // (still 800 after the promotion), where a hard switch resets it.
    win_race(*s, 800);
    first_frames = 0;
    StreamSocket* old_hd = s->hd_socket();
    s->set_route_name("电信");
    s->switch_to_plan(route("r", 8), true);
    EXPECT_TRUE(log.contains("[control] route switch requested plan_valid= true route= 电信"));
    auto* r = static_cast<FakeSocket*>(s->replacement_socket());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->plan.node_id, "r");
    // Control messages go to the replacement, dropped until it is ready.
    EXPECT_FALSE(s->send_control("{\"x\":1}", false));
    EXPECT_TRUE(r->sent.empty());
    r->cb.on_ready();
    EXPECT_TRUE(log.contains("[control] replacement websocket connected"));
    EXPECT_TRUE(s->replacement_ready());
    EXPECT_TRUE(s->send_control("{\"x\":2}", false));
    EXPECT_EQ(r->sent, std::vector<std::string>{"{\"x\":2}"});
    // The fake now refuses to send although it is ready. The 7 bytes in the log are the length of
    // {"x":3}.
    r->send_result = false;
    EXPECT_FALSE(s->send_control("{\"x\":3}", false));
    EXPECT_TRUE(log.contains("[control] replacement control message failed bytes= 7"));
    const auto sends = journal.events(9);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends[0].value("operation").toInt(), 2);
    // Editor replies come from the replacement while it exists.
    r->cb.on_text(R"({"msg_type":401})");
    EXPECT_NE(s->spinner()->status_text(), "设备会话已结束");

    // A size other than picture()'s default, so the logged 720x1280 can only come from this
    // result.
    s->handle_decoder_result(picture(s->replacement_stream(), 720, 1280));
    EXPECT_TRUE(log.contains("[control] replacement stream promoted after first decoded frame size= 720x1280"));
    EXPECT_EQ(s->hd_socket(), r);
    EXPECT_EQ(s->replacement_socket(), nullptr);
    EXPECT_EQ(s->plan().node_id, "r");
    EXPECT_EQ(s->current_race_ms(), 800);
    EXPECT_EQ(static_cast<FakeSocket*>(old_hd)->closed_with_release, true);
    EXPECT_EQ(first_frames, 1);
    // Promoted, it is the HD socket: the session end reaches the surface.
    r->cb.on_text(R"({"msg_type":401})");
    EXPECT_EQ(s->spinner()->status_text(), "设备会话已结束");
}

TEST_F(ControlRaceTest, AFailedReplacementLeavesThePlayingStream)
{
    struct Case {
        const char* name;
        int event;
        std::function<void(FakeSocket&, std::vector<std::pair<int, std::function<void()>>>&)> end;
    };
    const std::vector<Case> cases{
        {"failure", 3, [](FakeSocket& f, auto&) { f.cb.on_failure("boom"); }},
        {"close", 4, [](FakeSocket& f, auto&) { f.cb.on_closed(); }},
        {"timeout", 8,
         [](FakeSocket& f, auto& timers) {
             f.cb.on_ready();
             // Exactly one, because playing() emptied the list: the switch and the ready callback
             // together start a single timer, the 3000 ms wait for the first picture.
             ASSERT_EQ(timers.size(), 1u);
             EXPECT_EQ(timers[0].first, 3000);
             timers[0].second();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = playing();
        StreamSocket* hd = s->hd_socket();
        const quint64 stream = s->hd_stream();
        s->switch_to_plan(route("r", 8), true);
        auto* r = static_cast<FakeSocket*>(s->replacement_socket());
        c.end(*r, timers);
        EXPECT_EQ(s->replacement_socket(), nullptr);
        EXPECT_EQ(r->closed_with_release, true);
        EXPECT_EQ(s->hd_socket(), hd);
        EXPECT_EQ(s->hd_stream(), stream);
        EXPECT_TRUE(s->socket_ready());
        EXPECT_TRUE(failures.isEmpty());
        const auto events = journal.events(c.event);
        ASSERT_FALSE(events.isEmpty());
        // The journal is not emptied between cases, so the newest event is the one looked at.
        EXPECT_EQ(events.last().value("operation").toInt(), 2);
        if (c.event == 3) {
            EXPECT_TRUE(log.contains("[control] replacement failed message= boom keeping_node= hd socket_ready= true"));
        }
        // Its late picture does nothing.
        s->handle_decoder_result(picture(12345));
        EXPECT_EQ(s->hd_socket(), hd);
        timers.clear();
        log.clear();
    }
}

TEST_F(ControlRaceTest, AnInvalidSeamlessPlanIsRejected)
{
    auto s = playing();
    s->switch_to_plan(core::RealtimePlan{}, true);
    EXPECT_TRUE(log.contains("[control] route switch requested plan_valid= false"));
    EXPECT_TRUE(log.contains("[control] route switch rejected because plan is invalid"));
    EXPECT_EQ(s->replacement_socket(), nullptr);
    // Still just the HD socket: the plan is turned down before a socket is made for it.
    EXPECT_EQ(sockets.size(), 1u);
}

}  // namespace
}  // namespace orvane::ui
