// A preview tile playing against scripted sessions: the test plays the wall
// (prepare, plans, routes unavailable) and fires every session callback in
// any order; pictures come from the real preview decoder fed with the solid
// test clip, or as results handed in directly.
#include "ui/preview/device_preview.h"
#include "ui/preview/preview_glass.h"

#include "media/d3d11_video_device.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "media/tests/clip_support.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "ui/video/stream_debug_overlay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>

namespace orvane::ui {
namespace {

using orvane::test::FakeStreamSocket;
using Result = media::PreviewDecoder::Result;

// Several tests expect 720x1280 for the size of what is decoded from this clip, in the pixmap, the
// frame size and the log lines, so another clip needs those expectations changed with it.
constexpr const char* kSolidClip = "solid_720x1280.h264";

// Each test builds its tile as a local, so the tile dies before these members do; its factory and
// state callback capture the fixture and depend on that order. The first socket made is the tile's
// own session, and every candidate started adds one more.
class DevicePreviewTest : public ::testing::Test {
protected:
    // The device holder is made once for the whole suite and shared by the tests that ask for a
    // gpu; the other tests run their tile without a session device.
    static void SetUpTestSuite() { devices_ = new ui::test::SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    // A fatal failure here keeps the test body from running. Many tests expect no events at all,
    // and with a journal that did not open such checks would prove nothing.
    void SetUp() override { ASSERT_TRUE(journal.opened); }
    static std::shared_ptr<media::D3d11VideoDevice> gpu() { return devices_->acquire(); }

    // Builds a tile that opens no real connection: whatever session it asks for comes from the
    // factory below. Without a device the tile has no native view and shows pictures through its
    // label.
    std::unique_ptr<DevicePreview> make(std::shared_ptr<media::D3d11VideoDevice> device = {},
                                        transport::RtcWarmPool* owner = nullptr)
    {
        DevicePreview::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool* pool) {
            // The pool is noted at the moment of creation, so the position in owners matches the
            // order in which sessions were made, with the tile's own session first.
            owners.push_back(pool);
            return std::make_unique<FakeStreamSocket>(&sockets);
        };
        auto tile = std::make_unique<DevicePreview>([] {}, nullptr, owner, std::move(device), env);
        // The device number and the deviceId property differ on purpose of the checks: stream
        // failure events carry the hash of AX1-101, while decode events carry the hash of dev-101.
        tile->set_device_number("AX1-101");
        tile->setProperty("deviceId", "dev-101");
        tile->set_state_callback([this] { ++state_calls; });
        // 192x341 is close to 9:16 and is also the size picture() scales its display image to.
        tile->resize(192, 341);
        return tile;
    }
    static core::RealtimePlan plan(const std::string& node, int port)
    {
        core::RealtimePlan p =
            orvane::test::make_plan(QStringLiteral("ws://127.0.0.1:%1/rtc/full/secure/dev-101?ticket=t").arg(port), 0, false);
        p.node_id = node;
        p.device_id = "dev-101";
        return p;
    }
    static FakeStreamSocket* session(const DevicePreview& tile, size_t index)
    {
        // The index refers to the candidates left now, not to the order of the plans. When node-a
        // fails, index 0 means node-b, and after a win index 0 is the winner. An index past the
        // end gives null.
        if (index >= tile.candidates().size())
            return nullptr;
        // The downcast holds because the fixture's factory makes nothing but FakeStreamSocket.
        return static_cast<FakeStreamSocket*>(tile.candidates()[index]->socket.data());
    }
    // Feeds the solid clip's access units into a candidate's video sink.
    static void feed(FakeStreamSocket* s, int units = 4)
    {
        const auto clip = orvane::test::clip_units(kSolidClip);
        // A clip shorter than the asked number of units simply ends the loop. Decoding does not
        // finish within this call, so a test that needs the picture has to wait for it.
        for (int i = 0; i < units && i < int(clip.size()); ++i)
            s->video_sink(clip[size_t(i)]);
    }
    // Builds a decoder result by hand, which lets a test decide a race at once and without
    // decoding. With cpu false the frame flag and the size are set but there are no pixels or
    // images, as for a frame that stays on the graphics device.
    static Result picture(int w = 720, int h = 1280, bool cpu = true)
    {
        Result r;
        // 16 head bytes plus 40 filler bytes make a packet of 56 bytes. The packet log test checks
        // both the length and the head, so a change here must be followed there.
        r.packet = QByteArray::fromHex("000000010910000000016742c01fda02");
        r.packet += QByteArray(40, '\x11');
        r.has_frame = true;
        r.width = w;
        r.height = h;
        if (cpu) {
            // Four bytes per pixel: 720 x 1280 x 4 gives 3686400 bytes. The cast comes first so
            // that the whole product is computed as size_t.
            r.pixels.assign(size_t(w) * h * 4, 0x80);
            r.image = QImage(w, h, QImage::Format_RGB32);
            r.image.fill(QColor(0xc0, 0x40, 0x20));
            // QImage::scaled ignores the aspect ratio by default, so a landscape picture gets a
            // 192x341 display image too.
            r.display_image = r.image.scaled(192, 341);
        }
        return r;
    }
    // A tile racing two candidates of one attempt.
    std::unique_ptr<DevicePreview> racing(std::shared_ptr<media::D3d11VideoDevice> device = {})
    {
        auto tile = make(std::move(device));
        // The attempt has to be prepared before the plans are applied, since a plan without an
        // attempt is dropped. Afterwards sockets holds the own session at 0, node-a at 1 and
        // node-b at 2.
        tile->prepare_candidate_plans("电信线路");
        tile->apply_plan(plan("node-a", 9001), "电信线路");
        tile->apply_plan(plan("node-b", 9002), "电信线路");
        return tile;
    }
    // Reads the journal by event code. Tests pass -1 where no particular code is meant and just
    // the number of events counts.
    QList<QJsonObject> events(int code) const { return journal.events(code); }

