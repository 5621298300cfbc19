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
using orvane::test::logged;
using orvane::test::spin_for;
using orvane::test::wait_until;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new DemoStandIn);

const std::vector<std::string> kOnline = {"101", "102", "104", "105"};

// The media node's preview connections of a demo device ("dev-<rent id>").
QJsonArray preview_connections(const std::string& rent_id)
{
    const QJsonArray all = QJsonDocument::fromJson(DemoStandIn::standin()->control("GET", "/__control/media/records")).array();
    QJsonArray out;
    for (const QJsonValue v : all)
        if (v["device"].toString() == QString::fromStdString("dev-" + rent_id) &&
            v["query"].toString().contains(QLatin1String("channel=preview")))
            out.append(v);
    return out;
}

int open_connections(const std::string& rent_id)
{
    int open = 0;
    for (const QJsonValue v : preview_connections(rent_id))
        open += v["closed_by"].isNull() ? 1 : 0;
    return open;
}

// Whether a connection's client sent a warm-path message of this type.
bool sent(const QJsonValue& connection, const QString& type)
{
    for (const QJsonValue frame : connection["frames"].toArray())
        if (QJsonDocument::fromJson(frame["text"].toString().toUtf8()).object()["type"].toString() == type)
            return true;
    return false;
}

class WallPreviews : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        transport::ApiWarmPool::install();
        api_ = std::make_unique<transport::RealApiClient>();
        api_->enable_warm_pool();
        std::optional<core::LoginResult> login;
        api_->login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session_ = {login->user_id, login->display_name, login->token};
    }
    void TearDown() override
    {
        wall_.reset();
        api_.reset();
        // Every session of this test is gone before the next one starts.
        for (const std::string& id : kOnline)
            EXPECT_TRUE(wait_until([&] { return open_connections(id) == 0; }, 20000)) << id;
        qInstallMessageHandler(nullptr);
    }

    ui::DeviceWall* make_wall(QSize size)
    {
        wall_ = std::make_unique<ui::DeviceWall>(api_.get(), session_, nullptr, nullptr, nullptr);
        wall_->status_timer().stop();
        wall_->share_marker_timer().stop();
        wall_->set_monotonic_clock([this] { return now_ms_; });
        wall_->resize(size);
        wall_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wall_.get()));
        EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 5; }, 20000));
        return wall_.get();
    }

    ui::DevicePreview* tile(const std::string& id) const { return wall_->tile_for(id); }
    int frames(const std::string& id) const { return tile(id) ? tile(id)->frames_shown() : -1; }
    bool streaming(const std::string& id, int at_least = 3) const { return frames(id) >= at_least; }

    QRect tile_rect(const std::string& id) const
    {
        ui::DevicePreview* t = tile(id);
        return QRect(t->mapTo(wall_.get(), QPoint(0, 0)), t->size());
    }

    std::unique_ptr<transport::RealApiClient> api_;
    core::UserSession session_;
    std::unique_ptr<ui::DeviceWall> wall_;
    qint64 now_ms_ = 1000;
};

