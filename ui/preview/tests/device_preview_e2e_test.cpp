// Preview tiles against the stand-in's demo: the test plays the wall with
// preview tickets from the service for two of a device's routes, and the
// tile races real WebRTC sessions to the device peer behind each route's
// media node port. One route is ready first but sends its first picture
// late; the other gets ready later and wins with the first decoded picture.
#include "ui/preview/device_preview.h"

#include "media/d3d11_video_device.h"
#include "tests/support/demo_standin.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/components/line_label.h"
#include "ui/preview/preview_glass.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>

namespace orvane::ui {
namespace {

const auto* const demo = orvane::test::add_file_environment(__FILE__, new orvane::test::DemoStandIn);

// The solid clip's colour (#c04020) within the decoder's rounding.
bool near_solid(QRgb c)
{
    return std::abs(qRed(c) - 0xc0) <= 3 && std::abs(qGreen(c) - 0x40) <= 3 && std::abs(qBlue(c) - 0x20) <= 3;
}

QString rgb_text(QRgb c)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// A device peer behind one route, on the direct and on the warm (pooled) path.
QJsonObject peer_knobs(const QJsonObject& peer)
{
    const auto send = [](const char* type) { return QJsonObject{{"send_json", QJsonObject{{"type", type}}}}; };
    const QJsonObject answer{{"answer", "peer"}};
    const QJsonObject warm{
        {"offer", QJsonArray{answer, send("warm_ready"), send("warm_connected")}},
        {"start", QJsonArray{QJsonObject{{"media", true}}, send("media_started")}},
        {"stop", QJsonArray{QJsonObject{{"media", false}}, send("media_stopped")}},
        {"renew", QJsonArray{send("warm_renewed")}},
        {"release", QJsonArray{QJsonObject{{"close", 1000}}}},
    };
    return QJsonObject{{"reactions", QJsonObject{{"offer", QJsonArray{answer}}}}, {"warm_reactions", warm},
                       {"peer", peer}};
}

class PreviewRace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devices_ = new ui::test::SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }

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
        devices = *listed;
    }

    core::DeviceSummary device(const std::string& rent_id) const
    {
        for (const core::DeviceSummary& d : devices)
            if (d.rent_id == rent_id)
                return d;
        return {};
    }

    // One preview ticket of the service for the device's route on a media port.
    core::RealtimePlan preview_plan(const core::DeviceSummary& d, int port)
    {
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        client.request_stream_plan(session, d, 0, "127.0.0.1:" + std::to_string(port),
                                   [&](std::optional<core::RealtimePlan> p, std::string e) {
                                       plan = std::move(p);
                                       error = e;
                                   });
        EXPECT_TRUE(orvane::test::wait_until([&] { return error.has_value(); }, 20000));
        EXPECT_TRUE(plan.has_value()) << error.value_or("no reply");
        return plan.value_or(core::RealtimePlan{});
    }

    // Whether the client said goodbye ("bye", or "release" of a pooled
    // session) on a recorded connection.
    static bool said_goodbye(const QJsonValue& connection)
    {
        for (const QJsonValue frame : connection["frames"].toArray()) {
            const QString type = QJsonDocument::fromJson(frame["text"].toString().toUtf8()).object()["type"].toString();
            if (type == QLatin1String("bye") || type == QLatin1String("release"))
                return true;
        }
        return false;
    }

    // The node's preview connections of a device on one route's port.
    static QJsonArray connections(const QString& device, int port)
    {
        const QJsonArray all =
            QJsonDocument::fromJson(orvane::test::DemoStandIn::standin()->control("GET", "/__control/media/records")).array();
        QJsonArray out;
        for (const QJsonValue v : all)
            if (v["device"].toString() == device && v["port"].toInt() == port &&
                v["query"].toString().contains(QLatin1String("channel=preview")))
                out.append(v);
        return out;
    }

    // Races the device's first two routes: the first is ready at once but its
    // picture comes 4 s late; the second answers 1.5 s late and wins.
    void race(DevicePreview& tile, const core::DeviceSummary& d, bool pooled = false)
    {
        const QString id = QString::fromStdString(d.phone_identify);
        orvane::test::DemoStandIn::set_media_knobs(id, peer_knobs({{"video_delay", 4}}), ports[0]);
        orvane::test::DemoStandIn::set_media_knobs(id, peer_knobs({{"clip", "solid"}, {"answer_delay", 1.5}}), ports[1]);
        const core::RealtimePlan slow_picture = preview_plan(d, ports[0]);
        const core::RealtimePlan late_ready = preview_plan(d, ports[1]);
        tile.set_device_number(QString::fromStdString(d.device_designation));
        tile.setProperty("deviceId", QString::fromStdString(d.rent_id));
        tile.set_state_callback([this] { ++failures; });
        tile.prepare_candidate_plans(QStringLiteral("自动"));
        tile.apply_plan(slow_picture, QString());
        tile.apply_plan(late_ready, QString());
        tile.show_routes_unavailable();
        ASSERT_EQ(tile.candidates().size(), 2u);
        // Both sessions are open at the same time; the first route is ready first.
        ASSERT_TRUE(orvane::test::wait_until([&] { return tile.candidates().size() == 2 && tile.candidates()[0]->ready; }, 30000))
            << qPrintable(log.lines().filter(QRegularExpression("preview|rtc-warm")).join('\n'));
        EXPECT_FALSE(tile.candidates()[1]->ready);
        EXPECT_EQ(tile.winner(), nullptr);
        ASSERT_TRUE(orvane::test::wait_until([&] { return tile.winner() != nullptr || failures > 0; }, 30000));
        ASSERT_EQ(failures, 0);
        EXPECT_EQ(tile.winner_node_id(), "node-2");
        EXPECT_EQ(tile.winner_endpoint_authority(), "127.0.0.1:" + std::to_string(ports[1]));
        EXPECT_EQ(tile.candidates().size(), 1u);
        // The loser's session ends at its node, a direct one with the
        // client's goodbye (the pool drops a preview session without one).
        EXPECT_TRUE(orvane::test::wait_until(
            [&] {
                const QJsonArray c = connections(id, ports[0]);
                return !c.isEmpty() && !c.last()["closed_by"].isNull();
            },
            15000));
        if (!pooled) {
            EXPECT_TRUE(said_goodbye(connections(id, ports[0]).last()));
        }
        EXPECT_TRUE(connections(id, ports[1]).last()["closed_by"].isNull());
    }

    transport::RealApiClient client;
    core::UserSession session;
    std::vector<core::DeviceSummary> devices;
    std::vector<int> ports;
    int failures = 0;
    orvane::test::LogCapture log;
    static ui::test::SessionDevices* devices_;
};