    orvane::test::SurfaceJournal journal;
    orvane::test::LogCapture log;
    // QPointer turns null when the session is deleted, so a test can tell a closed session from a
    // destroyed one without touching freed memory.
    std::vector<QPointer<FakeStreamSocket>> sockets;
    std::vector<transport::RtcWarmPool*> owners;  // given to each socket made
    // Counts how often the tile called its state callback, which is how the wall hears that a
    // stream failed. Tests that expect 0 check that an ending is not passed on as a failure.
    int state_calls = 0;
    static ui::test::SessionDevices* devices_;
};

ui::test::SessionDevices* DevicePreviewTest::devices_ = nullptr;

// The own session exists from construction on but is never opened; candidates get sessions of
// their own. The tile already runs its watchdog while has_stream() is still false.
TEST_F(DevicePreviewTest, ConstructionPreparesTheTileAndItsOwnSession)
{
    auto tile = make();
    EXPECT_EQ(tile->objectName(), "devicePreviewStream");
    EXPECT_EQ(tile->property("diagnosticViewKind").toInt(), 1);
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "正在准备实时预览…");
    EXPECT_EQ(tile->video_label()->objectName(), "devicePreviewVideo");
    EXPECT_EQ(tile->native_view(), nullptr);
    EXPECT_EQ(tile->native_dispatch(), nullptr);
    EXPECT_TRUE(tile->watchdog_timer()->isActive());
    EXPECT_EQ(tile->watchdog_timer()->interval(), 5000);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(tile->own_session(), sockets[0].data());
    EXPECT_EQ(sockets[0]->opens, 0);  // never carries a stream
    EXPECT_FALSE(tile->has_stream());
}

// Preparing alone makes has_stream() true, before a single plan has arrived, and leaves the plan
// list open for more plans.
TEST_F(DevicePreviewTest, PreparingAnAttemptSaysWhereItConnects)
{
    auto tile = make();
    tile->prepare_candidate_plans("电信线路");
    EXPECT_TRUE(log.contains("[preview] preparing candidate plans device= AX1-101 route= 电信线路"));
    EXPECT_TRUE(tile->has_stream());
    EXPECT_FALSE(tile->plan_list_complete());
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "正在连接 电信线路…");
    EXPECT_EQ(tile->debug_overlay()->lines().join('\n').contains("正在连接"), true);
    // Preparing again with an empty route replaces the old name instead of keeping it, and the
    // spinner falls back to the text without a route.
    tile->prepare_candidate_plans("");
    EXPECT_EQ(tile->spinner()->status_text(), "正在连接…");
    EXPECT_EQ(tile->route_text(), "");
}

// In these two states all three calls of the wall must return before they do anything: no log
// line, no new generation, no candidate, no callback.
TEST_F(DevicePreviewTest, ARestartOrRestoreStateIgnoresTheWall)
{
    for (const QString& status : {QStringLiteral("重启中"), QStringLiteral("恢复出厂中")}) {
        auto tile = make();
        tile->enter_operation_state(status, QDateTime::currentDateTime());
        // Both values are taken after the state was entered, because entering it may log and
        // change the generation itself. The failure message prints only lines added since.
        const int lines = log.lines().size();
        const quint64 generation = tile->stream_generation();
        tile->prepare_candidate_plans("电信线路");
        tile->apply_plan(plan("node-a", 9001), "电信线路");
        tile->show_routes_unavailable();
        EXPECT_EQ(log.lines().size(), lines) << qPrintable(log.lines().mid(lines).join('\n'));
        EXPECT_EQ(tile->stream_generation(), generation);
        EXPECT_TRUE(tile->candidates().empty());
        EXPECT_EQ(state_calls, 0);
        EXPECT_EQ(tile->spinner()->state(), 5);
    }
}

// Unlike a restart or a restore, this status does not block the attempt. Candidates race beneath
// the operation's texts until a picture proves that the device is back.
TEST_F(DevicePreviewTest, AnotherOperationStatusLetsTheAttemptRunButKeepsItsTexts)
{
    auto tile = make();
    tile->enter_operation_state("关机中", QDateTime::currentDateTime().addSecs(-3));
    EXPECT_TRUE(log.contains("[preview] entering operation state status= 关机中"));
    EXPECT_EQ(tile->spinner()->state(), 6);
    // The text is saved and compared later, so the test checks that preparing and applying a plan
    // leave it alone without fixing its wording.
    const QString spinner_text = tile->spinner()->status_text();
    tile->prepare_candidate_plans("电信线路");
    tile->apply_plan(plan("node-a", 9001), "电信线路");
    EXPECT_EQ(tile->candidates().size(), 1u);
    EXPECT_EQ(tile->spinner()->state(), 6);
    EXPECT_EQ(tile->spinner()->status_text(), spinner_text);
    EXPECT_TRUE(tile->debug_overlay()->lines().join('\n').contains("关机中"));
    // The first picture ends the operation state.
    tile->handle_candidate_result(tile->candidates()[0], picture());
    EXPECT_FALSE(tile->in_operation_state());
    EXPECT_EQ(tile->spinner()->state(), 0);
    EXPECT_TRUE(tile->debug_overlay()->lines().join('\n').contains("已连接"));
}

// Entering the state drops the winner and its picture but does not call the state callback, as the
// loss is expected. Finishing only returns the tile to a connecting state; it starts no candidate
// here.
TEST_F(DevicePreviewTest, OperationStateDisconnectsAndFinishingAsksToConnect)
{
    auto tile = racing();
    tile->handle_candidate_result(tile->candidates()[0], picture());
    ASSERT_FALSE(tile->last_pixmap().isNull());
    // An invalid start time is allowed: the tile still runs its one second timer and shows the
    // general estimate.
    tile->enter_operation_state("重启中", QDateTime());
    EXPECT_FALSE(tile->has_stream());
    EXPECT_TRUE(tile->last_pixmap().isNull());
    EXPECT_TRUE(tile->video_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(tile->operation_timer()->isActive());
    EXPECT_EQ(tile->operation_timer()->interval(), 1000);
    EXPECT_EQ(tile->spinner()->status_text(), "约 10 分钟内恢复");
    EXPECT_EQ(state_calls, 0);
    tile->finish_operation();
    EXPECT_FALSE(tile->in_operation_state());
    EXPECT_FALSE(tile->operation_timer()->isActive());
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "操作已完成，正在连接…");
}

