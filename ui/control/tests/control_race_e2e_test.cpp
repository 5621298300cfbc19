// The control surface races a demo device's three routes against the
// stand-in: each route is a media node port with its own device peer, whose
// first picture comes 900, 300 and 600 ms after the session could start.
// All three sessions open at once; the 300 ms route wins with its first
// decoded picture and the other two sessions end with the client's goodbye.
#include "ui/control/control_surface.h"

#include "tests/support/demo_standin.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/tests/rtc_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace orvane::ui {
namespace {

const auto* const demo = ::testing::AddGlobalTestEnvironment(new orvane::test::DemoStandIn);

QJsonObject peer_knobs(const QJsonObject& peer)
{
    return QJsonObject{{"reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}}}, {"peer", peer}};
}

// The node's control connections of a device on one route's port.
QJsonArray connections(const QString& device, int port)
{
    const QJsonArray all =
        QJsonDocument::fromJson(orvane::test::DemoStandIn::standin()->control("GET", "/__control/media/records")).array();
    QJsonArray out;
    for (const QJsonValue v : all)
        if (v["device"].toString() == device && v["port"].toInt() == port &&
            !v["query"].toString().contains(QLatin1String("channel=preview")))
            out.append(v);
    return out;
}

bool said_goodbye(const QJsonValue& connection)
{
    for (const QJsonValue frame : connection["frames"].toArray()) {
        const QString type = QJsonDocument::fromJson(frame["text"].toString().toUtf8()).object()["type"].toString();
        if (type == QLatin1String("bye") || type == QLatin1String("release"))
            return true;
    }
    return false;
}

TEST(ControlRaceEndToEnd, TheFastestFirstPictureWinsAndTheOthersSayGoodbye)
{
    ASSERT_NE(orvane::test::DemoStandIn::standin(), nullptr);
    std::vector<int> ports;
    for (const QJsonValue port : orvane::test::DemoStandIn::standin()->ready_line().value("media_ports").toArray())
        ports.push_back(port.toInt());
    ASSERT_EQ(ports.size(), 3u);

    transport::RealApiClient client;
    std::optional<core::LoginResult> login;
    client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
    ASSERT_TRUE(orvane::test::wait_until([&] { return login.has_value(); }, 20000));
    ASSERT_TRUE(login->ok) << login->error;
    const core::UserSession session{login->user_id, login->display_name, login->token};
    std::optional<std::vector<core::DeviceSummary>> listed;
    client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string) { listed = list; });
    ASSERT_TRUE(orvane::test::wait_until([&] { return listed.has_value(); }, 20000));
    core::DeviceSummary device;
    for (const core::DeviceSummary& d : *listed)
        if (d.rent_id == "101")
            device = d;
    ASSERT_FALSE(device.rent_id.empty());
    const QString id = QString::fromStdString(device.phone_identify);

    const double delays[] = {0.9, 0.3, 0.6};
    std::vector<core::RealtimePlan> plans;
    for (size_t i = 0; i < 3; ++i) {
        orvane::test::DemoStandIn::set_media_knobs(id, peer_knobs({{"clip", "solid"}, {"video_delay", delays[i]}}),
                                                   ports[i]);
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        client.request_control_plan(session, device, "127.0.0.1:" + std::to_string(ports[i]),
                                    [&](std::optional<core::RealtimePlan> p, std::string e) {
                                        plan = std::move(p);
                                        error = e;
                                    });
        ASSERT_TRUE(orvane::test::wait_until([&] { return error.has_value(); }, 20000));
        ASSERT_TRUE(plan.has_value()) << *error;
        plans.push_back(*plan);
    }
    ASSERT_NE(plans[0].node_id, plans[1].node_id);
    ASSERT_NE(plans[1].node_id, plans[2].node_id);

    orvane::test::LogCapture log;
    ControlSurface surface(core::RealtimePlan{}, [](DisplayOrientation) {}, nullptr, nullptr, nullptr);
    std::vector<std::string> nodes;
    QStringList failures;
    surface.set_node_callback([&](const std::string& n) { nodes.push_back(n); });
    surface.set_failure_callback([&](const QString& t) { failures << t; });
    surface.resize(360, 640);
    surface.show();
    surface.race_routes(plans);
    ASSERT_EQ(surface.candidates().size(), 3u);

    // All three sessions are at their nodes before any picture decides.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            for (int port : ports)
                if (connections(id, port).isEmpty())
                    return false;
            return true;
        },
        20000));
    ASSERT_TRUE(orvane::test::wait_until([&] { return !nodes.empty() || !failures.isEmpty(); }, 30000))
        << qPrintable(log.lines().filter(QRegularExpression("control")).join('\n'));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join(','));
    EXPECT_EQ(nodes, std::vector<std::string>{plans[1].node_id});
    EXPECT_EQ(surface.plan().node_id, plans[1].node_id);
    EXPECT_TRUE(surface.candidates().empty());
    EXPECT_TRUE(surface.socket_ready());
    EXPECT_TRUE(orvane::test::wait_until([&] { return surface.first_frame_seen(); }, 10000));
    EXPECT_GT(surface.current_race_ms(), 0);

    for (size_t loser : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(loser);
        EXPECT_TRUE(orvane::test::wait_until(
            [&] {
                const QJsonArray c = connections(id, ports[loser]);
                return !c.isEmpty() && !c.last()["closed_by"].isNull();
            },
            15000));
        EXPECT_TRUE(said_goodbye(connections(id, ports[loser]).last()));
    }
    EXPECT_TRUE(connections(id, ports[1]).last()["closed_by"].isNull());
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_EQ(surface.plan().node_id, plans[1].node_id);
}

}  // namespace
}  // namespace orvane::ui