ui::test::SessionDevices* PreviewRace::devices_ = nullptr;

TEST_F(PreviewRace, TheFirstPictureWinsAndTheLabelShowsTheWinnersClip)
{
    const core::DeviceSummary d = device("101");
    ASSERT_FALSE(d.rent_id.empty());
    DevicePreview tile([] {}, nullptr, nullptr, nullptr);
    tile.resize(192, 341);
    tile.show();
    race(tile, d);
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile.frames_shown() >= 3; }, 20000));
    const QPixmap shown = tile.video_label()->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    const QImage image = shown.toImage();
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_TRUE(near_solid(centre)) << qPrintable(rgb_text(centre));
    EXPECT_EQ(tile.last_pixmap().size(), QSize(720, 1280));
    EXPECT_TRUE(log.contains("[preview] candidate won node= node-2 device= AX1-101 frame= 720x1280"));
    tile.disconnect_stream(false);
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            const QJsonArray c = connections("dev-101", ports[1]);
            return !c.isEmpty() && !c.last()["closed_by"].isNull();
        },
        15000));
}

// The demo's device facts on a live tile: texts in the strip, the remaining
// time in its tone, the glass cut from the live picture and the tile's own
// latency once the winner measures one.
TEST_F(PreviewRace, ALiveTileShowsTheDevicesFactsOverGlassFromItsPicture)
{
    const core::DeviceSummary d = device("101");
    ASSERT_FALSE(d.rent_id.empty());
    DevicePreview tile([] {}, nullptr, nullptr, nullptr);
    tile.resize(192, 341);
    tile.set_device(d);
    tile.show();
    EXPECT_EQ(tile.name_label()->text(), "演示一号");
    EXPECT_EQ(tile.meta_label()->text(), "V1 · 安卓 12 · 8+128G");
    EXPECT_EQ(tile.number_label()->text(), "编号 AX1-101");
    EXPECT_TRUE(tile.remaining_label()->text() == "2 天" || tile.remaining_label()->text() == "1 天")
        << qPrintable(tile.remaining_label()->text());
    EXPECT_EQ(tile.remaining_label()->property("expiryTone").toString(), "urgent");
    race(tile, d);
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile.frames_shown() >= 3; }, 20000));
    // The strip's glass is the blurred solid picture under the white veil.
    const QImage glass = tile.info_overlay()->backdrop().toImage();
    ASSERT_FALSE(glass.isNull());
    const QRgb blurred = glass.pixel(glass.width() / 2, glass.height() / 2);
    EXPECT_TRUE(near_solid(blurred)) << qPrintable(rgb_text(blurred));
    const QImage shot = tile.grab().toImage();
    const QRgb veiled = shot.pixel(tile.width() - 8, tile.info_overlay()->y() + tile.info_overlay()->height() / 2);
    EXPECT_NEAR(qRed(veiled), (0xc0 * 46 + 255 * 209) / 255, 4) << qPrintable(rgb_text(veiled));
    EXPECT_NEAR(qBlue(veiled), (0x20 * 46 + 255 * 209) / 255, 4) << qPrintable(rgb_text(veiled));
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile.preview_latency() >= 0; }, 20000));
    EXPECT_EQ(tile.latency_label()->text(), QStringLiteral(" · 延迟 %1ms").arg(tile.preview_latency()));
    // A control window's latency overrides it until the window goes.
    DevicePreview::broadcast_control_latency({123, true});
    EXPECT_EQ(tile.latency_label()->text(), " · 延迟 123ms");
    DevicePreview::broadcast_control_latency({0, false});
    EXPECT_EQ(tile.latency_label()->text(), " · 延迟 --ms");
    tile.disconnect_stream(false);
}

