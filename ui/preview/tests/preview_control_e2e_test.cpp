// Passthrough control of a tile against the stand-in's demo over real WebRTC
// (GStreamer transport): the test plays the wall with a preview ticket and,
// as the tile's plan requester, the service's control tickets; the device
// peer answers "preview_control" only once it has received it and records
// every control text.
#include "ui/preview/device_preview.h"

#include "core/control_messages.h"
#include "tests/support/demo_standin.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/surface_fixture.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace orvane::ui {
namespace {

const auto* const demo = orvane::test::add_file_environment(__FILE__, new orvane::test::DemoStandIn);

// Builds the text expected for a touch on the 720x1280 picture; x and y are already device pixels.
// Action 1, the up, carries pressure 0 and the others carry 1. The text comes from
// core::touch_message, so an expectation follows the message format and pins down action, point,
// pressure and resolution.
std::string touch(int action, int x, int y)
{
    core::TouchPoint t;
    t.action = action;
    t.x = x;
    t.y = y;
    t.pressure = action == 1 ? 0 : 1;
    t.resolution = QSize(720, 1280);
    return core::touch_message(t);
}

// Text that is not a JSON object gives an empty object, so a lookup in it yields an undefined
// value and toInt() its default. Callers can therefore probe any recorded text without checking it
// first.
QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// SetUp logs in and picks the device, streaming() returns a tile that already has a winner and
// frames, and received() reads back what the device peer recorded. Tiles are locals of the tests,
// so they are destroyed before the client and counters that their callbacks use.
class PreviewControlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(orvane::test::DemoStandIn::standin(), nullptr);
        // A missing or non-numeric entry turns into port 0, which the next check rejects before
        // any route is built from it.
        port = orvane::test::DemoStandIn::standin()->ready_line().value("media_ports").toArray().at(0).toInt();
        ASSERT_GT(port, 0);
        std::optional<core::LoginResult> login;
        // The optional separates "no answer yet" from an answer that reports a failure: the wait
        // ends on either, and login->ok then decides. A fatal failure here makes googletest skip
        // the test body.
        client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(orvane::test::wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session = {login->user_id, login->display_name, login->token};
        std::optional<std::vector<core::DeviceSummary>> listed;
        // The error text is dropped here. A listing that fails or lacks rent id 101 shows up in
        // the rent_id check at the end of SetUp.
        client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string) { listed = list; });
        ASSERT_TRUE(orvane::test::wait_until([&] { return listed.has_value(); }, 20000));
        for (const core::DeviceSummary& d : *listed)
            if (d.rent_id == "101")
                device = d;
        ASSERT_EQ(device.rent_id, "101");
    }

    // A shown 300x341 tile streaming the device's solid 720x1280 clip, with
    // the service's control tickets as its plan requester.
    std::unique_ptr<DevicePreview> streaming(const QJsonObject& preview_control = {})
    {
        QJsonObject peer{{"clip", "solid"}};
        // Without knobs the key is left out altogether, so the peer keeps its own default way of
        // answering control requests.
        if (!preview_control.isEmpty())
            peer.insert("preview_control", preview_control);
        // Set before the plan is requested and applied, so the peer is already configured when
        // this tile's stream reaches it.
        orvane::test::DemoStandIn::set_media_knobs("dev-101", orvane::test::peer_knobs(peer), port);
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        const std::string route = "127.0.0.1:" + std::to_string(port);
        // The error string doubles as the "answered" flag: it is assigned on success too, possibly
        // empty. Waiting on the plan instead would run into the timeout whenever the request is
        // refused.
        client.request_stream_plan(session, device, 0, route, [&](std::optional<core::RealtimePlan> p, std::string e) {
            plan = std::move(p);
            error = e;
        });
        EXPECT_TRUE(orvane::test::wait_until([&] { return error.has_value(); }, 20000));
        EXPECT_TRUE(plan.has_value()) << error.value_or("");
        auto tile = std::make_unique<DevicePreview>([] {}, nullptr, nullptr, nullptr);
        tile->set_device_number("AX1-101");
        tile->set_state_callback([this] { ++failures; });
        // The tile stores the callback that captures this pointer. A QPointer turns null when the
        // tile is deleted, so a late call asks with an empty authority instead of reading a dead
        // object.
        QPointer<DevicePreview> guarded(tile.get());
        tile->set_plan_callbacks(
            [this, guarded](DevicePreview::PlanCompletion done) {
                ++control_plans;
                const std::string authority = guarded ? guarded->winner_endpoint_authority() : std::string();
                client.request_control_plan(session, device, authority, std::move(done));
            },
            [this] { ++inputs; });
        tile->resize(300, 341);
        tile->show();
        tile->prepare_candidate_plans(QStringLiteral("电信线路"));
        // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned,
        // so a missing plan still gets here. The empty plan avoids dereferencing an empty
        // optional.
        tile->apply_plan(plan.value_or(core::RealtimePlan{}), QString());
        tile->show_routes_unavailable();
        // Waits for two frames and a ready winner, but a reported stream failure ends the wait at
        // once. The check below then tells the two outcomes apart.
        EXPECT_TRUE(orvane::test::wait_until(
            [&] { return (tile->frames_shown() >= 2 && tile->winner() && tile->winner()->ready) || failures > 0; },
            30000));
        EXPECT_EQ(failures, 0);
        return tile;
    }

    // The control texts the device received on its latest preview session.
    QStringList received()
    {
        const QJsonArray all = QJsonDocument::fromJson(orvane::test::DemoStandIn::standin()->control(
                                                           "GET", "/__control/media/records"))
                                   .array();
        // Each matching record overwrites the one before, so the last in the list wins. This
        // matters to tests that open several sessions to the same device. With no match the object
        // stays empty and so does the result.
        QJsonObject latest;
        for (const QJsonValue v : all)
            if (v["device"].toString() == "dev-101" && v["port"].toInt() == port &&
                v["query"].toString().contains(QLatin1String("channel=preview")))
                latest = v.toObject();
        QStringList out;
        // Texts with msg_type 1001 are left out, so the counts and indexes in the tests cover the
        // remaining texts. A preview_control request has no msg_type, reads as 0 here and is kept.
        for (const QJsonValue t : latest.value("control").toArray())
            if (parsed(t.toString()).value("msg_type").toInt() != 1001)
                out << t.toString();
        return out;
    }
    // Returns the last reading even when the wait runs out, so the caller's size check can print
    // what did arrive. The wait accepts more than count texts; the callers compare for the exact
    // number and so notice extra ones.
    QStringList wait_received(int count)
    {
        QStringList got;
        orvane::test::wait_until(
            [&] {
                got = received();
                return got.size() >= count;
            },
            15000);
        return got;
    }

    transport::RealApiClient client;
    core::UserSession session;
    core::DeviceSummary device;
    int port = 0;
    // Raised by the tile's state callback and not reset between tiles, so in a test that opens
    // several, one failure also stops the later cases.
    int failures = 0;
    int control_plans = 0;
    int inputs = 0;
    orvane::test::LogCapture log;
};

