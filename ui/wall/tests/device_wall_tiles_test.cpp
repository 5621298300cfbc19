// Tiles built on demand against the plain stand-in: only cards in view get
// a tile, built in 8 ms slices with their preview tickets held and sent in
// one batch; a minimised window builds none; a plan reply without a plan
// stops reconnection until the refresh button; a reply to an earlier route
// switch is dropped.

#include "ui/wall/device_wall.h"

#include "core/control_messages.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/test_warm_pool.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>
#include <set>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::kSession;
using orvane::test::logged;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs before main, so the environment is registered for the tests here without
// any of them naming it.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// All ids derive from one number: rent id 3 gives phone id 5103 and phone_identify "dev-3". The
// far expiry date keeps the device from counting as run out.
QJsonObject device_json(int rent_id)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", QStringLiteral("设备%1").arg(rent_id)},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", true},
                       {"is_shared", false},
                       {"over_time", "2099-01-01 00:00:00"}};
}

// Rent ids start at 1 while wall slots start at 0, so slot 0 holds "dev-1" and slot i holds device
// i + 1.
QJsonArray devices(int count)
{
    QJsonArray list;
    for (int i = 1; i <= count; ++i)
        list.append(device_json(i));
    return list;
}

// A preview ticket whose session never gets its websocket answered.
QJsonObject ticket(const QString& node)
{
    // The node goes into the query, not the path, so tickets for different nodes share one device
    // path and differ by their ticket value.
    const QString endpoint = QStringLiteral("wss://127.0.0.1:%1/ws/secure/dev-1?ticket=t-%2&channel=preview")
                                 .arg(standin().https_port())
                                 .arg(node);
    // The node also names the session and is what AReplyToAnEarlierSwitchIsDropped reads back from
    // the plan, to tell which reply the tile took.
    return QJsonObject{{"code", 200},
                       {"msg", "ok"},
                       {"data", QJsonObject{{"session_id", "s-" + node},
                                            {"device_id", "dev-1"},
                                            {"node_id", node},
                                            {"stream_endpoint", endpoint},
                                            {"video_codec", "h264"},
                                            {"picture", QJsonObject{{"profile_id", "preview"},
                                                                    {"max_size", 1280},
                                                                    {"video_bitrate", 800000},
                                                                    {"audio_bitrate", 64000},
                                                                    {"audio_enabled", false},
                                                                    {"max_fps", 30}}}}}};
}

QJsonObject batch_reply(const QJsonArray& entries, const QString& gate = {})
{
    QJsonObject reply{{"json", QJsonObject{{"code", 200}, {"msg", "ok"}, {"data", entries}}}};
    if (!gate.isEmpty())
        reply["hold"] = gate;
    return reply;
}

// Counts the sessions one recorded batch asked for on the preview channel; those of another
// channel are passed over. A body without a sessions array counts as 0.
int preview_sessions(const QJsonValue& request)
{
    int count = 0;
    const QJsonArray sessions =
        QJsonDocument::fromJson(orvane::test::StandIn::body(request.toObject())).object()["sessions"].toArray();
    for (const QJsonValue s : sessions)
        count += s["channel"].toString() == QLatin1String("preview") ? 1 : 0;
    return count;
}