TEST_F(PreviewRace, WithASessionDeviceTheWinnersFramesReachTheViewOnTheVideoThread)
{
    const core::DeviceSummary d = device("102");
    ASSERT_FALSE(d.rent_id.empty());
    auto gpu = devices_->acquire();
    ASSERT_NE(gpu, nullptr);
    QWidget window;
    window.resize(192, 341);
    auto* tile = new DevicePreview([] {}, &window, nullptr, gpu);
    tile->setGeometry(0, 0, 192, 341);
    window.show();
    ASSERT_NE(tile->native_view(), nullptr);
    std::mutex mutex;
    std::set<QThread*> sink_threads;
    int sunk = 0;
    tile->set_native_frame_sink([&](media::NativeVideoFrame frame, std::function<bool()> current) {
        std::lock_guard<std::mutex> lock(mutex);
        sink_threads.insert(QThread::currentThread());
        sunk += frame.frame && current() ? 1 : 0;
    });
    race(*tile, d);
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return sunk >= 5;
        },
        20000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(sink_threads.size(), 1u);
        EXPECT_NE(*sink_threads.begin(), QThread::currentThread());
        EXPECT_EQ(*sink_threads.begin(), tile->native_view()->execution_context()->thread());
    }
    EXPECT_EQ(tile->native_view()->frame_size(), QSize(720, 1280));
    // Each frame was the tile's job on that thread, run through the view's
    // dispatcher, which rendered the frame when the job returned.
    const auto& dispatched = tile->native_view()->renderer()->dispatch_counters();
    EXPECT_TRUE(orvane::test::wait_until(
        [&] { return dispatched.jobs.load() >= 5 && dispatched.batched_frames.load() >= 5; }, 10000))
        << dispatched.jobs.load() << " jobs, " << dispatched.batched_frames.load() << " batched";
    EXPECT_EQ(dispatched.thread.load(), tile->native_view()->execution_context()->thread());
    EXPECT_TRUE(orvane::test::wait_until(
        [&] { return near_solid(window.screen()->grabWindow(window.winId()).toImage().pixel(96, 170)); }, 10000))
        << qPrintable(rgb_text(window.screen()->grabWindow(window.winId()).toImage().pixel(96, 170)));
    const QImage readback = tile->last_pixmap().toImage();
    ASSERT_EQ(readback.size(), QSize(720, 1280));
    EXPECT_TRUE(near_solid(readback.pixel(360, 640))) << qPrintable(rgb_text(readback.pixel(360, 640)));
    // After a disconnect no frame reaches the sink any more, while the
    // session winds down at the node.
    tile->disconnect_stream(false);
    int after = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        after = sunk;
    }
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            const QJsonArray c = connections("dev-102", ports[1]);
            return !c.isEmpty() && !c.last()["closed_by"].isNull();
        },
        15000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sunk, after);
}