TEST_F(WallPreviews, CardsInViewStreamLivePicturesFromOneTicketBatch)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << id << " frames " << frames(id);
    // Every card is in view: every device has its tile, the offline one too,
    // which does not stream.
    EXPECT_EQ(logged("[wall] preview built on demand slot=").size(), 5) << logged("[wall]").join('\n');
    EXPECT_EQ(logged("[wall] preview built on demand slot= 0 device= dev-101 ms=").size(), 1);
    ASSERT_NE(tile("103"), nullptr);
    EXPECT_FALSE(tile("103")->has_stream());
    for (const std::string& id : kOnline)
        EXPECT_EQ(open_connections(id), 1) << id;

    // The four preview tickets went to the service in one batch.
    int preview_batches = 0;
    for (const QJsonValue request : DemoStandIn::standin()->requests("/api/app/rent/streamBatch")) {
        const QJsonArray sessions =
            QJsonDocument::fromJson(orvane::test::StandIn::body(request.toObject())).object()["sessions"].toArray();
        int previews = 0;
        for (const QJsonValue s : sessions)
            previews += s["channel"].toString() == QLatin1String("preview") ? 1 : 0;
        if (previews == 0)
            continue;
        ++preview_batches;
        EXPECT_EQ(previews, 4);
    }
    EXPECT_EQ(preview_batches, 1);

    // The pictures move: two grabs a second apart differ inside each tile.
    const QImage first = wall->grab().toImage();
    spin_for(1000);
    const QImage second = wall->grab().toImage();
    for (const std::string& id : kOnline) {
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
    // One card per row and room for about one of them.
    ui::DeviceWall* wall = make_wall(QSize(720, 560));
    auto* bar = wall->findChild<QScrollArea*>("deviceScrollArea")->verticalScrollBar();
    ASSERT_TRUE(wait_until([&] { return streaming("101"); }, 30000));
    spin_for(300);
    // Cards below the viewport have no tile yet.
    ASSERT_EQ(tile("105"), nullptr);
    ASSERT_GT(bar->maximum(), 0);

    bar->setValue(bar->maximum());
    ASSERT_TRUE(wait_until([&] { return streaming("105"); }, 30000));
    ASSERT_TRUE(wait_until([&] { return !tile("101")->media_active(); }));
    EXPECT_FALSE(logged("[wall] visible previews updated stopped=").isEmpty());
    // The node keeps 101's session and was told to stop its media; the
    // decoder gets nothing more.
    ASSERT_TRUE(wait_until([] {
        const QJsonArray c = preview_connections("101");
        return c.size() == 1 && sent(c[0], "stop");
    }));
    EXPECT_EQ(open_connections("101"), 1);
    spin_for(500);
    const int paused_frames = frames("101");
    spin_for(1000);
    EXPECT_EQ(frames("101"), paused_frames);

    // Back in view: the same session streams again.
    bar->setValue(0);
    ASSERT_TRUE(wait_until([&] { return frames("101") > paused_frames + 5; }, 20000));
    EXPECT_TRUE(tile("101")->media_active());
    EXPECT_EQ(preview_connections("101").size(), 1);
    EXPECT_EQ(open_connections("101"), 1);
}

TEST_F(WallPreviews, AHiddenPageStreamsTenMinutesAndRealtimeOffClosesEverySession)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << id;

    wall->hide();
    EXPECT_EQ(logged("[wall-media]").last(), "[wall-media] page_visible= false media_active= true pause_remaining_ms= 600000");
    now_ms_ += 599000;
    wall->refresh_visible_previews_if_active();
    for (const std::string& id : kOnline)
        EXPECT_TRUE(tile(id)->media_active()) << id;
    now_ms_ += 1000;
    wall->refresh_visible_previews_if_active();
    EXPECT_EQ(logged("[wall-media]").last(), "[wall-media] page_visible= false media_active= false pause_remaining_ms= 0");
    for (const std::string& id : kOnline) {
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
    for (const std::string& id : kOnline) {
        EXPECT_FALSE(tile(id)->has_stream()) << id;
        EXPECT_TRUE(wait_until([&] { return open_connections(id) == 0; }, 20000)) << id;
    }
    // On again: the visible tiles reconnect and stream.
    const int reconnects = logged("[wall] visible preview disconnected -> reconnect rent=").size();
    api_->set_realtime_active(true);
    wall->set_media_active(true);
    EXPECT_EQ(logged("[wall] visible preview disconnected -> reconnect rent=").size(), reconnects + 4);
    for (const std::string& id : kOnline)
        EXPECT_TRUE(wait_until([&] { return open_connections(id) == 1 && tile(id)->first_frame_shown(); }, 30000))
            << id;
}

TEST_F(WallPreviews, PassthroughIsActiveOnlyForControllableTilesInView)
{
    ui::DeviceWall* wall = make_wall(QSize(1400, 860));
    for (const std::string& id : kOnline)
        ASSERT_TRUE(wait_until([&] { return streaming(id); }, 30000)) << id;
    wall->set_passthrough_mode(true);
    // Online devices in view, the one shared with the account included,
    // get the device's control over their preview session.
    for (const std::string& id : kOnline) {
        EXPECT_TRUE(tile(id)->passthrough_flags().enabled) << id;
        EXPECT_TRUE(tile(id)->passthrough_flags().active) << id;
        EXPECT_TRUE(wait_until([&] { return tile(id)->control_granted(); }, 20000)) << id;
    }
    EXPECT_TRUE(tile("103")->passthrough_flags().enabled);
    EXPECT_FALSE(tile("103")->passthrough_flags().active);

    wall->hide();
    for (const std::string& id : kOnline)
        EXPECT_FALSE(tile(id)->passthrough_flags().active) << id;
    wall->show();
    wall->set_passthrough_mode(false);
    for (const std::string& id : kOnline)
        EXPECT_FALSE(tile(id)->passthrough_flags().enabled) << id;
}

}  // namespace