// Every plan accepted gets a session, opened once, with a video sink and no audio, whichever route
// text came with it.
TEST_F(DevicePreviewTest, EachValidPlanStartsItsOwnCandidateAndInvalidOnesAreRejected)
{
    auto tile = make();
    tile->prepare_candidate_plans("电信线路");
    // Only the codec differs from a valid plan, so the rejection must come from that field.
    core::RealtimePlan bad = plan("node-x", 9009);
    bad.video_codec = "vp8";
    tile->apply_plan(bad, "电信线路");
    EXPECT_TRUE(log.contains("[preview] rejected invalid candidate plan"));
    EXPECT_TRUE(tile->candidates().empty());
    tile->apply_plan(plan("node-a", 9001), "联通线路");
    // A plan's route replaces the one given when preparing, but an empty route changes nothing.
    // That is why the text expected below is still the one of node-a's plan.
    tile->apply_plan(plan("node-b", 9002), "");
    EXPECT_TRUE(log.contains("[preview] starting candidate node= node-a device= AX1-101"));
    EXPECT_TRUE(log.contains("[preview] starting candidate node= node-b device= AX1-101"));
    ASSERT_EQ(tile->candidates().size(), 2u);
    EXPECT_EQ(tile->route_text(), "联通线路");
    for (size_t i = 0; i < 2; ++i) {
        FakeStreamSocket* s = session(*tile, i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->opens, 1);
        EXPECT_EQ(s->plan.node_id, i == 0 ? "node-a" : "node-b");
        EXPECT_TRUE(static_cast<bool>(s->video_sink));
        EXPECT_FALSE(static_cast<bool>(s->audio_sink));
        EXPECT_FALSE(static_cast<bool>(s->cb.on_audio));
        EXPECT_TRUE(s->media_active);
        // The tile is the QObject parent of each candidate's session, so destroying the tile also
        // destroys sessions that are still open.
        EXPECT_EQ(s->parent(), tile.get());
    }
    EXPECT_NE(session(*tile, 0), session(*tile, 1));
    // A rejected plan is only logged; it must not leave an event in the journal.
    EXPECT_TRUE(events(-1).isEmpty());
}

// The tile must notice that the pool has died and hand null to later sessions rather than an old
// address.
TEST_F(DevicePreviewTest, SessionsGetTheWarmPoolAsOwnerWhileItLives)
{
    auto pool = std::make_unique<transport::RtcWarmPool>();
    auto tile = make({}, pool.get());
    tile->prepare_candidate_plans("电信线路");
    tile->apply_plan(plan("node-a", 9001), "电信线路");
    // The pool goes away between the two plans, so the three entries are the own session and
    // node-a with the pool, then node-b without it.
    pool.reset();
    tile->apply_plan(plan("node-b", 9002), "电信线路");
    ASSERT_EQ(owners.size(), 3u);
    EXPECT_NE(owners[0], nullptr);  // the tile's own session
    EXPECT_EQ(owners[1], owners[0]);
    EXPECT_EQ(owners[2], nullptr);
}

// Plans can arrive too early or too late. Both are normal and neither is an invalid plan, so there
// must be no session, no start line and no rejection line.
TEST_F(DevicePreviewTest, PlansOutsideAnAttemptAreDroppedSilently)
{
    auto tile = make();
    tile->apply_plan(plan("node-a", 9001), "电信线路");  // no attempt yet
    EXPECT_TRUE(tile->candidates().empty());
    tile->prepare_candidate_plans("电信线路");
    tile->apply_plan(plan("node-a", 9001), "电信线路");
    tile->handle_candidate_result(tile->candidates()[0], picture());
    ASSERT_NE(tile->winner(), nullptr);
    // The session count is taken after the win, so even a session made and closed again straight
    // away for the late plan would show.
    const int made = int(sockets.size());
    tile->apply_plan(plan("node-b", 9002), "电信线路");  // after the winner
    EXPECT_EQ(int(sockets.size()), made);
    EXPECT_FALSE(log.contains("[preview] starting candidate node= node-b"));
    EXPECT_FALSE(log.contains("rejected"));
}

// Ready means that a session is connected, not that it delivers something to show. Node-a is ready
// first and makes stream_ready() true, yet node-b wins because its picture is decoded first.
TEST_F(DevicePreviewTest, TheFirstDecodedPictureWinsEvenAgainstAnEarlierReadySession)
{
    auto tile = racing();
    QPointer<FakeStreamSocket> a = session(*tile, 0);
    QPointer<FakeStreamSocket> b = session(*tile, 1);
    a->cb.on_ready();
    EXPECT_TRUE(tile->stream_ready());
    EXPECT_EQ(tile->winner(), nullptr);
    feed(b);
    // Real decoding finishes at some later time, so the test waits up to 20 seconds for the winner
    // instead of checking straight after feeding.
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile->winner() != nullptr; }, 20000));
    EXPECT_EQ(tile->winner_node_id(), "node-b");
    EXPECT_EQ(tile->winner_endpoint_authority(), "127.0.0.1:9002");
    EXPECT_TRUE(log.contains("[preview] candidate won node= node-b device= AX1-101 frame= 720x1280"));
    EXPECT_TRUE(log.contains("[preview] first frame received device= AX1-101 size= 720x1280 route= 电信线路"));
    ASSERT_EQ(tile->candidates().size(), 1u);
    EXPECT_EQ(tile->candidates()[0], tile->winner());
    // The loser was closed and is gone.
    EXPECT_TRUE(orvane::test::wait_until([&] { return a.isNull(); }, 5000));
    EXPECT_FALSE(b->closed_with_release.has_value());
    EXPECT_FALSE(tile->last_pixmap().isNull());
    EXPECT_EQ(tile->last_pixmap().size(), QSize(720, 1280));
    EXPECT_FALSE(tile->video_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(tile->decoded_frame_size(), QSize(720, 1280));
    EXPECT_EQ(tile->spinner()->state(), 0);
    EXPECT_GE(tile->frames_shown(), 1);
}

