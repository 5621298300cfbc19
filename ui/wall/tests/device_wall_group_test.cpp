// Group control led from the wall, seen at the media node's device peers:
// followers from the ticks, each over the wall's route for the device,
// restarted on every change, closed when the leader or the wall goes.

#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "core/synchronized_control.h"
#include "tests/support/qstring_print.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::RtcNode;
using orvane::test::StandIn;
using orvane::test::standin;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// Reruns the predicate until it holds or the timeout passes, and returns false on a timeout, so
// callers have to assert the result. The long default leaves room for connections to be set up and
// closed at the peers.
template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 30000)
{
    return orvane::test::wait_until(pred, timeout_ms);
}

// One rent id drives every identifying field. Rent id 2 gives phone "dev-2" and two routes whose
// last octet is 2, with third octet 0 on the first line and 1 on the second, so a route address
// alone tells both the device and the line.
QJsonObject device_json(int rent_id, bool online = true)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", QStringLiteral("设备%1").arg(rent_id)},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", online},
                       {"is_shared", false},
                       {"nodes", QJsonArray{QJsonObject{{"电信线路", QStringLiteral("10.0.0.%1:7000").arg(rent_id)}},
                                            QJsonObject{{"联通线路", QStringLiteral("10.0.1.%1:7000").arg(rent_id)}}}},
                       {"over_time", "2099-01-01 00:00:00"}};
}

// Makes a peer react to an offer by answering it and then sending a video_state message with video
// disabled. The width and height become the peer's resolution.
QJsonObject follower_knobs(int width, int height)
{
    QJsonArray offer{QJsonObject{{"answer", "peer"}},
                     QJsonObject{{"send", R"({"type":"video_state","enabled":false,"profile_id":"SyncHD"})"}}};
    return {{"reactions", QJsonObject{{"offer", offer}}},
            {"peer", QJsonObject{{"resolution", QJsonArray{width, height}}, {"heartbeat", "none"}}}};
}

// An open record must carry closed_by as an explicit JSON null. A missing key reads as Undefined,
// which is not Null, and would count as closed.
bool closed(const QJsonValue& record)
{
    return !record.toObject().value("closed_by").isNull();
}

class WallGroupTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        // The node has to be up before the device data is set, because the ticket endpoint below
        // is built from its port.
        node_ = std::make_unique<RtcNode>(QStringList{"--peer"});
        ASSERT_TRUE(node_->ok());
        transport::set_rtc_loopback_only(true);
        // Set before any wall exists, so that no peer is reached without its reactions.
        for (const char* id : {"dev-1", "dev-2", "dev-3", "dev-4"})
            node_->set_knobs(id, follower_knobs(720, 1280));
        standin().set_data(QJsonObject{
            {"devices", QJsonArray{device_json(1), device_json(2), device_json(3), device_json(4, false)}},
            {"groups", QJsonArray{}},
            {"new_user", false},
            {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node_->port())}});
    }
    void TearDown() override
    {
        DeviceWallTest::TearDown();
        // Released after the base teardown, the reverse of the order in SetUp.
        node_.reset();
    }

    ui::DeviceWall* loaded_wall()
    {
        ui::DeviceWall* wall = make_wall();
        // Neither timer should fire during the long waits; the tests trigger their reloads
        // themselves.
        wall->status_timer().stop();
        wall->share_marker_timer().stop();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(orvane::test::wait_until([&] { return wall->devices().size() == 4; }));
        return wall;
    }

    // The sync tickets the stand-in handed out, rent id -> route address.
    std::vector<std::pair<int, QString>> sync_tickets()
    {
        // Reads the requests and not the replies, so each address is the one the wall asked for.
        // The list covers every sync request so far, in request order, with repeats kept.
        std::vector<std::pair<int, QString>> out;
        for (const QJsonValue& r : standin().requests("/api/app/rent/stream")) {
            const QJsonObject body = QJsonDocument::fromJson(StandIn::body(r.toObject())).object();
            if (body.value("channel").toString() == "sync")
                out.emplace_back(body.value("rent_id").toInt(), body.value("route_address").toString());
        }
        return out;
    }

    // This is an action as well as a query: each call forwards a real key event and returns the
    // devices that the wall reports for it. Polling it therefore sends the key repeatedly.
    std::vector<std::string> forward(ui::DeviceWall* wall)
    {
        std::vector<std::string> ids;
        for (const auto& device : wall->forward_synchronized_control(core::SynchronizedControl::key(3, 0, 0)))
            ids.push_back(device.rent_id);
        return ids;
    }

    // The device's group-control connections (its preview tile connects
    // too), waiting until at least `count` exist.
    QJsonArray connections(const char* device, int count = 1)
    {
        QJsonArray sync;
        orvane::test::wait_until(
            [&] {
                // Emptied on each pass; otherwise one connection seen in two passes would count as
                // two.
                sync = QJsonArray();
                for (const QJsonValue r : node_->records())
                    if (r["device"].toString() == QLatin1String(device) &&
                        r["query"].toString().contains(QLatin1String("channel=sync")))
                        sync.append(r);
                // A count of 0 is met on the first pass, which makes the call a snapshot for
                // checking absence. After a timeout the result can hold fewer than `count`
                // records.
                return sync.size() >= count;
            },
            count > 0 ? 30000 : 0);
        return sync;
    }

    std::unique_ptr<RtcNode> node_;
};

using Ids = std::vector<std::string>;

