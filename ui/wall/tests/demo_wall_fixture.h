#pragma once

// The wall on the stand-in's demo as the running client streams it: a shown
// top-level page on an API client signed in to the demo account with the warm
// pool on, the log captured, and the media node's preview connections of the
// demo's devices. The test program registers orvane::test::DemoStandIn.

#include "core/user_session.h"
#include "media/d3d11_video_device.h"
#include "tests/support/demo_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/rtc_backend.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// The demo's devices that are online (103 is not).
inline const std::vector<std::string> kDemoOnline = {"101", "102", "104", "105"};

// The media node's preview connections of a demo device ("dev-<rent id>").
inline QJsonArray preview_connections(const std::string& rent_id)
{
    const QJsonArray all =
        QJsonDocument::fromJson(DemoStandIn::standin()->control("GET", "/__control/media/records")).array();
    QJsonArray out;
    for (const QJsonValue v : all)
        if (v["device"].toString() == QString::fromStdString("dev-" + rent_id) &&
            v["query"].toString().contains(QLatin1String("channel=preview")))
            out.append(v);
    return out;
}

inline QJsonArray open_connection_records(const std::string& rent_id)
{
    QJsonArray open;
    for (const QJsonValue v : preview_connections(rent_id))
        if (v["closed_by"].isNull())
            open.append(v);
    return open;
}

inline int open_connections(const std::string& rent_id)
{
    return open_connection_records(rent_id).size();
}

class DemoWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_log();
        qInstallMessageHandler(capture_log_message);
        // As the client, which sets the WebRTC stack up as it starts: the
        // wall's first sessions do not spend their acknowledgement deadline on
        // it (seconds on a busy machine).
        transport::prepare_rtc_stack();
        bool stack_ready = false;
        QObject stack_context;
        transport::when_rtc_backend_ready(&stack_context, [&] { stack_ready = true; });
        ASSERT_TRUE(wait_until([&] { return stack_ready; }, 60000)) << "the WebRTC stack's set-up did not end";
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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        api_.reset();
        // Every session of this test is gone before the next one starts.
        for (const std::string& id : kDemoOnline)
            EXPECT_TRUE(wait_until([&] { return open_connections(id) == 0; }, 20000)) << id;
        qInstallMessageHandler(nullptr);
    }

    // A shown wall of `size` (landscape cards when asked) with the demo's
    // five devices listed; its status and share-marker polls stopped, and
    // its clock `clock_` when one is set.
    ui::DeviceWall* make_wall(QSize size, bool landscape = false,
                              std::shared_ptr<media::D3d11VideoDevice> gpu = nullptr)
    {
        wall_ = std::make_unique<ui::DeviceWall>(api_.get(), session_, nullptr, nullptr, std::move(gpu));
        wall_->status_timer().stop();
        wall_->share_marker_timer().stop();
        if (clock_)
            wall_->set_monotonic_clock(clock_);
        if (landscape)
            wall_->toggle_orientation();
        wall_->resize(size);
        wall_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wall_.get()));
        EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 5; }, 20000));
        return wall_.get();
    }

    ui::DevicePreview* tile(const std::string& id) const { return wall_->tile_for(id); }

    // Where a device's tile is on its way to a picture, and the preview log,
    // for the message of a wait that ran out.
    std::string tile_state(const std::string& id) const
    {
        const ui::DevicePreview* t = wall_ ? tile(id) : nullptr;
        QString state = QString::fromStdString(id);
        if (!t) {
            state += QStringLiteral(": no tile");
        } else {
            const auto& winner = t->winner();
            state += QStringLiteral(": stream= %1 media_active= %2 candidates= %3 winner= %4 frames= %5 packets= %6")
                         .arg(t->has_stream())
                         .arg(t->media_active())
                         .arg(t->candidates().size())
                         .arg(!winner ? QStringLiteral("none") : winner->ready ? QStringLiteral("ready")
                                                                                : QStringLiteral("not ready"))
                         .arg(t->frames_shown())
                         .arg(t->received_packets());
        }
        const QStringList lines = logged(QStringLiteral("[preview]"));
        state += QStringLiteral("\nthe last preview log lines:\n") + lines.mid(qMax(0, int(lines.size()) - 30)).join('\n');
        return state.toStdString();
    }

    // Whether the card of device `id` is in the wall's view.
    bool in_view(const std::string& id) const
    {
        for (const auto& slot : wall_->tile_slots())
            if (slot.device_id == id)
                return wall_->is_host_visible(slot.host);
        return false;
    }

    std::unique_ptr<transport::RealApiClient> api_;
    core::UserSession session_;
    std::unique_ptr<ui::DeviceWall> wall_;
    std::function<qint64()> clock_;
};

}  // namespace orvane::test
