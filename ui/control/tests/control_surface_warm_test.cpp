// The control surface with the API client's warm pool: the control plan
// comes from the stand-in service, its session is pre-opened in the pool and
// the surface's socket claims it.
#include "ui/control/control_surface.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "tests/support/file_environment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// This initialiser runs before main, so the environment is registered in time for the tests. The
// pointer itself is not used again.
const auto* const env = orvane::test::add_file_environment(__FILE__, new test::ApiTestEnvironment);

TEST(ControlSurfaceWarmPool, TheSurfaceClaimsThePooledSessionAndShowsItsPictures)
{
    test::RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    test::LogCapture log;
    // These settings are shared by the whole process, so they are put into a known state in case
    // an earlier test changed them.
    transport::set_rtc_loopback_only(true);
    transport::realtime_timing() = transport::RealtimeTiming{};
    transport::warm_pool_timing() = transport::WarmPoolTiming{};
    node.set_knobs("dev-12", test::warm_peer_knobs({{"clip", "solid"}}));
    test::standin().reset();
    // The token maps to the same user id as the session below, and the ticket endpoint leads to
    // the local node, so the plans handed out connect there.
    test::standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                         {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});
    // Installed before the client enables its pool. The cast below checks that the client really
    // got this kind of pool.
    transport::ApiWarmPool::install();
    transport::RealApiClient client;
    client.enable_warm_pool();
    auto* api_pool = dynamic_cast<transport::ApiWarmPool*>(client.warm_pool());
    ASSERT_NE(api_pool, nullptr);

    const core::UserSession session{"42", "Someone", "tok-1"};
    core::DeviceSummary device;
    device.rent_id = "12";
    device.online = true;
    device.phone_identify = "dev-12";
    device.phone_id = "5012";
    std::optional<core::RealtimePlan> preview;
    // The preview request on channel 0 comes first, because it makes the pool open a session in
    // advance.
    client.request_stream_plan(session, device, 0, "route-1",
                               [&](std::optional<core::RealtimePlan> plan, std::string) { preview = plan; });
    ASSERT_TRUE(test::wait_until([&] { return preview.has_value(); }, 20000));
    // Without this wait the control plan could arrive before the pooled session is ready, and the
    // claim would not log `ready= true`.
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"12\" media=0", 30000));
    std::optional<core::RealtimePlan> control;
    client.request_stream_plan(session, device, 1, "route-1",
                               [&](std::optional<core::RealtimePlan> plan, std::string) { control = plan; });
    ASSERT_TRUE(test::wait_until([&] { return control.has_value(); }, 20000));
    ASSERT_EQ(control->channel, 1);

    QStringList failures;
    int first_frames = 0;
    // No environment is passed, so the surface uses its regular socket, with the client's pool to
    // claim from.
    ControlSurface surface(*control, {}, nullptr, api_pool->pool(), nullptr);
    surface.set_failure_callback([&](const QString& t) { failures << t; });
    surface.set_first_frame_callback([&] { ++first_frames; });
    ASSERT_TRUE(log.wait_for("[rtc-warm] claimed existing HD connection ready= true", 20000));
    // A failure also ends the wait, so a broken run reports its reason at once instead of after a
    // minute.
    ASSERT_TRUE(test::wait_until([&] { return surface.frames_presented() >= 5 || !failures.isEmpty(); }, 60000));
    ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join('|'));
    EXPECT_EQ(first_frames, 1);
    const QImage shot = surface.grab_frame().toImage();
    ASSERT_EQ(shot.size(), QSize(720, 1280));
    const QRgb centre = shot.pixel(360, 640);
    // The clip has one colour, 0xc04020. Video encoding and colour conversion round, hence the
    // tolerance of 2 for each channel.
    EXPECT_LE(std::abs(qRed(centre) - 0xc0), 2);
    EXPECT_LE(std::abs(qGreen(centre) - 0x40), 2);
    EXPECT_LE(std::abs(qBlue(centre) - 0x20), 2);
    // Closed while the pool and the node are still alive.
    surface.close_stream();
}

}  // namespace
}  // namespace orvane::ui