// Follows one session's record by index: the enable request at 0, the click's down and up at 1 and
// 2, the Home key's down and up at 3 and 4, and the disable at 5.
TEST_F(PreviewControlEndToEnd, AClickInPassthroughReachesTheDeviceInItsPixels)
{
    auto tile = streaming();
    ASSERT_EQ(failures, 0);
    tile->set_passthrough(true, true);
    ASSERT_TRUE(orvane::test::wait_until([&] { return tile->in_key_mode() || failures > 0; }, 20000))
        << qPrintable(log.lines().filter("preview-control").join('\n'));
    EXPECT_EQ(control_plans, 1);
    QWidget* keys = tile->key_bar();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->isVisible());

    // 720x1280 fills 300x341 as 300x533: the middle is 96 px lower on the device's picture.
    QTest::mouseClick(tile.get(), Qt::LeftButton, Qt::NoModifier, {150, 170});
    QTest::mouseClick(keys->findChild<QPushButton*>("devicePreviewHome"), Qt::LeftButton);
    const QStringList got = wait_received(5);
    ASSERT_EQ(got.size(), 5) << qPrintable(got.join('\n'));
    const QJsonObject request = parsed(got[0]);
    EXPECT_EQ(request.value("type"), "preview_control");
    EXPECT_EQ(request.value("enabled"), true);
    EXPECT_TRUE(request.value("endpoint").toString().startsWith(
        QStringLiteral("wss://127.0.0.1:%1/rtc/secure/dev-101?ticket=").arg(port)))
        << qPrintable(request.value("endpoint").toString());
    // The click at y 170 lies at 170 + 96 = 266 in the 533 px high scaled picture, and 1280 * 266
    // / 533 is 638 in integer division. Horizontally, 150 of 300 is 360 of 720.
    EXPECT_EQ(got[1].toStdString(), touch(0, 360, 1280 * 266 / 533));
    EXPECT_EQ(got[2].toStdString(), touch(1, 360, 1280 * 266 / 533));
    EXPECT_EQ(got[3].toStdString(), core::key_message(3, 0, 0));
    EXPECT_EQ(got[4].toStdString(), core::key_message(3, 1, 0));
    // Four messages count as two inputs: the callback runs once for the click and once for the
    // Home key, not for each text.
    EXPECT_EQ(inputs, 2);

    // The device's clipboard comes back as a byte reply.
    const QString text = QStringLiteral("héllo 你好");
    // The length is given explicitly because the header contains zero bytes, at which a plain C
    // string would end. Four marker bytes and a type byte of 0 come first, then the text as UTF-8.
    const QByteArray reply = QByteArray("\x00\x00\x00\x02\x00", 5) + text.toUtf8();
    const QByteArray answer = orvane::test::DemoStandIn::standin()->control(
        "POST", "/__control/media/peer/dev-101",
        QJsonDocument(QJsonArray{QJsonObject{{"binary", QString::fromLatin1(reply.toHex())}}})
            .toJson(QJsonDocument::Compact));
    EXPECT_TRUE(answer.contains("\"ok\": true") || answer.contains("\"ok\":true")) << answer.toStdString();
    EXPECT_TRUE(orvane::test::wait_until([&] { return QGuiApplication::clipboard()->text() == text; }, 15000))
        << qPrintable(QGuiApplication::clipboard()->text());

    // Switching off gives control back.
    tile->set_passthrough(false, false);
    // The record covers the whole session, so the five earlier texts are still in it and the
    // disable is the sixth. It is compared as a whole object, which also shows that it carries no
    // endpoint.
    const QStringList after = wait_received(6);
    ASSERT_EQ(after.size(), 6) << qPrintable(log.lines().filter("preview").join('\n'));
    EXPECT_EQ(parsed(after[5]), (QJsonObject{{"type", "preview_control"}, {"enabled", false}}));
    tile->disconnect_stream(false);
}

