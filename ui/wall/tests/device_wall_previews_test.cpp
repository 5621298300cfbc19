// The wall's previews on the stand-in's demo, as the running client streams
// them: tiles built for the cards in view stream live pictures from the
// demo's device peers through the warm pool; scrolled-out tiles pause their
// media and keep their session at the node; a hidden page keeps streaming
// for ten minutes; switching the account's realtime work off closes every
// session and switching it on reconnects.

#include "ui/wall/device_wall.h"

#include "tests/support/demo_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/tests/demo_wall_fixture.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace orvane;
using orvane::test::DemoStandIn;
using orvane::test::kDemoOnline;
using orvane::test::open_connection_records;
using orvane::test::open_connections;
using orvane::test::preview_connections;
using orvane::test::logged;
using orvane::test::spin_for;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new DemoStandIn);

// Whether a connection's client sent a warm-path message of this type.
bool sent(const QJsonValue& connection, const QString& type)
{
    for (const QJsonValue frame : connection["frames"].toArray())
        if (QJsonDocument::fromJson(frame["text"].toString().toUtf8()).object()["type"].toString() == type)
            return true;
    return false;
}

class WallPreviews : public orvane::test::DemoWallTest {
protected:
    WallPreviews() { clock_ = [this] { return now_ms_; }; }

    int frames(const std::string& id) const { return tile(id) ? tile(id)->frames_shown() : -1; }
    bool streaming(const std::string& id, int at_least = 3) const { return frames(id) >= at_least; }

    QRect tile_rect(const std::string& id) const
    {
        ui::DevicePreview* t = tile(id);
        return QRect(t->mapTo(wall_.get(), QPoint(0, 0)), t->size());
    }

    qint64 now_ms_ = 1000;
};

TEST_F(WallPreviews, CardsInViewStreamLivePicturesFromOneTicketBatch)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kDemoOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << tile_state(id);
    // Every card is in view: every device has its tile, the offline one too,
    // which does not stream.
    EXPECT_EQ(logged("[wall] preview built on demand slot=").size(), 5) << logged("[wall]").join('\n').toStdString();
    EXPECT_EQ(logged("[wall] preview built on demand slot= 0 device= dev-101 ms=").size(), 1);
    ASSERT_NE(tile("103"), nullptr);
    EXPECT_FALSE(tile("103")->has_stream());
    for (const std::string& id : kDemoOnline)
        EXPECT_EQ(open_connections(id), 1) << id;

    // The four preview tickets went to the service in one batch. A session
    // that failed (its node's acknowledgement late on a loaded machine) asks
    // for its device's ticket again as the wall reconnects it: one more
    // ticket per reconnect, never a ticket without one.
    const QStringList reconnects = logged("[wall] visible preview disconnected -> reconnect rent=");
    QList<int> preview_batches;
    for (const QJsonValue request : DemoStandIn::standin()->requests("/api/app/rent/streamBatch")) {
        const QJsonArray sessions =
            QJsonDocument::fromJson(orvane::test::StandIn::body(request.toObject())).object()["sessions"].toArray();
        int previews = 0;
        for (const QJsonValue s : sessions)
            previews += s["channel"].toString() == QLatin1String("preview") ? 1 : 0;
        if (previews > 0)
            preview_batches << previews;
    }
    ASSERT_FALSE(preview_batches.isEmpty());
    EXPECT_EQ(preview_batches.first(), 4);
    int later_tickets = 0;
    for (int i = 1; i < preview_batches.size(); ++i)
        later_tickets += preview_batches[i];
    EXPECT_EQ(later_tickets, reconnects.size())
        << (reconnects + logged("[rtc-warm] failed") + logged("[preview] stream failed")).join('\n').toStdString();

    // The pictures move: two grabs a second apart differ inside each tile.
    const QImage first = wall->grab().toImage();
    spin_for(1000);
    const QImage second = wall->grab().toImage();
    for (const std::string& id : kDemoOnline) {
        const QRect r = tile_rect(id).intersected(first.rect());
        int changed = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                changed += first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
        EXPECT_GT(changed, 50) << id;
    }
}

TEST_F(WallPreviews, ScrolledOutTilesPauseAndResumeOnTheirSession)
{
    // Landscape cards, three to a row, and room for about one row.
    ui::DeviceWall* wall = make_wall(QSize(1800, 300), true);
    auto* bar = wall->findChild<QScrollArea*>("deviceScrollArea")->verticalScrollBar();
    ASSERT_TRUE(wait_until([&] { return streaming("101"); }, 30000)) << tile_state("101");
    spin_for(300);
    ASSERT_GT(bar->maximum(), 0);
    // Cards below the viewport have no tile yet.
    std::string below;
    for (const std::string& id : kDemoOnline)
        if (!in_view(id) && below.empty())
            below = id;
    ASSERT_FALSE(below.empty());
    EXPECT_EQ(tile(below), nullptr);

    bar->setValue(bar->maximum());
    ASSERT_TRUE(wait_until([&] { return streaming(below); }, 30000)) << tile_state(below);
    std::string above;
    for (const std::string& id : kDemoOnline)
        if (!in_view(id) && tile(id) && above.empty())
            above = id;
    ASSERT_FALSE(above.empty());
    ASSERT_TRUE(wait_until([&] { return !tile(above)->media_active(); }));
    EXPECT_FALSE(logged("[wall] visible previews updated stopped=").isEmpty());
    // The node keeps the session and was told to stop its media; the decoder
    // gets nothing more.
    const int handshakes = preview_connections(above).size();
    ASSERT_TRUE(wait_until([&] {
        const QJsonArray c = open_connection_records(above);
        return c.size() == 1 && sent(c[0], "stop");
    }));
    spin_for(500);
    const int paused_frames = frames(above);
    spin_for(1000);
    EXPECT_EQ(frames(above), paused_frames);

    // Back in view: the same session streams again.
    bar->setValue(0);
    ASSERT_TRUE(wait_until([&] { return frames(above) > paused_frames + 5; }, 20000));
    EXPECT_TRUE(tile(above)->media_active());
    EXPECT_EQ(preview_connections(above).size(), handshakes);
    EXPECT_EQ(open_connections(above), 1);
}