// Gives each test a client with a recording warm pool, and helpers that compare the tiles the wall
// has built with the hosts it reports as visible.
class WallTiles : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        // Preview tickets are queued, held and batched only with a warm pool.
        transport::RealApiClient::set_warm_pool_factory(
            [](transport::RealApiClient* owner) { return new orvane::test::RecordingWarmPool(owner); });
        // The client is made and its pool enabled while the factory above is in place. The factory
        // is static, so it is cleared straight afterwards, or clients of later tests would get
        // this pool too.
        api_ = std::make_unique<transport::RealApiClient>();
        api_->enable_warm_pool();
        transport::RealApiClient::set_warm_pool_factory({});
        // Websockets of the tickets wait for ever: nothing connects.
        standin().script("GET", "/rtc/secure/dev-1", QJsonObject{{"hold", "never"}});
    }
    void TearDown() override
    {
        wall_.reset();
        standin().release("never");
        DeviceWallTest::TearDown();
    }

    // The device list must be set before the wall is made, as the wall loads it on its own. The
    // two timers are stopped so that their ticks cannot mix with what a test counts. The check is
    // an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    ui::DeviceWall* loaded_wall(int count, QSize size = QSize(1400, 860))
    {
        standin().set_data(QJsonObject{{"devices", devices(count)}, {"new_user", false}});
        ui::DeviceWall* wall = make_wall(size);
        wall->status_timer().stop();
        wall->share_marker_timer().stop();
        EXPECT_TRUE(wait_until([&] { return wall->devices().size() == std::size_t(count); }));
        return wall;
    }

    // tiles() has a slot for each card and holds null until that card's tile is built, so the
    // filled slots are the built ones.
    std::vector<std::size_t> built() const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < wall_->tiles().size(); ++i)
            if (wall_->tiles()[i])
                out.push_back(i);
        return out;
    }

    // Asks the wall itself at the moment of the call; the answer changes with scrolling and size,
    // so take it again after either.
    std::set<std::size_t> in_view_slots() const
    {
        std::set<std::size_t> out;
        for (std::size_t i = 0; i < wall_->preview_hosts().size(); ++i)
            if (wall_->is_host_visible(wall_->preview_hosts()[i]))
                out.insert(i);
        return out;
    }
    std::size_t in_view() const { return in_view_slots().size(); }

    // A second DevicePreview under the same host would mean a card was built twice. None at all is
    // fine, since cards out of view have no tile.
    void expect_one_tile_per_host() const
    {
        for (const auto& host : wall_->preview_hosts()) {
            int tiles = 0;
            for (QObject* child : host->children())
                tiles += dynamic_cast<ui::DevicePreview*>(child) ? 1 : 0;
            EXPECT_LE(tiles, 1);
        }
    }
};

TEST_F(WallTiles, OnlyCardsInViewGetTilesAndTheirTicketsLeaveInOneBatch)
{
    // This test never releases "tickets", so no preview gets a plan here and the second batch can
    // be put down to scrolling.
    standin().script("POST", "/api/app/rent/streamBatch", batch_reply({}, "tickets"));
    ui::DeviceWall* wall = loaded_wall(30);
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 1; }));
    // Some cards must be in view and some not; with 0 or all 30 visible the comparisons below
    // would prove nothing.
    const std::size_t visible = in_view();
    ASSERT_GT(visible, 0u);
    ASSERT_LT(visible, 30u);
    const std::vector<std::size_t> first = built();
    EXPECT_EQ(first.size(), visible);
    for (std::size_t i : first)
        EXPECT_TRUE(wall->is_host_visible(wall->preview_hosts()[i])) << i;
    EXPECT_EQ(logged("[wall] preview built on demand slot=").size(), int(visible));
    EXPECT_EQ(logged("[wall] preview built on demand slot= 0 device= dev-1 ms=").size(), 1);
    // One session for each built tile, all in the first request: no ticket left ahead of the
    // others.
    EXPECT_EQ(preview_sessions(standin().requests("/api/app/rent/streamBatch")[0]), int(visible));

    // Scrolling builds the cards that come into view, in a batch of their own.
    auto* bar = wall->findChild<QScrollArea*>("deviceScrollArea")->verticalScrollBar();
    // A jump to the end, so cards passed over between the two positions must stay without a tile.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 2; }));
    spin_for(200);
    // Tiles outlive being scrolled away: the built set must be the first view joined with the
    // present one, no more and no less.
    std::set<std::size_t> seen(first.begin(), first.end());
    const std::set<std::size_t> now_in_view = in_view_slots();
    seen.insert(now_in_view.begin(), now_in_view.end());
    const std::vector<std::size_t> after = built();
    EXPECT_EQ(std::set<std::size_t>(after.begin(), after.end()), seen);
    EXPECT_GT(after.size(), first.size());
    EXPECT_EQ(preview_sessions(standin().requests("/api/app/rent/streamBatch")[1]),
              int(built().size() - first.size()));
    expect_one_tile_per_host();
}