TEST_F(PreviewControlEndToEnd, ATwoJobBatchArrivesInOrderAfterOneAuthorization)
{
    auto tile = streaming();
    ASSERT_EQ(failures, 0);
    int batch_plans = 0;
    const auto requester = [&](DevicePreview::PlanCompletion done) {
        ++batch_plans;
        client.request_control_plan(session, device, tile->winner_endpoint_authority(), std::move(done));
    };
    // Completions are collected in lists rather than flags, so a job that completes twice fails
    // the comparison. An empty string stands for success.
    std::vector<QString> done_a, done_b;
    const std::vector<std::string> a{core::paste_message("第一行", true)};
    const std::vector<std::string> b{core::key_message(61, 0, 0), core::key_message(61, 1, 0),
                                     core::paste_message("第二行", true)};
    tile->queue_control_messages(a, requester, [&](QString e) { done_a.push_back(e); });
    tile->queue_control_messages(b, requester, [&](QString e) { done_b.push_back(e); });
    // Waiting for the second job is enough: jobs complete in queue order, so the first must be
    // done by then, as the next check confirms.
    ASSERT_TRUE(orvane::test::wait_until([&] { return !done_b.empty(); }, 20000));
    EXPECT_EQ(done_a, std::vector<QString>{""});
    EXPECT_EQ(done_b, std::vector<QString>{""});
    EXPECT_EQ(batch_plans, 1);
    // The batch keeps control until the wall ends it.
    EXPECT_TRUE(tile->control_granted());
    tile->cancel_control_jobs();
    // Six texts are expected: the enable, one message of the first job, three of the second, and
    // the disable sent by cancel_control_jobs().
    const QStringList got = wait_received(6);
    ASSERT_EQ(got.size(), 6) << qPrintable(got.join('\n'));
    EXPECT_EQ(parsed(got[0]).value("enabled"), true);
    const std::vector<std::string> jobs{a[0], b[0], b[1], b[2]};
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(got[int(i) + 1].toStdString(), jobs[i]) << i;
    EXPECT_EQ(parsed(got[5]), (QJsonObject{{"type", "preview_control"}, {"enabled", false}}));
    EXPECT_FALSE(log.contains("第一行"));
    tile->disconnect_stream(false);
}

