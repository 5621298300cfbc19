// The control surface races a demo device's routes against the stand-in:
// each route is a media node port with its own device peer, scripted per
// port (first picture late, a session that never gets ready, units no
// decoder takes). All sessions open at once; the first decoded picture wins
// and the other sessions end with the client's goodbye.
#include "ui/control/control_surface.h"

#include "tests/support/demo_standin.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace orvane::ui {
namespace {

const auto* const demo = orvane::test::add_file_environment(__FILE__, new orvane::test::DemoStandIn);

using orvane::test::peer_knobs;

bool said_goodbye(const QJsonValue& connection)
{
    for (const QJsonValue frame : connection["frames"].toArray()) {
        const QString type = QJsonDocument::fromJson(frame["text"].toString().toUtf8()).object()["type"].toString();
        if (type == QLatin1String("bye") || type == QLatin1String("release"))
            return true;
    }
    return false;
}

class ControlRaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(orvane::test::DemoStandIn::standin(), nullptr);
        for (const QJsonValue port : orvane::test::DemoStandIn::standin()->ready_line().value("media_ports").toArray())
            ports.push_back(port.toInt());
        ASSERT_EQ(ports.size(), 3u);

        std::optional<core::LoginResult> login;
        client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(orvane::test::wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session = {login->user_id, login->display_name, login->token};
        std::optional<std::vector<core::DeviceSummary>> listed;
        client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string) { listed = list; });
        ASSERT_TRUE(orvane::test::wait_until([&] { return listed.has_value(); }, 20000));
        for (const core::DeviceSummary& d : *listed)
            if (d.rent_id == "101")
                device = d;
        ASSERT_FALSE(device.rent_id.empty());
        id = QString::fromStdString(device.phone_identify);
    }

    // Scripts the first routes' device peers and asks a control plan on each.
    std::vector<core::RealtimePlan> plans_for(const std::vector<QJsonObject>& peers)
    {
        std::vector<core::RealtimePlan> plans;
        for (size_t i = 0; i < peers.size(); ++i) {
            orvane::test::DemoStandIn::set_media_knobs(id, peer_knobs(peers[i]), ports[i]);
            std::optional<core::RealtimePlan> plan;
            std::optional<std::string> error;
            client.request_control_plan(session, device, "127.0.0.1:" + std::to_string(ports[i]),
                                        [&](std::optional<core::RealtimePlan> p, std::string e) {
                                            plan = std::move(p);
                                            error = e;
                                        });
            EXPECT_TRUE(orvane::test::wait_until([&] { return error.has_value(); }, 20000));
            EXPECT_TRUE(plan.has_value()) << error.value_or("no answer");
            if (plan)
                plans.push_back(*plan);
        }
        return plans;
    }

    // The node's control connections of the device on one route's port.
    QJsonArray connections(int port) const
    {
        const QJsonArray all = QJsonDocument::fromJson(
                                   orvane::test::DemoStandIn::standin()->control("GET", "/__control/media/records"))
                                   .array();
        QJsonArray out;
        for (const QJsonValue v : all)
            if (v["device"].toString() == id && v["port"].toInt() == port &&
                !v["query"].toString().contains(QLatin1String("channel=preview")))
                out.append(v);
        return out;
    }
    // How many control connections each route's port has had so far.
    std::vector<int> connection_counts() const
    {
        std::vector<int> counts;
        for (int port : ports)
            counts.push_back(connections(port).size());
        return counts;
    }
    bool ended_with_goodbye(int port) const
    {
        return orvane::test::wait_until(
                   [&] {
                       const QJsonArray c = connections(port);
                       return !c.isEmpty() && !c.last()["closed_by"].isNull();
                   },
                   15000) &&
               said_goodbye(connections(port).last());
    }

    // A shown surface that reports node changes and failures.
    std::unique_ptr<ControlSurface> surface()
    {
        auto s = std::make_unique<ControlSurface>(core::RealtimePlan{}, [](DisplayOrientation) {}, nullptr, nullptr,
                                                  nullptr);
        s->set_node_callback([this](const std::string& n) { nodes.push_back(n); });
        s->set_failure_callback([this](const QString& t) { failures << t; });
        s->resize(360, 640);
        s->show();
        return s;
    }

    std::vector<int> ports;
    transport::RealApiClient client;
    core::UserSession session;
    core::DeviceSummary device;
    QString id;
    std::vector<std::string> nodes;
    QStringList failures;
    orvane::test::LogCapture log;
};

TEST_F(ControlRaceEndToEnd, TheFastestFirstPictureWinsAndTheOthersSayGoodbye)
{
    const std::vector<int> before = connection_counts();
    const std::vector<core::RealtimePlan> plans = plans_for({{{"clip", "solid"}, {"video_delay", 0.9}},
                                                             {{"clip", "solid"}, {"video_delay", 0.3}},
                                                             {{"clip", "solid"}, {"video_delay", 0.6}}});
    ASSERT_EQ(plans.size(), 3u);
    ASSERT_NE(plans[0].node_id, plans[1].node_id);
    ASSERT_NE(plans[1].node_id, plans[2].node_id);

    auto s = surface();
    s->race_routes(plans);
    ASSERT_EQ(s->candidates().size(), 3u);

    // All three sessions are at their nodes before any picture decides.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            const std::vector<int> now = connection_counts();
            for (size_t i = 0; i < 3; ++i)
                if (now[i] <= before[i])
                    return false;
            return true;
        },
        20000));
    ASSERT_TRUE(orvane::test::wait_until([&] { return !nodes.empty() || !failures.isEmpty(); }, 30000))
        << qPrintable(log.lines().filter(QRegularExpression("control")).join('\n'));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join(','));
    EXPECT_EQ(nodes, std::vector<std::string>{plans[1].node_id});
    EXPECT_EQ(s->plan().node_id, plans[1].node_id);
    EXPECT_TRUE(s->candidates().empty());
    EXPECT_TRUE(s->socket_ready());
    EXPECT_TRUE(orvane::test::wait_until([&] { return s->first_frame_seen(); }, 10000));
    EXPECT_GT(s->current_race_ms(), 0);

    for (size_t loser : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(loser);
        EXPECT_TRUE(ended_with_goodbye(ports[loser]));
    }
    EXPECT_TRUE(connections(ports[1]).last()["closed_by"].isNull());
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_EQ(s->plan().node_id, plans[1].node_id);
}