TEST_F(WallTiles, ABuildPassYieldsAfterEightMillisecondsAndKeepsTheHold)
{
    standin().script("POST", "/api/app/rent/streamBatch", batch_reply({}, "tickets"));
    // With realtime off the wall loads its cards but builds nothing, which leaves the first pass
    // for the test to run.
    api_->set_realtime_active(false);
    ui::DeviceWall* wall = loaded_wall(30);
    ASSERT_TRUE(built().empty());
    // Every reading of the wall's clock moves it on by 10 ms.
    qint64 now = 0;
    // Two readings are at least 10 ms apart, more than the 8 ms slice, so a pass has used up its
    // time by its second reading and stops after one tile.
    wall->set_monotonic_clock([&now] { return now += 10; });
    api_->set_realtime_active(true);
    wall->update_visible_previews();
    ASSERT_TRUE(wall->build_timer().isActive());
    // Runs one pass directly. The timer must still be active afterwards, since the remaining cards
    // in view depend on it.
    wall->build_pending_tiles();
    EXPECT_EQ(built().size(), 1u);
    EXPECT_TRUE(wall->build_timer().isActive());

    const std::size_t visible = in_view();
    ASSERT_TRUE(wait_until([&] { return built().size() == visible; }));
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 1; }));
    // Time for a stray second request to show. The tiles came from several passes, so a hold
    // dropped between two of them would have split the tickets over more than one batch.
    spin_for(300);
    EXPECT_EQ(standin().count("/api/app/rent/streamBatch"), 1);
    EXPECT_EQ(preview_sessions(standin().requests("/api/app/rent/streamBatch")[0]), int(visible));
    expect_one_tile_per_host();
}

TEST_F(WallTiles, AMinimisedWindowBuildsNoneAndReleasesTheHold)
{
    api_->set_realtime_active(false);
    ui::DeviceWall* wall = loaded_wall(6);
    wall->showMinimized();
    ASSERT_TRUE(wait_until([&] { return wall->isMinimized(); }));
    // Realtime comes back only after the window is minimised, so the missing tiles are due to the
    // window state and not to an inactive client.
    api_->set_realtime_active(true);
    api_->set_stream_batch_hold(true);
    // A ticket asked for directly from the client, to have something waiting under the hold. The
    // 200 ms without a request show that it really is held.
    api_->request_stream_ticket(kSession, wall->devices()[0], 0, "", [](std::optional<core::RealtimePlan>, std::string) {},
                                nullptr);
    spin_for(200);
    ASSERT_EQ(standin().count("/api/app/rent/streamBatch"), 0);
    // The pass builds nothing, yet it must still lift the hold; otherwise the ticket queued above
    // would never leave.
    wall->build_pending_tiles();
    EXPECT_TRUE(built().empty());
    EXPECT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 1; }));
}

TEST_F(WallTiles, AReplyWithoutAPlanStopsReconnectingUntilTheRefreshButton)
{
    // The batch succeeds but its one entry is refused and has no data, so the wall gets an answer
    // without a plan.
    standin().script("POST", "/api/app/rent/streamBatch",
                     batch_reply({QJsonObject{{"code", 400}, {"msg", "线路不可用"}}}));
    ui::DeviceWall* wall = loaded_wall(1);
    ASSERT_TRUE(wait_until([] { return !logged("[wall] preview route unavailable message= 线路不可用").isEmpty(); }));
    const std::string key = ui::device_phone_key(wall->devices()[0]);
    EXPECT_TRUE(wall->preview_plan_failed(key));
    ASSERT_NE(wall->tile_for("1"), nullptr);
    // A tile without a stream is what a visibility pass would normally reconnect, so only the
    // recorded failure for this phone key keeps the passes below quiet.
    EXPECT_FALSE(wall->tile_for("1")->has_stream());
    // Passes keep coming (scrolling, resizing); none asks again.
    for (int i = 0; i < 3; ++i) {
        wall->update_visible_previews();
        spin_for(300);
    }
    EXPECT_EQ(standin().count("/api/app/rent/streamBatch"), 1);
    EXPECT_TRUE(logged("[wall] visible preview disconnected -> reconnect").isEmpty());

    // The refresh clears the failure: one reconnect is logged and a second batch goes out, which
    // the passes above did not cause.
    wall->refresh_devices();
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 2; }));
    EXPECT_EQ(logged("[wall] visible preview disconnected -> reconnect rent= 1").size(), 1);
}

// The tile a batch step types into goes away while the step restarts its
// preview: the step still ends, with the send error, so the batch goes on.
QPointer<ui::DevicePreview> g_doomed_tile;
QtMessageHandler g_previous_handler = nullptr;