// The device answers the enable only after the disable, and newest first:
// matched first in first out, the first answer is stale and the second does
// not fit its request, so control is never left granted.
TEST_F(PreviewControlEndToEnd, AnswersOutOfOrderNeverLeaveControlGranted)
{
    auto tile = streaming({{"reorder", true}});
    ASSERT_EQ(failures, 0);
    tile->set_passthrough(true, true);
    // The enable must have reached the device before passthrough goes off, so that the device has
    // two requests to answer in reverse.
    ASSERT_TRUE(orvane::test::wait_until([&] { return received().size() >= 1; }, 15000));
    EXPECT_FALSE(tile->control_granted());
    tile->set_passthrough(false, false);
    ASSERT_TRUE(orvane::test::wait_until(
        [&] { return log.count("[preview-control] event=authorization_ack") >= 2; }, 15000));
    // The pending count in the log includes the request being answered. The disable's answer
    // arrives first and is matched to the enable with 2 pending; the enable's answer then meets
    // the disable with 1 pending.
    EXPECT_TRUE(log.contains("enabled= false has_error= false pending= 2"));
    EXPECT_TRUE(log.contains("enabled= true has_error= false pending= 1"));
    EXPECT_FALSE(tile->control_granted());
    EXPECT_FALSE(tile->in_key_mode());
    EXPECT_TRUE(tile->control_failure_reported());
    tile->disconnect_stream(false);
}

TEST_F(PreviewControlEndToEnd, ARefusingOrSilentDeviceFailsTheBatch)
{
    // An empty error marks the device that never answers. That case ends by cancelling, the other
    // by the device's refusal.
    const struct {
        const char* name;
        QJsonObject knobs;
        QString error;
    } cases[] = {
        {"refused", {{"error", "设备忙"}}, QStringLiteral("预览控制通道发送或授权失败")},
        {"never answers", {{"answer", false}}, QString()},
    };
    for (const auto& c : cases) {
        auto tile = streaming(c.knobs);
        ASSERT_EQ(failures, 0) << c.name;
        std::vector<QString> done;
        tile->queue_control_messages(
            {core::key_message(66, 0, 0)},
            [&](DevicePreview::PlanCompletion plan_done) {
                client.request_control_plan(session, device, tile->winner_endpoint_authority(), std::move(plan_done));
            },
            [&](QString e) { done.push_back(e); });
        if (c.error.isEmpty()) {
            // Waiting out the batch's 15 s is the timer's test; here the wall cancels.
            ASSERT_TRUE(orvane::test::wait_until([&] { return received().size() >= 1; }, 15000));
            // Cancelling completes the waiting job within the call, so the result is compared
            // without another wait.
            tile->cancel_control_jobs();
            EXPECT_EQ(done, std::vector<QString>{"批量操作已取消"}) << c.name;
        } else {
            ASSERT_TRUE(orvane::test::wait_until([&] { return !done.empty(); }, 15000)) << c.name;
            EXPECT_EQ(done, std::vector<QString>{c.error}) << c.name;
        }
        EXPECT_FALSE(tile->control_granted()) << c.name;
        const QStringList got = received();
        // The default of -1 matters: key messages have msg_type 0, and with toInt()'s usual
        // default a preview_control request, which has no msg_type, would be taken for a key.
        for (const QString& t : got)
            EXPECT_NE(parsed(t).value("msg_type").toInt(-1), 0) << c.name << " sent a key";
        tile->disconnect_stream(false);
    }
}

}  // namespace
}  // namespace orvane::ui