TEST_F(WallPreviews, AHiddenPageStreamsTenMinutesAndRealtimeOffClosesEverySession)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kDemoOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << tile_state(id);

    wall->hide();
    EXPECT_EQ(logged("[wall-media]").last(), "[wall-media] page_visible= false media_active= true pause_remaining_ms= 600000");
    now_ms_ += 599000;
    wall->refresh_visible_previews_if_active();
    for (const std::string& id : kDemoOnline)
        EXPECT_TRUE(tile(id)->media_active()) << id;
    now_ms_ += 1000;
    wall->refresh_visible_previews_if_active();
    EXPECT_EQ(logged("[wall-media]").last(), "[wall-media] page_visible= false media_active= false pause_remaining_ms= 0");
    for (const std::string& id : kDemoOnline) {
        EXPECT_FALSE(tile(id)->media_active()) << id;
        EXPECT_TRUE(tile(id)->has_stream()) << id;
    }

    wall->show();
    wall->refresh_visible_previews_if_active();
    EXPECT_EQ(logged("[wall-media]").last(), "[wall-media] page_visible= true media_active= true pause_remaining_ms= -1");
    const int before = frames("102");
    ASSERT_TRUE(wait_until([&] { return frames("102") > before + 5; }, 20000));

    // The account's realtime work stops: every session closes at the node.
    api_->set_realtime_active(false);
    wall->set_media_active(false);
    for (const std::string& id : kDemoOnline) {
        EXPECT_FALSE(tile(id)->has_stream()) << id;
        EXPECT_TRUE(wait_until([&] { return open_connections(id) == 0; }, 20000)) << id;
    }
    // On again: the visible tiles reconnect and stream.
    const int reconnects = logged("[wall] visible preview disconnected -> reconnect rent=").size();
    api_->set_realtime_active(true);
    wall->set_media_active(true);
    EXPECT_EQ(logged("[wall] visible preview disconnected -> reconnect rent=").size(), reconnects + 4);
    for (const std::string& id : kDemoOnline)
        EXPECT_TRUE(wait_until([&] { return open_connections(id) == 1 && tile(id)->first_frame_shown(); }, 30000))
            << id;
}

TEST_F(WallPreviews, ARouteForAllDevicesMovesEveryPreviewToThatRoute)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kDemoOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << tile_state(id);
    const QJsonArray ports = DemoStandIn::standin()->ready_line().value("media_ports").toArray();
    ASSERT_EQ(ports.size(), 3);
    const int second = ports[1].toInt();

    wall->apply_global_route(wall->devices()[0], {"联通线路", ""});
    EXPECT_EQ(wall->global_route_name(), "联通线路");
    // Each device switches once, at once. (A session that fails later, as
    // one may on a loaded machine, reconnects on the same route.)
    for (const std::string& id : kDemoOnline)
        EXPECT_EQ(logged(QStringLiteral("[wall] switch_preview_route device= %1 route= 联通线路 generation=")
                             .arg(QString::fromStdString(id)))
                      .size(),
                  1)
            << id;
    for (const std::string& id : kDemoOnline) {
        // The old session ends; the new one runs on the route's node port.
        EXPECT_TRUE(wait_until(
            [&] {
                const QJsonArray open = open_connection_records(id);
                return open.size() == 1 && open[0]["port"].toInt() == second && tile(id)->first_frame_shown();
            },
            30000))
            << id;
        EXPECT_EQ(tile(id)->route_text(), "联通线路") << id;
    }
    // The offline device is left alone.
    EXPECT_TRUE(logged("[wall] switch_preview_route device= 103 ").isEmpty());
}

TEST_F(WallPreviews, PassthroughIsActiveOnlyForControllableTilesInView)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kDemoOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << tile_state(id);
    // The demo grants 102 to another account without approved control.
    ASSERT_TRUE(wait_until([&] {
        for (const core::DeviceSummary& d : wall->devices())
            if (d.rent_id == "102")
                return d.shared_out && d.share_active;
        return false;
    }));
    wall->set_passthrough_mode(true);
    // Online devices in view that the account may drive, the one shared with
    // it included, get the device's control over their preview session.
    for (const std::string id : {"101", "104", "105"}) {
        EXPECT_TRUE(tile(id)->passthrough_flags().enabled) << id;
        EXPECT_TRUE(tile(id)->passthrough_flags().active) << id;
        EXPECT_TRUE(wait_until([&] { return tile(id)->control_granted(); }, 20000)) << id;
    }
    for (const std::string id : {"102", "103"}) {
        EXPECT_TRUE(tile(id)->passthrough_flags().enabled) << id;
        EXPECT_FALSE(tile(id)->passthrough_flags().active) << id;
        EXPECT_FALSE(tile(id)->passthrough_requested()) << id;
    }

    wall->hide();
    for (const std::string& id : kDemoOnline)
        EXPECT_FALSE(tile(id)->passthrough_flags().active) << id;
    wall->show();
    wall->set_passthrough_mode(false);
    for (const std::string& id : kDemoOnline)
        EXPECT_FALSE(tile(id)->passthrough_flags().enabled) << id;
}

}  // namespace