// Uses the log line written during the route switch as a hook into the middle of it. The message
// is passed on first, so the log stays complete, and the QPointer turns null after the delete, so
// a later match does nothing.
void delete_tile_on_switch(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previous_handler)
        g_previous_handler(type, context, message);
    if (message.startsWith(QLatin1String("[wall] switch_preview_route device= 1")) && g_doomed_tile)
        delete g_doomed_tile.data();
}

TEST_F(WallTiles, ABatchStepWhoseTileGoesWhileItsPreviewRestartsStillEnds)
{
    standin().script("POST", "/api/app/rent/streamBatch",
                     batch_reply({QJsonObject{{"code", 400}, {"msg", "线路不可用"}}}));
    ui::DeviceWall* wall = loaded_wall(1);
    ASSERT_TRUE(wait_until([] { return !logged("[wall] preview route unavailable message= 线路不可用").isEmpty(); }));
    ASSERT_NE(wall->tile_for("1"), nullptr);
    ASSERT_FALSE(wall->tile_for("1")->has_stream());

    g_doomed_tile = wall->tile_for("1");
    // Qt has one message handler for the whole process, so it is swapped for this call alone and
    // put back before the checks.
    g_previous_handler = qInstallMessageHandler(delete_tile_on_switch);
    std::optional<QString> error;
    wall->send_control_messages("1", {core::paste_message("x", true)}, [&](QString e) { error = e; });
    qInstallMessageHandler(g_previous_handler);
    EXPECT_TRUE(g_doomed_tile.isNull());
    // Checked without running the event loop: the callback must have been called before
    // send_control_messages returned.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "预览尚未建立");
}

TEST_F(WallTiles, AReplyToAnEarlierSwitchIsDropped)
{
    // Replies are used in order: the first request gets "node-old" once "first" is released, the
    // second gets "node-new" at once.
    standin().script("POST", "/api/app/rent/streamBatch",
                     QJsonArray{batch_reply({ticket("node-old")}, "first"), batch_reply({ticket("node-new")})});
    ui::DeviceWall* wall = loaded_wall(1);
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 1; }));
    ui::DevicePreview* tile = wall->tile_for("1");
    ASSERT_NE(tile, nullptr);
    const std::string key = ui::device_phone_key(wall->devices()[0]);
    // The wall tags a switch with the generation of its phone key; a reply whose generation has
    // been passed is stale.
    const std::uint64_t generation = wall->route_generation(key);

    // Media stops while the reply is on its way: the switch it answers is stale.
    wall->set_media_active(false);
    EXPECT_GT(wall->route_generation(key), generation);
    // A label no reply would produce, so if the stale reply wrote to the tile the text would
    // change.
    tile->set_route_label("marker");
    const int batches = logged("[api] stream batch count=").size();
    standin().release("first");
    // The new log line shows that the client has processed the released reply. Without this wait
    // the checks below could pass just because nothing had arrived yet.
    ASSERT_TRUE(wait_until([&] { return logged("[api] stream batch count=").size() > batches; }));
    spin_for(200);
    EXPECT_EQ(tile->route_text(), "marker");
    EXPECT_FALSE(wall->preview_plan_failed(key));
    EXPECT_TRUE(tile->candidates().empty());

    // A new switch gets its own reply.
    wall->switch_preview_route(wall->devices()[0], {});
    ASSERT_TRUE(wait_until([&] { return !tile->candidates().empty(); }));
    EXPECT_EQ(tile->candidates().front()->plan.node_id, "node-new");
    EXPECT_NE(tile->route_text(), "marker");
}

TEST_F(WallTiles, APlanReplyAfterTheWallIsGoneTouchesNothing)
{
    standin().script("POST", "/api/app/rent/streamBatch", batch_reply({ticket("node-late")}, "late"));
    loaded_wall(1);
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/streamBatch") == 1; }));
    // The wall goes while its request is open; the client belongs to the fixture and lives on to
    // receive the reply.
    wall_.reset();
    const int batches = logged("[api] stream batch count=").size();
    standin().release("late");
    ASSERT_TRUE(wait_until([&] { return logged("[api] stream batch count=").size() > batches; }));
    // Lets callbacks queued by the reply run. There is no value to check: the test holds if
    // nothing reaches into the deleted wall.
    spin_for(200);
}

}  // namespace