// A route whose session never gets ready does not hold the race up: the
// other route's picture wins, and the waiting session ends with a goodbye.
TEST_F(ControlRaceEndToEnd, ARouteThatNeverGetsReadyLosesAndSaysGoodbye)
{
    const std::vector<core::RealtimePlan> plans =
        plans_for({{{"never_ready", true}}, {{"clip", "solid"}, {"video_delay", 0.3}}});
    ASSERT_EQ(plans.size(), 2u);
    auto s = surface();
    s->race_routes(plans);
    ASSERT_EQ(s->candidates().size(), 2u);
    ASSERT_TRUE(orvane::test::wait_until([&] { return !nodes.empty() || !failures.isEmpty(); }, 30000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join(','));
    EXPECT_EQ(nodes, std::vector<std::string>{plans[1].node_id});
    EXPECT_TRUE(s->candidates().empty());

    const QJsonArray waiting = connections(ports[0]);
    ASSERT_FALSE(waiting.isEmpty());
    EXPECT_TRUE(waiting.last()["offer_held"].toBool());  // the offer came, no answer went
    EXPECT_TRUE(ended_with_goodbye(ports[0]));
    EXPECT_TRUE(connections(ports[1]).last()["closed_by"].isNull());
}

// Units no decoder takes, on a candidate: the decoder's failure ends the
// whole surface with its text before any route wins.
TEST_F(ControlRaceEndToEnd, UndecodableUnitsOnACandidateFailTheSurface)
{
    const std::vector<core::RealtimePlan> plans =
        plans_for({{{"clip", "solid"}, {"undecodable", true}}, {{"clip", "solid"}, {"video_delay", 5.0}}});
    ASSERT_EQ(plans.size(), 2u);
    auto s = surface();
    s->race_routes(plans);
    ASSERT_TRUE(orvane::test::wait_until([&] { return s->spinner()->state() == 8 || !nodes.empty(); }, 30000));
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(s->spinner()->status_text(), "Invalid data found when processing input");
    EXPECT_TRUE(s->candidates().empty());
    EXPECT_FALSE(s->socket_ready());
    for (size_t i : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ended_with_goodbye(ports[i]));
    }
}

// A seamless switch to a route that never gets ready: the HD stream keeps
// playing, and control messages wait for the replacement (dropped) instead
// of going out on the route being left; once the switch is given up they
// reach the device on the HD stream again.
TEST_F(ControlRaceEndToEnd, AReplacementThatNeverGetsReadyHoldsControlMessagesBack)
{
    const std::vector<core::RealtimePlan> plans = plans_for({{{"clip", "solid"}}, {{"never_ready", true}}});
    ASSERT_EQ(plans.size(), 2u);
    auto s = surface();
    s->race_routes({plans[0]});
    ASSERT_TRUE(orvane::test::wait_until([&] { return s->first_frame_seen() || !failures.isEmpty(); }, 30000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join(','));
    // Our messages at the HD stream's device (heartbeats left out).
    const auto control_texts = [&] {
        int n = 0;
        for (const QJsonValue text : connections(ports[0]).last()["control"].toArray())
            n += text.toString().contains(QLatin1String("\"msg_type\":2,"));
        return n;
    };
    ASSERT_TRUE(s->send_control(R"({"msg_type":2,"text":"before"})", false));
    ASSERT_TRUE(orvane::test::wait_until([&] { return control_texts() > 0; }, 10000));

    s->switch_to_plan(plans[1], true);
    ASSERT_TRUE(s->replacement_socket());
    ASSERT_TRUE(orvane::test::wait_until([&] { return connections(ports[1]).last()["offer_held"].toBool(); }, 20000));
    const int presented = s->frames_presented();
    const int sent = control_texts();
    EXPECT_FALSE(s->send_control(R"({"msg_type":2,"text":"held"})", false));
    EXPECT_TRUE(orvane::test::wait_until([&] { return s->frames_presented() > presented + 5; }, 10000));
    EXPECT_EQ(control_texts(), sent);
    EXPECT_TRUE(s->socket_ready());
    EXPECT_EQ(s->plan().node_id, plans[0].node_id);

    s->cancel_pending_streams();
    EXPECT_TRUE(ended_with_goodbye(ports[1]));
    ASSERT_TRUE(s->send_control(R"({"msg_type":2,"text":"after"})", false));
    EXPECT_TRUE(orvane::test::wait_until([&] { return control_texts() == sent + 1; }, 10000));
    EXPECT_TRUE(failures.isEmpty());
}

}  // namespace
}  // namespace orvane::ui
