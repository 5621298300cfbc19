// Group control over the API client's sync-channel tickets: the stand-in
// service hands out endpoints on the media node with its device peer.
#include "application/group_control_coordinator.h"
#include "core/control_messages.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "tests/support/file_environment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace orvane;
using application::GroupControlCoordinator;
using orvane::test::RtcNode;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// An online device whose other ids derive from rent_id: "21" gives phone_identify "dev-21" and
// phone_id "5021". The "dev-" form is the key under which the test sets knobs and looks up
// connections on the node.
core::DeviceSummary device(const std::string& rent_id)
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.online = true;
    d.phone_identify = "dev-" + rent_id;
    d.phone_id = "50" + rent_id;
    return d;
}

QJsonObject follower_knobs(int width, int height)
{
    // Order matters in this array: the offer is answered by the peer first, and the video_state
    // text follows.
    QJsonArray offer{QJsonObject{{"answer", "peer"}},
                     QJsonObject{{"send", R"({"type":"video_state","enabled":false,"profile_id":"SyncHD"})"}}};
    return {{"reactions", QJsonObject{{"offer", offer}}},
            {"peer", QJsonObject{{"resolution", QJsonArray{width, height}}, {"heartbeat", "none"}}}};
}

}  // namespace

TEST(GroupControlApi, ProductionRequesterAsksTheServiceForSyncPlans)
{
    RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    transport::set_rtc_loopback_only(true);
    node.set_knobs("dev-21", follower_knobs(1080, 1920));
    node.set_knobs("dev-22", follower_knobs(720, 1280));
    // The reset comes before set_data so that requests recorded by earlier tests do not count
    // towards the two expected below. The ticket endpoint needs the node's port, so the node has
    // to be running by now.
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});
    transport::RealApiClient client;
    const core::UserSession session{"42", "Someone", "tok-1"};
    GroupControlCoordinator c(QPointer<transport::RealApiClient>(&client), session);

    const std::vector<core::DeviceSummary> devices{device("20"), device("21"), device("22")};
    const auto route_for = [](const core::DeviceSummary& d) { return "10.0.0." + d.rent_id + ":7000"; };
    c.start("20", devices, {"20", "21", "22"}, route_for);
    // dispatch returns the ids it reached, so a size of 2 means both followers are ready. Each
    // poll really sends a key to the followers that are ready, which is why keys precede the
    // touches in the recorded control texts.
    ASSERT_TRUE(wait_until([&] { return c.dispatch(core::SynchronizedControl::key(3, 0, 0)).size() == 2; }, 30000));

    // One sync ticket per follower, with the follower's route; none for the leader.
    const QJsonArray requests = standin().requests("/api/app/rent/stream");
    // Three devices are ticked, but "20" is the leader, which leaves two requests.
    ASSERT_EQ(requests.size(), 2);
    std::map<int, QJsonObject> bodies;
    for (const QJsonValue& r : requests) {
        EXPECT_EQ(StandIn::header(r.toObject(), "Authorization"), "Bearer tok-1");
        const QJsonObject body = QJsonDocument::fromJson(StandIn::body(r.toObject())).object();
        // Keyed by rent_id so the checks do not depend on the order in which the requests arrived.
        // toInt yields 21 only if the body carries the id as a JSON number; a string would land
        // under 0.
        bodies[body.value("rent_id").toInt()] = body;
    }
    for (int id : {21, 22}) {
        ASSERT_TRUE(bodies.count(id)) << id;
        EXPECT_EQ(bodies[id].value("channel").toString(), "sync");
        EXPECT_EQ(bodies[id].value("route_address").toString(), QStringLiteral("10.0.0.%1:7000").arg(id));
        EXPECT_EQ(c.state().sessions.count(std::to_string(id)), 1u);
    }
    for (const char* id : {"dev-21", "dev-22"}) {
        const QJsonObject connection = node.connections(id)[0].toObject();
        EXPECT_TRUE(node.texts(connection)[0].contains("\"video_enabled\":false")) << id;
    }

    // Touches are encoded per follower once both reports arrived.
    ASSERT_TRUE(wait_until([&] {
        return c.state().sessions.at("21").resolution.width == 1080 && c.state().sessions.at("22").resolution.width == 720;
    }));
    // The touch is given as fractions of the screen: 0.5 and 0.25 become 540 and 480 on 1080x1920,
    // but 360 and 320 on 720x1280.
    EXPECT_EQ(c.dispatch(core::SynchronizedControl::touch(0, 0.5, 0.25)), (std::vector<std::string>{"21", "22"}));
    // Reads the node's record afresh on each call, and from the latest connection of that device,
    // so it can be polled.
    const auto control_of = [&](const char* id) {
        QStringList out;
        for (const QJsonValue& v : node.connections(id).last().toObject().value("control").toArray())
            out << v.toString();
        return out;
    };
    // Keys sent while waiting for readiness come first; wait for the touches themselves.
    const auto has_touch = [&](const char* id) {
        for (const QString& m : control_of(id))
            if (m.contains("\"msg_type\":2"))
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return has_touch("dev-21") && has_touch("dev-22"); }));
    EXPECT_TRUE(control_of("dev-21").contains(R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":0,"pressure":1,"resolution":[1080,1920]})"))
        << control_of("dev-21").join(" | ").toStdString();
    EXPECT_TRUE(control_of("dev-22").contains(R"({"msg_type":2,"action":0,"x":360,"y":320,"touch_id":0,"pressure":1,"resolution":[720,1280]})"))
        << control_of("dev-22").join(" | ").toStdString();

    // A service that refuses the ticket leaves only that follower failed.
    c.stop();
    // stop has dropped the earlier sessions, so the next start must ask for a new ticket and meets
    // this scripted 500 reply.
    standin().script("POST", "/api/app/rent/stream", QJsonObject{{"status", 500}, {"body", "down"}});
    c.start("20", devices, {"20", "21"}, route_for);
    ASSERT_TRUE(wait_until([&] { return c.state().failed_ids.count("21") > 0; }, 30000));
    // The refused follower was the only one, since "20" leads, so the key reaches nobody.
    EXPECT_TRUE(c.dispatch(core::SynchronizedControl::key(4, 0, 0)).empty());
}