TEST_F(WallGroupTest, FollowersFromTheTicksSeenAtThePeers)
{
    ui::DeviceWall* wall = loaded_wall();
    // Picks the second line of each device, so the addresses checked below show that the wall's
    // route choice was followed.
    wall->set_global_route({"联通线路", ""});
    // Without a leader nothing is forwarded and no coordinator exists.
    EXPECT_TRUE(forward(wall).empty());
    EXPECT_EQ(wall->group_control(), nullptr);

    // Ticked as 1, 3, 2, yet the followers are expected as 2, 3: the leader's own tick is left out
    // and the tick order does not show.
    for (const char* id : {"1", "3", "2"})
        wall->set_device_ticked(id, true);
    EXPECT_TRUE(wall->start_group_control("1"));
    const application::GroupControlCoordinator* coordinator = wall->group_control();
    ASSERT_NE(coordinator, nullptr);

    // Two followers, none for the leader, each over the wall's route.
    ASSERT_TRUE(eventually([&] { return forward(wall) == Ids{"2", "3"}; }));
    auto tickets = sync_tickets();
    // Pairs sort by rent id first, so the checks do not depend on which follower asked first.
    std::sort(tickets.begin(), tickets.end());
    ASSERT_EQ(tickets.size(), 2u);
    for (const auto& [rent_id, address] : tickets) {
        // The list is in rent id order from 1, so rent id 2 is at index 1.
        const auto& device = wall->devices().at(std::size_t(rent_id - 1));
        EXPECT_EQ(address.toStdString(), wall->preview_route_for(device).address) << rent_id;
        EXPECT_EQ(address, QStringLiteral("10.0.1.%1:7000").arg(rent_id));
    }
    EXPECT_EQ(tickets[0].first, 2);
    EXPECT_EQ(tickets[1].first, 3);
    EXPECT_EQ(connections("dev-2").size(), 1);
    EXPECT_EQ(connections("dev-3").size(), 1);
    EXPECT_EQ(connections("dev-1", 0).size(), 0);
    // Mirrored input reaches the followers.
    EXPECT_TRUE(eventually([&] {
        // The keys sent while polling forward() above are what each peer should have recorded.
        for (const char* id : {"dev-2", "dev-3"}) {
            bool keyed = false;
            for (const QJsonValue& m : connections(id).last().toObject().value("control").toArray())
                keyed = keyed || m.toString().contains("\"msg_type\":0");
            if (!keyed)
                return false;
        }
        return true;
    }));

    // Unticking a follower closes its connection; the other stays.
    wall->set_device_ticked("2", false);
    ASSERT_TRUE(eventually([&] { return closed(connections("dev-2").last()); }));
    EXPECT_FALSE(closed(connections("dev-3").last()));
    EXPECT_EQ(forward(wall), Ids{"3"});

    // Ticking an offline device adds no follower.
    wall->set_device_ticked("4", true);
    // Absence cannot be waited for, so a fixed time passes before checking that the two tickets
    // from the start are still the only ones.
    orvane::test::spin_for(500);
    EXPECT_EQ(sync_tickets().size(), 2u);
    EXPECT_EQ(connections("dev-4", 0).size(), 0);

    // Stop closes every follower; a start with the same id reuses the coordinator.
    wall->stop_group_control();
    // Forwarding ends at once, while the peer sees the close only later, hence the wait on the
    // next line.
    EXPECT_TRUE(forward(wall).empty());
    ASSERT_TRUE(eventually([&] { return closed(connections("dev-3").last()); }));
    EXPECT_TRUE(wall->start_group_control("1"));
    EXPECT_EQ(wall->group_control(), coordinator);
    // The ticks outlive the stop: 3 is still ticked, 2 was unticked and 4 is offline.
    ASSERT_TRUE(eventually([&] { return forward(wall) == Ids{"3"}; }));
    // Closed connections stay in the records, so the restart makes two.
    EXPECT_EQ(connections("dev-3", 2).size(), 2);

    // A reload that removes a follower leaves it out.
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(1), device_json(2), device_json(4, false)}}});
    wall->reload_devices();
    ASSERT_TRUE(eventually([&] { return wall->devices().size() == 3; }));
    EXPECT_TRUE(forward(wall).empty());
    // Asking for two makes last() the restarted connection, not the first one, which was already
    // closed.
    ASSERT_TRUE(eventually([&] { return closed(connections("dev-3", 2).last()); }));

    // A rebuild that drops the leader closes every follower.
    wall->set_device_ticked("2", true);
    ASSERT_TRUE(eventually([&] { return forward(wall) == Ids{"2"}; }));
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(2), device_json(4, false)}}});
    wall->reload_devices();
    ASSERT_TRUE(eventually([&] { return wall->devices().size() == 2; }));
    EXPECT_EQ(wall->group_leader_id(), "");
    EXPECT_TRUE(forward(wall).empty());
    // Ticking 2 again opened its second connection; the first closed when it was unticked.
    ASSERT_TRUE(eventually([&] { return closed(connections("dev-2", 2).last()); }));
}

TEST_F(WallGroupTest, DestroyingTheWallClosesEveryFollower)
{
    ui::DeviceWall* wall = loaded_wall();
    for (const char* id : {"2", "3"})
        wall->set_device_ticked(id, true);
    // Device 2 is ticked but leads, which leaves 3 as the only follower.
    wall->start_group_control("2");
    ASSERT_TRUE(eventually([&] { return forward(wall) == Ids{"3"}; }));
    EXPECT_EQ(connections("dev-2", 0).size(), 0);
    // `wall` dangles from here on; the check below reads only the node's records.
    wall_.reset();
    ASSERT_TRUE(eventually([&] { return closed(connections("dev-3").last()); }));
}

}  // namespace