TEST_F(PreviewRace, PooledCandidatesRaceThroughTheServiceClientsWarmPool)
{
    transport::ApiWarmPool::install();
    client.enable_warm_pool();
    auto* pool = dynamic_cast<transport::ApiWarmPool*>(client.warm_pool());
    ASSERT_NE(pool, nullptr);
    const core::DeviceSummary d = device("105");
    ASSERT_FALSE(d.rent_id.empty());
    DevicePreview tile([] {}, nullptr, pool->pool(), nullptr);
    tile.resize(192, 341);
    tile.show();
    race(tile, d, true);
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile.frames_shown() >= 3; }, 20000));
    const QImage image = tile.video_label()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_TRUE(near_solid(image.pixel(image.width() / 2, image.height() / 2)));
    EXPECT_GT(tile.received_packets(), 0);
}

TEST_F(PreviewRace, AReadySessionThatNeverSendsAPictureIsReportedByTheWatchdog)
{
    const core::DeviceSummary d = device("105");
    ASSERT_FALSE(d.rent_id.empty());
    const QString id = QString::fromStdString(d.phone_identify);
    orvane::test::DemoStandIn::set_media_knobs(id, peer_knobs({{"silence", true}}), ports[2]);
    DevicePreview tile([] {}, nullptr, nullptr, nullptr);
    tile.set_device_number(QString::fromStdString(d.device_designation));
    tile.set_state_callback([this] { ++failures; });
    tile.prepare_candidate_plans(QStringLiteral("移动线路"));
    tile.apply_plan(preview_plan(d, ports[2]), QString());
    tile.show_routes_unavailable();
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile.stream_ready() || failures > 0; }, 30000));
    ASSERT_EQ(failures, 0);
    tile.check_no_frame();  // one watchdog period
    EXPECT_TRUE(log.contains("[preview] no-frame 5s delivered_packets= 0 "));
    EXPECT_TRUE(log.contains("packet_scope= primary RTC device= AX1-105"));
    EXPECT_EQ(tile.winner(), nullptr);
    EXPECT_EQ(tile.frames_shown(), 0);
    EXPECT_EQ(failures, 0);  // the watchdog leaves the stream running
    EXPECT_TRUE(tile.has_stream());
}

}  // namespace
}  // namespace orvane::ui