// Callbacks already on their way when a candidate loses must find that it is out of the race.
// Otherwise an old failure could end the winner's stream or an old latency could be shown as the
// winner's.
TEST_F(DevicePreviewTest, ALosersLaterCallbacksChangeNothing)
{
    auto tile = racing();
    FakeStreamSocket* a = session(*tile, 0);
    // The callbacks are copied and the candidate is kept only weakly, because the session and the
    // candidate are about to be destroyed while the test still has to fire for them.
    StreamSocket::Callbacks loser = a->cb;
    auto weak_loser = std::weak_ptr<DevicePreview::CandidateStream>(tile->candidates()[0]);
    QPointer<FakeStreamSocket> loser_session = a;
    tile->handle_candidate_result(tile->candidates()[1], picture());
    ASSERT_EQ(tile->winner_node_id(), "node-b");
    // Closed with release at once, deleted after the current event.
    ASSERT_TRUE(loser_session);
    EXPECT_EQ(loser_session->closed_with_release, std::optional<bool>(true));
    // Deferred deletions are not carried out by code that runs outside an event loop, so they are
    // sent by hand here before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loser_session.isNull());
    const quint64 generation = tile->stream_generation();
    const int frames = tile->frames_shown();
    loser.on_ready();
    loser.on_failure("late failure");
    loser.on_closed();
    loser.on_text("{\"type\":\"preview_control_state\"}");
    loser.on_latency(5);
    // The length is given because the data starts with zero bytes; built from a plain C string the
    // array would be empty.
    loser.on_binary(QByteArray("\x00\x00\x00\x02\x00x", 6));
    tile->handle_candidate_result(weak_loser, picture());
    EXPECT_EQ(tile->winner_node_id(), "node-b");
    EXPECT_EQ(tile->stream_generation(), generation);
    EXPECT_EQ(tile->frames_shown(), frames);
    EXPECT_EQ(tile->preview_latency(), -1);
    // The winner never reported ready in this test, so a true value here could only have come from
    // the loser's late on_ready.
    EXPECT_FALSE(tile->stream_ready());
    EXPECT_EQ(state_calls, 0);
    EXPECT_FALSE(log.contains("late failure"));
}

// A frame flag without pixels counts as a picture only when the tile has a device to show it with.
// Without one the result is ignored and the race goes on.
TEST_F(DevicePreviewTest, AFrameFlagWithoutCpuDataWinsOnlyWithASessionDevice)
{
    auto tile = racing();
    tile->handle_candidate_result(tile->candidates()[0], picture(720, 1280, false));
    EXPECT_EQ(tile->winner(), nullptr);
    EXPECT_EQ(tile->frames_shown(), 0);

    auto device = gpu();
    ASSERT_NE(device, nullptr);
    auto gpu_tile = racing(device);
    ASSERT_NE(gpu_tile->native_view(), nullptr);
    // While they race no candidate's frames may reach a view.
    const auto a = gpu_tile->candidates()[0]->native_source;
    const auto b = gpu_tile->candidates()[1]->native_source;
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(gpu_tile->native_source_is_current(a));
    EXPECT_FALSE(gpu_tile->native_source_is_current(b));
    // The same result that changed nothing in the first tile decides the race here. From then on
    // just the winner's source may reach the view.
    gpu_tile->handle_candidate_result(gpu_tile->candidates()[0], picture(720, 1280, false));
    ASSERT_NE(gpu_tile->winner(), nullptr);
    EXPECT_TRUE(gpu_tile->native_source_is_current(a));
    EXPECT_FALSE(gpu_tile->native_source_is_current(b));
    EXPECT_FALSE(b->alive.load());  // the loser's decoder is gone
    EXPECT_EQ(gpu_tile->winner_node_id(), "node-a");
    EXPECT_EQ(gpu_tile->frames_shown(), 1);
}

// The limit belongs to the attempt, not to the candidate: the results alternate between two
// candidates and still only three lines appear.
TEST_F(DevicePreviewTest, AtMostThreePacketsAreLoggedPerAttempt)
{
    auto tile = racing();
    for (int i = 0; i < 5; ++i) {
        Result r = picture(720, 1280, false);  // no picture: the race goes on
        r.diagnostics.nal_type = 7;
        tile->handle_candidate_result(tile->candidates()[size_t(i % 2)], r);
    }
    EXPECT_EQ(log.count("[preview] packet device= AX1-101 index="), 3);
    // 56 bytes are the 16 head bytes and 40 fillers from picture(), and the line shows only those
    // first 16. Index 3 belongs to the third result, the one with i equal to 2.
    EXPECT_TRUE(log.contains("[preview] packet device= AX1-101 index= 3 bytes= 56 nal= 7 "
                             "head= 00 00 00 01 09 10 00 00 00 01 67 42 c0 1f da 02"));
    EXPECT_FALSE(log.contains("index= 4"));
    tile->prepare_candidate_plans("电信线路");
    tile->apply_plan(plan("node-a", 9001), "电信线路");
    tile->handle_candidate_result(tile->candidates()[0], picture(720, 1280, false));
    // A new attempt starts counting at 1 again, so the second line with index 1 comes from it. The
    // space after the number keeps indexes such as 10 from matching.
    EXPECT_EQ(log.count("[preview] packet device= AX1-101 index= 1 "), 2);
}

// The stream failure table: what the user sees and what the wall hears.
struct FailureCase {
    const char* name;
    // Runs on a tile that is already racing node-a and node-b. Indexes passed to session() follow
    // the candidates as they shrink during the case.
    std::function<void(DevicePreview&)> act;
    QString message;  // empty: nothing visible happens
};

// A stream fails when the winner is lost, or when no candidate is left and no further plan can
// come. Either way the wall must hear of it exactly once, with one event and one message.
TEST_F(DevicePreviewTest, StreamFailureTable)
{
    const std::vector<FailureCase> cases = {
        {"winner closes",
         [](DevicePreview& t) {
             // The winner's end is fatal though the plan list was never completed, because plans
             // arriving after a win are dropped and no candidate is left to take over.
             t.handle_candidate_result(t.candidates()[1], picture());
             static_cast<FakeStreamSocket*>(t.winner()->socket.data())->cb.on_closed();
         },
         "连接失败：连接断开"},
        {"winner fails",
         [](DevicePreview& t) {
             t.handle_candidate_result(t.candidates()[0], picture());
             static_cast<FakeStreamSocket*>(t.winner()->socket.data())->cb.on_failure("RTC 媒体连接中断。");
         },
         "连接失败：RTC 媒体连接中断。"},
        {"a loser fails while another races", [](DevicePreview& t) { session(t, 0)->cb.on_failure("first down"); },
         ""},
        {"the last fails after the plan list completed",
         [](DevicePreview& t) {
             session(t, 0)->cb.on_failure("first down");
             // This call completes the plan list while node-b still races, so nothing fails yet.
             // Index 0 on the next line is node-b, since node-a was removed when it failed.
             t.show_routes_unavailable();
             session(t, 0)->cb.on_failure("second down");
         },
         "连接失败：second down"},
        {"the last closes after the plan list completed",
         [](DevicePreview& t) {
             t.show_routes_unavailable();
             session(t, 1)->cb.on_failure("b down");
             session(t, 0)->cb.on_closed();
         },
         "连接失败：连接断开"},
        {"the last fails without a text after the plan list completed",
         [](DevicePreview& t) {
             t.show_routes_unavailable();
             session(t, 0)->cb.on_failure("a down");
             // With no text from the last candidate there is nothing to put behind the usual
             // prefix, so the general message about the routes is used.
             session(t, 0)->cb.on_failure("");
         },
         "自动线路均不可用。"},
        {"no candidate when the routes are unavailable",
         [](DevicePreview& t) {
             session(t, 1)->cb.on_failure("b down");
             session(t, 0)->cb.on_failure("a down");
             // The order is reversed here: both candidates failed while more plans could still
             // come, so it is the completed list that turns the empty race into a failure.
             t.show_routes_unavailable();
         },
         "自动线路均不可用。"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_calls = 0;
        // The journal keeps the events of earlier cases, so each case compares with the count it
        // started from.
        const int before = events(3).size();
        auto tile = racing();
        // The sessions are noted before the action because the failure empties the candidate list,
        // after which session() could no longer reach them.
        std::vector<QPointer<FakeStreamSocket>> opened = {session(*tile, 0), session(*tile, 1)};
        c.act(*tile);
        // One candidate is still racing, so the failure of the other must stay invisible to both
        // the user and the wall.
        if (c.message.isEmpty()) {
            EXPECT_EQ(state_calls, 0);
            EXPECT_TRUE(tile->has_stream());
            EXPECT_EQ(events(3).size(), before);
            EXPECT_EQ(tile->candidates().size(), 1u);
            continue;
        }
        EXPECT_EQ(state_calls, 1);
        EXPECT_FALSE(tile->has_stream());
        EXPECT_TRUE(tile->candidates().empty());
        EXPECT_TRUE(log.contains("[preview] stream failed device= AX1-101 message= " + c.message));
        EXPECT_TRUE(tile->debug_overlay()->lines().join('\n').contains("重连中"));
        // The user sees a connecting spinner and not the error; the message goes to the log and
        // the event, and reconnecting is left to the wall.
        EXPECT_EQ(tile->spinner()->state(), 1);
        EXPECT_EQ(tile->spinner()->status_text(), "正在连接…");
        const QList<QJsonObject> failed = events(3);
        ASSERT_EQ(failed.size(), before + 1);
        EXPECT_EQ(failed.last().value("category").toString(), "preview_runtime");
        EXPECT_EQ(failed.last().value("error_text").toString(), c.message);
        EXPECT_EQ(failed.last().value("view_kind").toInt(), 1);
        EXPECT_EQ(failed.last().value("device_key").toString(), transport::message_hash("AX1-101"));
        for (const auto& s : opened) {
            // A session may be deleted by now and its pointer null. One that still exists must
            // have been closed with release.
            if (s) {
                EXPECT_EQ(s->closed_with_release, std::optional<bool>(true));
            }
        }
        // The tile never retries by itself.
        tile->show_routes_unavailable();
        EXPECT_EQ(state_calls, 1);
    }
}

// A decoder that cannot run is no connection problem. The stream stops and the spinner says so,
// but the state callback stays silent because a new connection would meet the same error.
TEST_F(DevicePreviewTest, ADecodeErrorWithoutSessionDeviceStopsTheStreamForTheRuntime)
{
    auto tile = racing();
    Result r;
    r.packet = QByteArray(10, '\x01');
    r.error = "FFmpeg 未加载";
    r.diagnostics.step = media::decode_step::runtime;
    tile->handle_candidate_result(tile->candidates()[0], r);
    EXPECT_FALSE(tile->has_stream());
    EXPECT_EQ(tile->spinner()->state(), 8);
    EXPECT_EQ(tile->spinner()->status_text(), "预览运行库不可用");
    EXPECT_TRUE(tile->debug_overlay()->lines().join('\n').contains("运行库不可用"));
    EXPECT_TRUE(log.contains("[preview] media runtime unavailable error= FFmpeg 未加载"));
    EXPECT_EQ(state_calls, 0);
    const QList<QJsonObject> decode = events(6);
    ASSERT_EQ(decode.size(), 1);
    EXPECT_EQ(decode[0].value("category").toString(), "preview_runtime");
    // Decode events identify the device by the deviceId property, not by the device number used in
    // stream failure events.
    EXPECT_EQ(decode[0].value("device_key").toString(), transport::message_hash("dev-101"));
    EXPECT_EQ(decode[0].value("decode_step").toInt(), 1);
    EXPECT_EQ(decode[0].value("error_text").toString(), "FFmpeg 未加载");
    EXPECT_TRUE(events(3).isEmpty());
}

// With a device the failure is put down to the graphics side: the error handler gets the text, and
// the view is hidden but kept until the next attempt replaces it.
TEST_F(DevicePreviewTest, ADecodeErrorWithASessionDeviceStopsGpuMediaAndTheNextAttemptRebuildsTheView)
{
    auto tile = racing(gpu());
    QStringList handled;
    tile->set_error_handler([&](const QString& text) { handled << text; });
    QPointer<D3dVideo> view = tile->native_view();
    ASSERT_TRUE(view);
    Result r;
    r.error = "硬件解码失败";
    r.diagnostics.step = media::decode_step::receive;
    r.diagnostics.message = "硬件解码失败";
    r.diagnostics.send_result = 0;
    // Sending succeeded with 0 and receiving returned -11, so the event's error_code has to come
    // from the receive result.
    r.diagnostics.receive_result = -11;
    tile->handle_candidate_result(tile->candidates()[1], r);
    EXPECT_FALSE(tile->has_stream());
    EXPECT_EQ(handled, QStringList({"硬件解码失败"}));
    EXPECT_EQ(tile->spinner()->state(), 8);
    EXPECT_EQ(tile->spinner()->status_text(), "硬件解码失败");
    EXPECT_TRUE(tile->debug_overlay()->lines().join('\n').contains("GPU 媒体失败"));
    EXPECT_TRUE(log.contains("[preview] GPU media stopped error= 硬件解码失败"));
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(state_calls, 0);
    const QList<QJsonObject> decode = events(6);
    ASSERT_EQ(decode.size(), 1);
    EXPECT_EQ(decode[0].value("error_code").toInt(), -11);
    tile->prepare_candidate_plans("电信线路");
    // Preparing the next attempt deletes the hidden view and makes a fresh, visible one, so a
    // stopped view is not carried into a new stream.
    EXPECT_TRUE(view.isNull());
    ASSERT_NE(tile->native_view(), nullptr);
    EXPECT_FALSE(tile->native_view()->isHidden());
}

// The native view knows what lies over it: the debug overlay, the three glass
// frames, the spinner and, once built, the passthrough key bar; a rebuilt
// view the same.
TEST_F(DevicePreviewTest, TheNativeViewCarriesTheTilesOverlays)
{
    auto tile = racing(gpu());
    ASSERT_NE(tile->native_view(), nullptr);
    // Collects plain pointers from the view's guarded ones. A deleted overlay would appear as null
    // and fail the comparison.
    const auto registered = [&] {
        QList<QWidget*> out;
        for (const QPointer<QWidget>& w : tile->native_view()->overlay_widgets())
            out << w.data();
        return out;
    };
    // List equality covers the order as well as the widgets. The key bar has not been built in
    // this test, so five entries are expected.
    const QList<QWidget*> first = {tile->debug_overlay(), tile->info_overlay(), tile->expiry_badge(),
                                   tile->share_badge(), tile->spinner()};
    EXPECT_EQ(registered(), first);
    // The overlays belong to the tile and outlive the view, so the new view has to be told about
    // the same five again.
    tile->rebuild_native_view();
    EXPECT_EQ(registered(), first);
}

// The pixmap listener hears every picture, not just the first one, while the line about the first
// frame is logged a single time.
TEST_F(DevicePreviewTest, TheFirstFrameReachesTheListenersOfAControlWindow)
{
    auto tile = racing();
    std::vector<QSize> pixmaps;
    int natives = 0;
    tile->set_pixmap_listener([&](QPixmap p) { pixmaps.push_back(p.size()); });
    tile->set_native_frame_listener([&](media::NativeVideoFrame) { ++natives; });
    int sinks = 0;
    tile->set_native_frame_sink([&](media::NativeVideoFrame, std::function<bool()>) { ++sinks; });
    tile->handle_candidate_result(tile->candidates()[0], picture());
    tile->handle_candidate_result(tile->candidates()[0], picture());
    EXPECT_EQ(pixmaps, std::vector<QSize>({QSize(720, 1280), QSize(720, 1280)}));
    EXPECT_EQ(natives, 0);
    EXPECT_EQ(sinks, 0);  // no hardware frames: the sink was dropped
    EXPECT_FALSE(tile->frame_is_landscape());
    EXPECT_EQ(log.count("[preview] first frame received"), 1);
    // Orientation follows the latest picture: 720x1280 was portrait, and 1280x720 from the same
    // winner turns the answer to true.
    tile->handle_candidate_result(tile->candidates()[0], picture(1280, 720));
    EXPECT_TRUE(tile->frame_is_landscape());
}

// Disconnecting reaches beyond the candidates: the own session is closed with release too, though
// it was never opened. The names of the winner are cleared along with its picture.
TEST_F(DevicePreviewTest, DisconnectingClosesEverySessionAndClearsThePicture)
{
    auto tile = racing();
    tile->handle_candidate_result(tile->candidates()[0], picture());
    QPointer<FakeStreamSocket> winner = session(*tile, 0);
    tile->disconnect_stream(true);
    // The count is 1 and not 2, because the loser had already left the list when node-a won.
    EXPECT_TRUE(log.contains("[preview] disconnecting stream candidates= 1 first_frame= true device= AX1-101"));
    EXPECT_EQ(winner->closed_with_release, std::optional<bool>(true));
    EXPECT_EQ(sockets[0]->closed_with_release, std::optional<bool>(true));
    EXPECT_TRUE(tile->last_pixmap().isNull());
    EXPECT_TRUE(tile->video_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(tile->winner_node_id().empty());
    EXPECT_TRUE(tile->winner_endpoint_authority().empty());
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "正在连接…");
    const int lines = log.count("[preview] disconnecting stream");
    tile->disconnect_stream(false);  // nothing left: no line
    EXPECT_EQ(log.count("[preview] disconnecting stream"), lines);
}

// A hidden tile pauses its media but keeps its connections, unless it is retained for a control
// window; then hiding has no effect until the retention ends.
TEST_F(DevicePreviewTest, HiddenMediaPausesOnlyWithoutRetention)
{
    auto tile = racing();
    session(*tile, 0)->cb.on_ready();
    // Without a winner the tile's own session is read.
    sockets[0]->packets = 40;
    sockets[0]->texts = 2;
    // Text messages count as received packets too: 40 packets and 2 texts make 42.
    EXPECT_EQ(tile->received_packets(), 42);

    tile->set_retained_for_control(true);
    const int lines = log.lines().size();
    tile->set_media_visible(false);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_TRUE(tile->media_active());
    EXPECT_TRUE(session(*tile, 0)->media_active);

    // The tile is still hidden from before, so giving up the retention is what carries out the
    // pause that was held back.
    tile->set_retained_for_control(false);
    EXPECT_TRUE(log.contains("[preview] media visible= false RTC retained= true"));
    EXPECT_FALSE(tile->media_active());
    for (auto* s : {sockets[0].data(), session(*tile, 0), session(*tile, 1)})
        EXPECT_FALSE(s->media_active);
    EXPECT_EQ(tile->received_packets(), 0);

    // The interval is set to 100 ms first, so that the 5000 ms found after showing the tile proves
    // a restart. A paused stream thus gets a full period before it can be reported.
    tile->watchdog_timer()->start(100);
    tile->set_media_visible(true);
    EXPECT_TRUE(log.contains("[preview] media visible= true RTC retained= true"));
    EXPECT_EQ(tile->watchdog_timer()->interval(), 5000);
    EXPECT_GT(tile->watchdog_timer()->remainingTime(), 4000);
    EXPECT_EQ(tile->received_packets(), 0);  // until a session is ready again
    session(*tile, 1)->cb.on_ready();
    EXPECT_EQ(tile->received_packets(), 42);
    tile->handle_candidate_result(tile->candidates()[1], picture());
    // Node-b has won and is now index 0. Its 9 packets replace the 42 of the own session, which is
    // read only while there is no winner.
    session(*tile, 0)->packets = 9;  // the winner's session now
    EXPECT_EQ(tile->received_packets(), 9);
}

// The turned picture must cover the label with no border and be no larger than needed. 1280x720
// scaled by 211/720 gives about 375x211, which fits this tile almost exactly.
TEST_F(DevicePreviewTest, ALandscapeTileTurnsAPortraitPixmapToFillTheLabel)
{
    auto tile = racing();
    tile->resize(375, 211);
    tile->handle_candidate_result(tile->candidates()[0], picture(720, 1280));
    tile->set_orientation(1);
    const QPixmap shown = tile->video_label()->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    const double ratio = shown.devicePixelRatio();
    // The pixmap is made in device pixels, so dividing by the ratio gives the size in the label's
    // own units and keeps the checks valid on scaled displays.
    const QSize logical = shown.size() / ratio;
    EXPECT_GE(logical.width(), 375);
    EXPECT_GE(logical.height(), 211);
    EXPECT_TRUE(logical.width() == 375 || logical.height() == 211);
    EXPECT_GT(shown.width(), shown.height());
    EXPECT_EQ(tile->oriented_last_pixmap().size(), QSize(1280, 720));
}

// The no-frame watchdog, one period at a time.
TEST_F(DevicePreviewTest, TheWatchdogStaysQuietUnlessAReadyWantedStreamShowsNothing)
{
    // Calls the check directly instead of waiting for the timer. The searched text appears in both
    // the no-frame line and the idle line, so neither may have been written.
    const auto quiet = [&](DevicePreview& tile, const char* why) {
        const int events_before = events(-1).size();
        tile.check_no_frame();
        EXPECT_EQ(events(-1).size(), events_before) << why;
        EXPECT_FALSE(log.contains("5s delivered_packets=")) << why;
    };
    {
        auto tile = racing();
        quiet(*tile, "not ready");
        session(*tile, 0)->cb.on_ready();
        tile->set_media_visible(false);
        quiet(*tile, "paused");
        tile->set_media_visible(true);
        // Resuming clears the ready state, so a session must report ready once more; without this
        // the next check would be quiet for the wrong reason.
        session(*tile, 0)->cb.on_ready();
        tile->handle_candidate_result(tile->candidates()[0], picture());
        quiet(*tile, "a new frame in the interval");
        tile->disconnect_stream(false);
        quiet(*tile, "not wanted");
    }
}

// Without a first picture the report repeats with every check, and each one moves the packet
// baseline: 12 packets in the first period, then 15 - 12 = 3 in the second.
TEST_F(DevicePreviewTest, NoFirstFrameAfterReadyIsReportedEveryPeriod)
{
    auto tile = racing();
    session(*tile, 0)->cb.on_ready();
    sockets[0]->packets = 12;
    sockets[0]->server = 100;
    sockets[0]->server_gap = 66;
    tile->check_no_frame();
    sockets[0]->packets = 15;
    tile->check_no_frame();
    const QList<QJsonObject> late = events(8);
    ASSERT_EQ(late.size(), 2);
    EXPECT_EQ(late[0].value("error_text").toString(), "小窗口连接就绪后5秒未收到首帧");
    EXPECT_EQ(late[0].value("category").toString(), "preview_runtime");
    EXPECT_EQ(late[0].value("packets_5s").toInt(), 12);
    EXPECT_EQ(late[1].value("packets_5s").toInt(), 3);
    EXPECT_EQ(late[0].value("frames_5s").toInt(), 0);
    EXPECT_EQ(late[0].value("server_frames").toInt(), 100);
    EXPECT_EQ(late[0].value("server_gap_ms").toInt(), 66);
    // Values that are not known are left out of the event, whereas the log line writes them as -1.
    EXPECT_FALSE(late[0].contains("server_dropped"));
    EXPECT_FALSE(late[0].contains("raw_age_ms"));
    EXPECT_EQ(late[0].value("raw_packets").toInt(), 7);
    EXPECT_EQ(late[0].value("last_nal").toInt(), -1);
    EXPECT_EQ(late[0].value("device_key").toString(), transport::message_hash("AX1-101"));
    EXPECT_EQ(log.count("[preview] no-frame 5s delivered_packets="), 2);
    // There is no winner yet, so the line names the primary connection, which is the own session,
    // and leaves the node empty. That is where the two spaces before the route come from.
    EXPECT_TRUE(log.contains("[preview] no-frame 5s delivered_packets= 12 raw_rtp_stage=post_srtp_pre_depacketizer "
                             "raw_counter_scope=physical_rtc_connection raw_rtp_packets_total= 7 "
                             "raw_rtp_bytes_total= 700 raw_last_age_ms= -1 packet_scope= primary RTC "
                             "device= AX1-101 text_total= 0 last_decode_step= none last_nal= -1 "
                             "last_packet_bytes= 0 send= 0 recv= 0 node=  route= 电信线路 server_frames= 100 "
                             "server_frame_gap_ms= 66 server_keyframe_age_ms= -1 server_total_frames= -1 "
                             "server_dropped= -1 server_packet_loss= -1"));
}

struct AfterFirstFrameCase {
    const char* name;
    qint64 packets;  // delivered in the period
    // -1 means that no raw packet was ever seen, so it must not be taken for a very recent one.
    qint64 raw_age_ms;
    int code;  // 0: only the idle line
};

// Once a picture was shown, a period without pictures is an error only if data came in. Data means
// packets delivered in the period or a recent raw packet; plain silence may just be a still
// screen.
TEST_F(DevicePreviewTest, AfterTheFirstFrameDataWithoutPicturesIsReportedAndSilenceIsOnlyLogged)
{
    const std::vector<AfterFirstFrameCase> cases = {
        {"packets but no frames", 9, -1, 5},
        {"raw packets lately but no frames", 0, 200, 5},
        {"nothing ever came", 0, -1, 0},
        {"nothing for 5000 ms", 0, 5000, 0},
    };
    for (const AfterFirstFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because the checks below search the whole log and would otherwise
        // find lines of the case before.
        log.clear();
        const int before = events(5).size();
        auto tile = racing();
        session(*tile, 1)->cb.on_ready();
        // Without pixels this result leaves the race open but hands over its diagnostics. The
        // picture that follows sets none, and the checks below still expect these values.
        Result failed = picture(720, 1280, false);
        failed.diagnostics.nal_type = 1;
        failed.diagnostics.step = media::decode_step::receive;
        failed.diagnostics.receive_result = -11;
        failed.diagnostics.packet_bytes = 56;
        tile->handle_candidate_result(tile->candidates()[1], failed);
        tile->handle_candidate_result(tile->candidates()[1], picture());
        FakeStreamSocket* winner = session(*tile, 0);
        winner->packets = 50;
        winner->raw_age_ms = c.raw_age_ms;
        // A clearly different count on the own session: if the check read the wrong one after the
        // win, the difference would not come out as 9 or 0.
        static_cast<FakeStreamSocket*>(tile->own_session())->packets = 500;
        // A period with a new frame reports nothing but moves the baseline
        // onto the winner's session.
        tile->check_no_frame();
        EXPECT_FALSE(log.contains("5s delivered_packets="));
        // The baseline is 50 after the first check, so the period yields exactly the case's
        // packets: 59 - 50 = 9 in the first case.
        winner->packets = 50 + c.packets;
        tile->check_no_frame();
        if (c.code == 0) {
            EXPECT_EQ(events(5).size(), before);
            EXPECT_TRUE(log.contains("[preview] idle video 5s delivered_packets= 0 "));
            EXPECT_FALSE(log.contains("[preview] no-frame"));
            continue;
        }
        const QList<QJsonObject> stalled = events(5);
        ASSERT_EQ(stalled.size(), before + 1);
        const QJsonObject& e = stalled.last();
        EXPECT_EQ(e.value("error_text").toString(), "小窗口收到视频数据但5秒内没有输出画面");
        EXPECT_EQ(e.value("packets_5s").toInt(), c.packets);
        EXPECT_EQ(e.value("route_key").toString(), transport::message_hash("node-b"));
        EXPECT_EQ(e.value("last_nal").toInt(), 1);
        EXPECT_EQ(e.value("last_receive").toInt(), -11);
        EXPECT_EQ(e.value("last_packet_bytes").toInt(), 56);
        if (c.raw_age_ms >= 0) {
            EXPECT_EQ(e.value("raw_age_ms").toInt(), c.raw_age_ms);
        }
        EXPECT_TRUE(log.contains("packet_scope= winner RTC device= AX1-101"));
        EXPECT_TRUE(log.contains("last_decode_step= receive last_nal= 1 last_packet_bytes= 56 send= 0 recv= -11 "
                                 "node= node-b route= 电信线路"));
    }
}

// Destroying the tile must cut off everything still under way: session callbacks and decoder jobs
// alike may finish later, when there is no tile left to receive them.
TEST_F(DevicePreviewTest, ATileDestroyedWhileRacingTakesNoLateCallback)
{
    // Static so that the hook and the wait can use it without a capture, and atomic because the
    // hook may run on a decoding thread.
    static std::atomic<int> jobs{0};
    media::PreviewDecoder::set_test_hooks({[](bool start) { start ? ++jobs : --jobs; }, {}, {}});
    auto tile = racing();
    StreamSocket::Callbacks a = session(*tile, 0)->cb;
    StreamSocket::Callbacks b = session(*tile, 1)->cb;
    std::weak_ptr<DevicePreview::CandidateStream> candidate = tile->candidates()[0];
    feed(session(*tile, 0), 8);
    feed(session(*tile, 1), 8);
    tile.reset();
    // The test holds the candidate weakly, so this shows that no callback copy or decoder job
    // keeps it alive after the tile is gone.
    EXPECT_TRUE(candidate.expired());
    for (const auto& s : sockets)
        EXPECT_TRUE(s.isNull());
    a.on_ready();
    a.on_failure("late");
    b.on_closed();
    b.on_text("{}");
    b.on_latency(3);
    b.on_binary(QByteArray("\x00\x00\x00\x02\x01", 5));
    // Results still decoding reach nothing.
    EXPECT_TRUE(orvane::test::wait_until([] { return jobs.load() == 0; }, 20000));
    // A finished job may have posted its result to this thread; handling events now gives such a
    // result its chance to do harm while the test is watching.
    QCoreApplication::processEvents();
    // The hooks are shared by all decoders, so they are removed before another test decodes
    // something.
    media::PreviewDecoder::set_test_hooks({});
    EXPECT_TRUE(events(3).isEmpty());
}

}  // namespace
}  // namespace orvane::ui
