// Passthrough control of a tile against a scripted session: the test plays
// the wall (passthrough flags, plans, jobs) and the device (acknowledgements
// and byte replies on the winner's channel), presses on the real widget and
// fires the 16 ms and 15000 ms timers by hand.
#include "ui/preview/device_preview.h"

#include "core/control_messages.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/device_input.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/control/tests/manual_timer.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/preview/preview_glass.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace orvane::ui {
namespace {

using orvane::test::FakeStreamSocket;
using orvane::test::ManualTimer;
using Result = media::PreviewDecoder::Result;

// Completion text for jobs that fail because control was refused or lost, including through
// another job's refused send. The job whose own send is refused gets a different text.
const QString kControlFailed = QStringLiteral("预览控制通道发送或授权失败");

// Endpoint and device id are set separately because the control endpoint takes its last path
// segment from the device id, not from the stream endpoint's path.
core::RealtimePlan plan_for(const std::string& endpoint, const std::string& device = "D9")
{
    core::RealtimePlan p = orvane::test::make_plan(QString::fromStdString(endpoint), 1, false);
    p.device_id = device;
    p.node_id = "node-a";
    return p;
}

// Expected text of a touch in device pixels of a 720x1280 picture. Action 0 is the down, 1 the up
// with pressure 0, and 2 a move.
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

// Text that does not parse gives an empty object, whose values are undefined and so equal neither
// a type name nor a number.
QJsonObject json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

QString state_text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The device's answer to a preview_control request. It names no request, so the tile can match it
// only by order of arrival. The error key is present only when the text is not empty.
QString ack(bool enabled, const QString& error = {})
{
    QJsonObject o{{"type", "preview_control_state"}, {"enabled", enabled}};
    if (!error.isEmpty())
        o.insert("error", error);
    return state_text(o);
}

// The scheme becomes wss, host and port stay, and the path is replaced by /rtc/secure/ and the
// percent-encoded device id, so "dev 1" turns into dev%201. The query is carried over as written:
// a%2Fb is not decoded. An empty stream endpoint or device id gives an empty result, which
// authorization treats as a failure.
TEST(ControlEndpoint, IsTheStreamEndpointOnTheSecureControlPath)
{
    const struct {
        std::string endpoint, device, expected;
    } cases[] = {
        {"ws://127.0.0.1:7001/rtc/full/secure/D?ticket=t&config=c", "D9",
         "wss://127.0.0.1:7001/rtc/secure/D9?ticket=t&config=c"},
        {"wss://node.example:443/rtc/full/warm/D?ticket=a%2Fb", "D9", "wss://node.example:443/rtc/secure/D9?ticket=a%2Fb"},
        {"wss://node.example/ws/secure/x", "dev 1", "wss://node.example/rtc/secure/dev%201"},
        {"", "D9", ""},
        {"ws://127.0.0.1:7001/rtc/full/secure/D?ticket=t", "", ""},
    };
    for (const auto& c : cases) {
        core::RealtimePlan p;
        p.stream_endpoint = c.endpoint;
        p.device_id = c.device;
        EXPECT_EQ(DevicePreview::control_endpoint_for(p), c.expected) << c.endpoint;
    }
}

// Tests drive a tile without network or clock: live() puts it on a fake socket with a picture,
// plan requests pile up until answer_plan() replies, and the device speaks through socket->cb.
// What the tile sends is read from socket->sent. Everything runs synchronously on the test's
// thread, so results are checked right after each call.
class PreviewControlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(journal.opened); }

    // A shown tile streaming a 720x1280 picture from its one candidate.
    std::unique_ptr<DevicePreview> live(QSize size = QSize(300, 341))
    {
        DevicePreview::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets); };
        // The tile owns the timer; the map only keeps a raw pointer under its interval, so
        // timers.at(16) is the move timer and timers.at(15000) the batch timeout. A later tile
        // replaces the entries. A pointer must not be used once its tile is destroyed.
        env.timers = [this](int ms, bool repeating, QObject*, std::function<void()> fire) {
            auto timer = std::make_unique<ManualTimer>(ms, repeating, std::move(fire));
            timers[ms] = timer.get();
            return timer;
        };
        auto tile = std::make_unique<DevicePreview>([] {}, nullptr, nullptr, nullptr, env);
        tile->set_device_number("AX1-101");
        tile->set_state_callback([this] { ++stream_failures; });
        tile->set_plan_callbacks([this](DevicePreview::PlanCompletion done) { plan_requests.push_back(std::move(done)); },
                                 [this] { ++inputs_sent; });
        tile->resize(size);
        tile->show();
        tile->prepare_candidate_plans("电信线路");
        tile->apply_plan(plan_for("ws://127.0.0.1:9001/rtc/full/secure/dev-101?ticket=p", "dev-101"), "电信线路");
        // Taken from the candidate list, so socket refers to the newest tile's session. A test
        // with two tiles can no longer reach the first one's socket through this member.
        socket = static_cast<FakeStreamSocket*>(tile->candidates().at(0)->socket.data());
        // The session reports ready and then the picture arrives; after both, the sole candidate
        // is the winner, which the authority check confirms. Control requests go out on the
        // winner's channel, so the tests need this state first.
        socket->cb.on_ready();
        tile->handle_candidate_result(tile->candidates()[0], picture());
        EXPECT_EQ(tile->winner_endpoint_authority(), "127.0.0.1:9001");
        return tile;
    }
    // A decoded frame of 720x1280, the size that touch points are mapped to. The display image is
    // already scaled to the 300x341 tile and plays no part in the expected coordinates.
    static Result picture()
    {
        Result r;
        r.packet = QByteArray(40, '\x11');
        r.has_frame = true;
        r.width = 720;
        r.height = 1280;
        r.pixels.assign(size_t(720) * 1280 * 4, 0x80);
        r.image = QImage(720, 1280, QImage::Format_RGB32);
        r.image.fill(QColor(0xc0, 0x40, 0x20));
        r.display_image = r.image.scaled(300, 341);
        return r;
    }
    // A tile in key mode: passthrough on, its plan answered, the enable acknowledged.
    std::unique_ptr<DevicePreview> granted()
    {
        auto tile = live();
        tile->set_passthrough(true, true);
        EXPECT_EQ(plan_requests.size(), 1u);
        answer_plan(0);
        socket->cb.on_text(ack(true));
        EXPECT_TRUE(tile->in_key_mode());
        // Drops the enable request, so tests starting here count sent texts from 0. The answered
        // plan stays in plan_requests, which makes the next one index 1.
        socket->sent.clear();
        return tile;
    }
    void answer_plan(size_t i, std::optional<core::RealtimePlan> plan = control_plan(), const std::string& error = {})
    {
        // Called from a copy, because the call may lead to a new request that appends to
        // plan_requests and moves its elements while the function is still running. The entry
        // stays in the list, so a test can answer the same request again later.
        auto done = plan_requests.at(i);
        done(std::move(plan), error);
    }
    // The ticket differs from the stream plan's ticket=p, so an expected endpoint with c1 shows
    // that the address was built from the control plan.
    static core::RealtimePlan control_plan()
    {
        return plan_for("ws://127.0.0.1:9001/rtc/full/secure/dev-101?ticket=c1&config=x", "dev-101");
    }
    // The "preview_control" requests sent so far.
    std::vector<QJsonObject> requests() const
    {
        std::vector<QJsonObject> out;
        for (const std::string& text : socket->sent)
            if (json(text).value("type") == "preview_control")
                out.push_back(json(text));
        return out;
    }
    // What else was sent, in order.
    std::vector<std::string> messages() const
    {
        // Splitting the texts this way loses the order between control requests and input. Tests
        // that depend on it, such as an up before the disable, read socket->sent itself.
        std::vector<std::string> out;
        for (const std::string& text : socket->sent)
            if (json(text).value("type") != "preview_control")
                out.push_back(text);
        return out;
    }
    // A job whose completions are counted under its name.
    void queue(DevicePreview& tile, const QString& name, std::vector<std::string> texts, bool with_requester = true)
    {
        // Stays an empty function when the job is to come without a way of getting a plan.
        DevicePreview::PlanRequester requester;
        if (with_requester)
            requester = [this, name](DevicePreview::PlanCompletion done) {
                // Records whose requester was called. Jobs that share an authorization leave one
                // name here, that of the job which asked.
                job_plan_requests.push_back(name);
                plan_requests.push_back(std::move(done));
            };
        // The completion is recorded before the hook runs, because the hook may destroy the tile.
        // Collecting a list under each name makes a second completion visible.
        tile.queue_control_messages(texts, requester, [this, name](QString e) {
            completions[name].push_back(e);
            if (on_completion)
                on_completion(name);
        });
    }
    void mouse(DevicePreview& tile, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent e(type, p, tile.mapToGlobal(p), button, type == QEvent::MouseMove ? Qt::LeftButton : button,
                      Qt::NoModifier);
        // sendEvent delivers within the call, so the caller can look at the sent texts on the next
        // line.
        QApplication::sendEvent(&tile, &e);
    }

    orvane::test::SurfaceJournal journal;
    orvane::test::LogCapture log;
    std::vector<QPointer<FakeStreamSocket>> sockets;
    // The socket of the latest live() tile. It turns null when that socket is deleted.
    QPointer<FakeStreamSocket> socket;
    std::map<int, ManualTimer*> timers;
    // Holds unanswered and answered requests alike, from passthrough and from jobs, in the order
    // they were made. job_plan_requests gets an entry only for those made by a job.
    std::vector<DevicePreview::PlanCompletion> plan_requests;
    std::vector<QString> job_plan_requests;
    std::map<QString, std::vector<QString>> completions;
    std::function<void(const QString&)> on_completion;
    int inputs_sent = 0;
    int stream_failures = 0;
};

// ---- authorization -----------------------------------------------------------------

TEST_F(PreviewControlTest, PassthroughAsksOncePerPlanAndTheAckBringsKeyMode)
{
    auto tile = live();
    tile->set_passthrough(true, false);  // not active: nothing
    EXPECT_TRUE(plan_requests.empty());
    tile->set_passthrough(true, true);
    ASSERT_EQ(plan_requests.size(), 1u);
    tile->set_passthrough(true, true);  // already requested
    EXPECT_EQ(plan_requests.size(), 1u);
    // Nothing may reach the device until the plan supplies an endpoint to put into the request.
    EXPECT_TRUE(socket->sent.empty());

    answer_plan(0);
    ASSERT_EQ(requests().size(), 1u);
    const QJsonObject request = requests()[0];
    EXPECT_EQ(request.value("type"), "preview_control");
    EXPECT_EQ(request.value("enabled"), true);
    EXPECT_EQ(request.value("endpoint"), "wss://127.0.0.1:9001/rtc/secure/dev-101?ticket=c1&config=x");
    EXPECT_TRUE(log.contains(QStringLiteral("stream_generation= %1 request_generation= ").arg(tile->stream_generation())))
        << qPrintable(log.lines().join('\n'));
    EXPECT_TRUE(log.contains("enabled= true transport_ready= true"));
    EXPECT_TRUE(log.contains("[preview-control] event=authorization_request preview="));
    // Neither the ticket nor the endpoint reaches the log.
    EXPECT_EQ(log.count("ticket=c1"), 0);
    // Sending the request is not yet a grant: key mode is off and the key bar does not even exist
    // until the device acknowledges.
    EXPECT_FALSE(tile->in_key_mode());
    EXPECT_EQ(tile->key_bar(), nullptr);

    socket->cb.on_text(ack(true));
    EXPECT_TRUE(tile->control_granted());
    EXPECT_TRUE(tile->in_key_mode());
    ASSERT_NE(tile->key_bar(), nullptr);
    EXPECT_EQ(tile->key_bar()->objectName(), "devicePreviewKeys");
    EXPECT_TRUE(tile->key_bar()->isVisible());
    EXPECT_TRUE(tile->info_overlay()->isHidden());
    EXPECT_TRUE(log.contains("[preview-control] event=authorization_ack preview="));
    // The pending count includes the request this answer belongs to, so the first acknowledgement
    // logs 1.
    EXPECT_TRUE(log.contains("enabled_valid= true enabled= true has_error= false pending= 1"));
}

TEST_F(PreviewControlTest, APlanWithoutEndpointOnlyLogs)
{
    // No plan at all, a usable plan that comes with an error, and two plans whose control endpoint
    // is empty because the stream endpoint or the device id is missing. An error outweighs the
    // plan beside it.
    const struct {
        std::optional<core::RealtimePlan> plan;
        std::string error;
    } cases[] = {
        {std::nullopt, "no ticket"},
        {control_plan(), "refused"},
        {plan_for("", "dev-101"), ""},
        {plan_for("ws://127.0.0.1:9001/rtc/full/secure/x?ticket=c", ""), ""},
    };
    for (const auto& c : cases) {
        plan_requests.clear();
        auto tile = live();
        log.clear();
        tile->set_passthrough(true, true);
        ASSERT_EQ(plan_requests.size(), 1u);
        answer_plan(0, c.plan, c.error);
        EXPECT_TRUE(socket->sent.empty());
        EXPECT_TRUE(log.contains("[preview-control] passthrough authorization failed"));
        EXPECT_FALSE(tile->passthrough_holds_control());
        // A failed authorization leaves the request for passthrough in place; what the tile lacks
        // is control itself.
        EXPECT_TRUE(tile->passthrough_requested());
    }
}

TEST_F(PreviewControlTest, AuthorizationWaitsForEveryCondition)
{
    auto tile = live();
    tile->enter_operation_state("关机中", QDateTime::currentDateTime());
    tile->set_passthrough(true, true);
    EXPECT_TRUE(plan_requests.empty());  // operation state, and no stream any more

    auto other = live();
    // With media hidden the request is only remembered, and making media visible again must act on
    // it without another set_passthrough() call.
    other->set_media_visible(false);
    other->set_passthrough(true, true);
    EXPECT_TRUE(plan_requests.empty());
    other->set_media_visible(true);  // media becoming active asks
    EXPECT_EQ(plan_requests.size(), 1u);

    // Before the first frame the first frame asks.
    plan_requests.clear();
    // A tile built by hand instead of by live(), because live() delivers a picture before it
    // returns and this part needs the state before the first frame.
    DevicePreview::Environment env;
    env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets); };
    DevicePreview fresh([] {}, nullptr, nullptr, nullptr, env);
    fresh.set_plan_callbacks([this](DevicePreview::PlanCompletion done) { plan_requests.push_back(std::move(done)); },
                             {});
    fresh.show();
    fresh.set_passthrough(true, true);
    fresh.prepare_candidate_plans("");
    fresh.apply_plan(control_plan(), "");
    // Passthrough on and a plan applied are not enough while no picture has arrived.
    EXPECT_TRUE(plan_requests.empty());
    fresh.handle_candidate_result(fresh.candidates()[0], picture());
    EXPECT_EQ(plan_requests.size(), 1u);
}

// A reply has one of three outcomes. Text that is no preview_control_state is ignored and the job
// goes on waiting; a malformed state, an error or a refusal fails control and the job with it; a
// clean grant sends the job.
TEST_F(PreviewControlTest, AcknowledgementsDecideTheGrant)
{
    const struct {
        const char* name;
        QString reply;
        bool granted;  // the waiting job is sent (control stays with the batch)
        bool failed;   // control failure: the waiting job fails
    } cases[] = {
        {"other type", state_text({{"type", "resolution"}, {"enabled", true}}), false, false},
        {"not json", QStringLiteral("{\"type\":"), false, false},
        {"enabled not bool", state_text({{"type", "preview_control_state"}, {"enabled", "true"}}), false, true},
        {"enabled missing", state_text({{"type", "preview_control_state"}}), false, true},
        {"granted with error", ack(true, "busy"), false, true},
        {"refused while asked", ack(false), false, true},
        {"granted", ack(true), true, false},
        {"granted, empty error", ack(true, ""), true, false},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that index 0 is again the plan of the tile created below.
        plan_requests.clear();
        completions.clear();
        auto tile = live();
        queue(*tile, "job", {core::key_message(66, 0, 0)});
        answer_plan(0);
        ASSERT_EQ(requests().size(), 1u) << c.name;
        socket->cb.on_text(c.reply);
        EXPECT_EQ(tile->control_granted(), c.granted) << c.name;
        EXPECT_FALSE(tile->in_key_mode()) << c.name;  // jobs never bring key mode
        // An answer triggers no further control request, whether it grants, fails or is ignored;
        // the enable stays the only one.
        EXPECT_EQ(requests().size(), 1u) << c.name;
        EXPECT_EQ(tile->control_failure_reported(), c.failed) << c.name;
        if (c.failed)
            EXPECT_EQ(completions["job"], std::vector<QString>{kControlFailed}) << c.name;
        else if (c.granted)
            EXPECT_EQ(completions["job"], std::vector<QString>{""}) << c.name;
        else
            EXPECT_TRUE(completions["job"].empty()) << c.name;
        if (c.granted) {
            // The batch keeps control until the wall ends it.
            tile->cancel_control_jobs();
            EXPECT_FALSE(tile->control_granted()) << c.name;
            ASSERT_EQ(requests().size(), 2u) << c.name;
            EXPECT_EQ(requests()[1].value("enabled"), false) << c.name;
        }
    }
}

TEST_F(PreviewControlTest, AnswersAreMatchedFirstInFirstOut)
{
    auto tile = live();
    tile->set_passthrough(true, true);
    answer_plan(0);                       // enable
    tile->set_passthrough(false, false);  // disable
    tile->set_passthrough(true, true);    // a fresh plan and enable again
    ASSERT_EQ(plan_requests.size(), 2u);
    answer_plan(1);
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[1].value("enabled"), false);
    EXPECT_FALSE(requests()[1].contains("endpoint"));
    // The queue holds enable, disable, enable. Answers carry no request id, so each one uses up
    // the oldest entry, and the first two are consumed before the current enable can be answered.
    EXPECT_EQ(tile->pending_requests(), 3u);

    // The answers of the two older requests are stale, the grant among them
    // included; only the third answer counts.
    socket->cb.on_text(ack(true));
    EXPECT_FALSE(tile->control_granted());
    socket->cb.on_text(ack(false));
    EXPECT_FALSE(tile->control_granted());
    EXPECT_FALSE(tile->control_failure_reported());
    // Two answers have taken the count from 3 to 1. Stale answers must still be counted off, or
    // the third would be matched to the wrong request.
    EXPECT_EQ(tile->pending_requests(), 1u);
    socket->cb.on_text(ack(true));
    EXPECT_TRUE(tile->control_granted());
    EXPECT_TRUE(tile->in_key_mode());
}

TEST_F(PreviewControlTest, ALateEnableAckIsStaleAndTheNextConfirmsTheDisable)
{
    auto tile = live();
    tile->set_passthrough(true, true);
    answer_plan(0);
    tile->set_passthrough(false, false);
    ASSERT_EQ(requests().size(), 2u);
    socket->cb.on_text(ack(true));  // answers the enable: stale
    EXPECT_FALSE(tile->control_granted());
    EXPECT_FALSE(tile->control_failure_reported());
    // The second answer belongs to the disable and agrees with it, so this "enabled false" is a
    // confirmation and not a failure.
    socket->cb.on_text(ack(false));
    EXPECT_FALSE(tile->control_failure_reported());
    EXPECT_EQ(tile->pending_requests(), 0u);
    // Nothing asked: a grant out of the blue is ignored.
    socket->cb.on_text(ack(true));
    EXPECT_FALSE(tile->control_granted());
    EXPECT_FALSE(tile->control_failure_reported());
    // A refusal out of the blue fails control.
    socket->cb.on_text(ack(false, "gone"));
    EXPECT_TRUE(tile->control_failure_reported());
}

TEST_F(PreviewControlTest, SwitchingPassthroughOffReleasesTheTouchAndGivesControlBack)
{
    auto tile = granted();
    mouse(*tile, QEvent::MouseButtonPress, {150, 170});
    ASSERT_TRUE(tile->touch_held());
    // Passthrough goes off while the button is still down, so the tile itself has to end the
    // touch.
    tile->set_passthrough(false, true);
    EXPECT_FALSE(tile->touch_held());
    // Down, up, disable, in that order. The up has to leave before control is given back,
    // otherwise the device would be left with a finger on its screen.
    ASSERT_EQ(socket->sent.size(), 3u);
    EXPECT_EQ(socket->sent[0], touch(0, 360, 1280 * 266 / 533));
    EXPECT_EQ(socket->sent[1], touch(1, 360, 1280 * 266 / 533));
    EXPECT_EQ(json(socket->sent[2]), (QJsonObject{{"type", "preview_control"}, {"enabled", false}}));
    EXPECT_FALSE(tile->in_key_mode());
    EXPECT_TRUE(tile->info_overlay()->isVisible());

    // A plan of the old generation does nothing.
    tile->set_passthrough(true, true);
    ASSERT_EQ(plan_requests.size(), 2u);
    tile->set_passthrough(false, true);
    // This plan answers a request made before passthrough was switched off again. The count of 1
    // below is the earlier disable; no enable joins it.
    answer_plan(1);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_FALSE(tile->passthrough_holds_control());
}

TEST_F(PreviewControlTest, SwitchingPassthroughOffKeepsControlForWaitingJobs)
{
    auto tile = live();
    tile->set_passthrough(true, true);
    answer_plan(0);
    queue(*tile, "job", {core::key_message(66, 0, 0)});  // waits for the grant
    EXPECT_TRUE(job_plan_requests.empty());              // the passthrough's request serves it
    tile->set_passthrough(false, true);
    // Still just the enable: the waiting job depends on the same pending request, so switching
    // passthrough off must not send a disable.
    EXPECT_EQ(requests().size(), 1u);  // the job still needs control
    socket->cb.on_text(ack(true));
    EXPECT_EQ(messages(), std::vector<std::string>{core::key_message(66, 0, 0)});
    EXPECT_EQ(completions["job"], std::vector<QString>{""});
    // The batch keeps it until the wall ends it; then nobody needs it.
    EXPECT_EQ(requests().size(), 1u);
    tile->cancel_control_jobs();
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].value("enabled"), false);
}

// ---- touch ---------------------------------------------------------------------------

TEST_F(PreviewControlTest, APressSendsATouchAtTheFillAndCropPoint)
{
    auto tile = granted();
    // 720x1280 filling 300x341 is 300x533, cropped by 96 px above and below.
    mouse(*tile, QEvent::MouseButtonPress, {150, 10});
    mouse(*tile, QEvent::MouseButtonRelease, {150, 10});
    ASSERT_EQ(socket->sent.size(), 2u);
    // The press at y 10 is 10 + 96 = 106 px down the scaled picture, and 1280 * 106 / 533 is 254
    // in integer division. Leaving out the cropped 96 px would give 1280 * 10 / 533 = 24.
    EXPECT_EQ(socket->sent[0], touch(0, 360, 1280 * 106 / 533));
    EXPECT_EQ(socket->sent[1], touch(1, 360, 1280 * 106 / 533));
    const QJsonObject down = json(socket->sent[0]);
    EXPECT_EQ(down.value("msg_type"), 2);
    EXPECT_EQ(inputs_sent, 1);  // after the down, not after the up

    // A double click is a press.
    socket->sent.clear();
    mouse(*tile, QEvent::MouseButtonDblClick, {0, 170});
    ASSERT_EQ(socket->sent.size(), 1u);
    // The left edge of the tile is column 0 of the device, since 300 px of width cover all 720
    // columns and nothing is cropped at the sides.
    EXPECT_EQ(socket->sent[0], touch(0, 0, 1280 * 266 / 533));
}

TEST_F(PreviewControlTest, PressesOnOverlaysOrOutsideThePictureSendNothing)
{
    auto tile = granted();
    core::DeviceSummary d;
    d.is_shared = true;
    tile->set_device(d);
    tile->set_passthrough_flags({true, false, true, true});  // lay the overlays out once
    tile->set_passthrough_flags({true, true, true, true});
    ASSERT_TRUE(tile->in_key_mode());
    // Each overlay is tested twice at the same point: shown, it keeps the press from the device;
    // hidden, the press goes through as a down and an up. Visibility decides, not the overlay's
    // geometry.
    for (QWidget* overlay :
         {static_cast<QWidget*>(tile->info_overlay()), static_cast<QWidget*>(tile->expiry_badge()),
          static_cast<QWidget*>(tile->share_badge())}) {
        ASSERT_FALSE(overlay->geometry().isEmpty()) << qPrintable(overlay->objectName());
        const QPoint inside = overlay->geometry().center();
        overlay->show();
        socket->sent.clear();
        mouse(*tile, QEvent::MouseButtonPress, inside);
        mouse(*tile, QEvent::MouseButtonRelease, inside);
        EXPECT_TRUE(socket->sent.empty()) << qPrintable(overlay->objectName());
        overlay->hide();  // as in key mode: the press reaches the picture
        mouse(*tile, QEvent::MouseButtonPress, inside);
        mouse(*tile, QEvent::MouseButtonRelease, inside);
        EXPECT_EQ(socket->sent.size(), 2u) << qPrintable(overlay->objectName());
    }
    socket->sent.clear();
    // One point lies left of the tile and the other on row 341, one past the last row of 340.
    // Unlike moves, presses outside are dropped and not clamped, so no touch begins.
    mouse(*tile, QEvent::MouseButtonPress, {-5, 170});
    mouse(*tile, QEvent::MouseButtonPress, {150, 341});
    EXPECT_TRUE(socket->sent.empty());
    EXPECT_FALSE(tile->touch_held());
}

TEST_F(PreviewControlTest, MovesLeaveOncePer16msWithTheNewestPointAndAreClamped)
{
    auto tile = granted();
    ManualTimer* move = timers.at(16);
    mouse(*tile, QEvent::MouseButtonPress, {150, 170});
    for (const QPoint p : {QPoint(160, 170), QPoint(170, 170), QPoint(180, 170)})
        mouse(*tile, QEvent::MouseMove, p);
    // Three moves start the timer once. Restarting it on each move would put off sending for as
    // long as the pointer keeps moving.
    EXPECT_EQ(move->starts, 1);
    EXPECT_EQ(socket->sent.size(), 1u);
    // Firing sends the newest point, 180, and the two points before it are never sent.
    ASSERT_TRUE(move->fire());
    mouse(*tile, QEvent::MouseMove, {400, -20});  // outside: clamped to the edge
    ASSERT_TRUE(move->fire());
    // With no move waiting the timer is not running, so a held but still finger sends nothing.
    EXPECT_FALSE(move->fire());  // nothing more pending
    // A release 5 ms after a move: the move goes first, then the up.
    mouse(*tile, QEvent::MouseMove, {100, 200});
    EXPECT_TRUE(move->active);
    // The release flushes the waiting move and stops the timer. A move sent after the up would
    // reach the device with no finger down.
    mouse(*tile, QEvent::MouseButtonRelease, {90, 210});
    EXPECT_FALSE(move->active);
    // The point (400, -20) is clamped to (299, 0): 720 * 299 / 300 is 717, and 1280 * 96 / 533 is
    // 230. The three moves stand for five move events, and the release carries its own point.
    const std::vector<std::string> expected{
        touch(0, 360, 1280 * 266 / 533), touch(2, 720 * 180 / 300, 1280 * 266 / 533),
        touch(2, 720 * 299 / 300, 1280 * 96 / 533), touch(2, 720 * 100 / 300, 1280 * 296 / 533),
        touch(1, 720 * 90 / 300, 1280 * 306 / 533)};
    EXPECT_EQ(socket->sent, expected);
    EXPECT_EQ(inputs_sent, 4);  // the down and three moves
}

TEST_F(PreviewControlTest, NothingIsSentWithoutAGrantOrAFrameSize)
{
    auto tile = live();
    tile->set_passthrough(true, true);
    answer_plan(0);  // asked, not granted
    // Removes the enable request, so an empty list afterwards means that no touch was sent.
    socket->sent.clear();
    mouse(*tile, QEvent::MouseButtonPress, {150, 170});
    mouse(*tile, QEvent::MouseButtonRelease, {150, 170});
    EXPECT_TRUE(socket->sent.empty());
    EXPECT_FALSE(tile->touch_held());

    // Outside the passthrough a press deselects instead.
    int deselected = 0;
    tile->set_deselect_callback([&] { ++deselected; });
    tile->set_passthrough(false, false);
    // Cleared again because switching passthrough off has just sent a disable.
    socket->sent.clear();
    mouse(*tile, QEvent::MouseButtonPress, {150, 170});
    EXPECT_EQ(deselected, 1);
    EXPECT_TRUE(socket->sent.empty());
}

// ---- keys ------------------------------------------------------------------------------

TEST_F(PreviewControlTest, TheKeyBarSendsBackHomeAndRecent)
{
    auto tile = granted();
    // The keycodes are Android's: 4 is Back, 3 is Home and 187 opens the recent apps.
    const struct {
        const char* name;
        int keycode;
    } keys[] = {{"devicePreviewBack", 4}, {"devicePreviewHome", 3}, {"devicePreviewRecent", 187}};
    for (const auto& k : keys) {
        socket->sent.clear();
        inputs_sent = 0;
        auto* button = tile->key_bar()->findChild<QPushButton*>(k.name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // A click sends the down and the up as a pair, yet it counts as one input.
        EXPECT_EQ(socket->sent, (std::vector<std::string>{core::key_message(k.keycode, 0, 0),
                                                           core::key_message(k.keycode, 1, 0)}))
            << k.name;
        EXPECT_EQ(inputs_sent, 1) << k.name;
    }
    // A refused key-down sends no key-up and fails control.
    socket->sent.clear();
    inputs_sent = 0;
    // The fake still records a text that it refuses, so the key-down appears in sent although the
    // tile was told that it failed.
    socket->send_result = false;
    QTest::mouseClick(tile->key_bar()->findChild<QPushButton*>("devicePreviewHome"), Qt::LeftButton);
    EXPECT_EQ(socket->sent, std::vector<std::string>{core::key_message(3, 0, 0)});
    EXPECT_EQ(inputs_sent, 0);
    EXPECT_TRUE(tile->control_failure_reported());
    EXPECT_FALSE(tile->in_key_mode());
}

// ---- jobs ------------------------------------------------------------------------------

TEST_F(PreviewControlTest, AnEmptyJobIsRefused)
{
    auto tile = live();
    queue(*tile, "empty", {});
    // The refusal arrives within the queue call, before any plan is asked for, and the job never
    // enters the queue.
    EXPECT_EQ(completions["empty"], std::vector<QString>{"批量操作消息为空"});
    EXPECT_EQ(tile->queued_jobs(), 0u);
    EXPECT_FALSE(tile->jobs_pending());
    EXPECT_TRUE(socket->sent.empty());
}

TEST_F(PreviewControlTest, TwoJobsShareOneAuthorizationAndArriveInOrder)
{
    auto tile = live();
    const std::vector<std::string> first{core::paste_message("第一行", true)};
    const std::vector<std::string> second{core::key_message(61, 0, 0), core::key_message(61, 1, 0),
                                          core::paste_message("second", true)};
    queue(*tile, "a", first);
    queue(*tile, "b", second);
    // The second job finds a request already under way and waits for it, so its own requester is
    // not called.
    EXPECT_EQ(job_plan_requests, std::vector<QString>{"a"});
    EXPECT_EQ(timers.at(15000)->starts, 1);  // one period for the batch
    EXPECT_TRUE(socket->sent.empty());
    answer_plan(0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].value("endpoint"), "wss://127.0.0.1:9001/rtc/secure/dev-101?ticket=c1&config=x");
    // The enable has gone out, but the jobs' texts stay back until the device has acknowledged it.
    EXPECT_TRUE(messages().empty());
    socket->cb.on_text(ack(true));
    std::vector<std::string> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(messages(), all);
    EXPECT_EQ(completions["a"], std::vector<QString>{""});
    EXPECT_EQ(completions["b"], std::vector<QString>{""});
    EXPECT_FALSE(timers.at(15000)->active);
    // The batch keeps control for its later jobs: the next one goes out at
    // once on the same grant, with a timeout of its own.
    EXPECT_EQ(requests().size(), 1u);
    // jobs_pending() stays true with nothing left in the queue, because the batch still holds
    // control. It turns false when cancel_control_jobs() ends the batch.
    EXPECT_TRUE(tile->jobs_pending());
    queue(*tile, "c", {core::paste_message("third", true)});
    EXPECT_EQ(completions["c"], std::vector<QString>{""});
    EXPECT_EQ(job_plan_requests, std::vector<QString>{"a"});
    // The timer was stopped when the first two jobs finished, so the third job starts a new 15000
    // ms period instead of inheriting what was left.
    EXPECT_EQ(timers.at(15000)->starts, 2);
    EXPECT_EQ(messages().back(), core::paste_message("third", true));
    // The wall ends the batch and, passthrough not holding it, control is given back.
    tile->cancel_control_jobs();
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].value("enabled"), false);
    EXPECT_FALSE(tile->jobs_pending());
    // Nothing is logged of the texts.
    EXPECT_EQ(log.count("第一行"), 0);
    EXPECT_EQ(log.count("second"), 0);
    // Shows that logging was captured at all, without which the two zero counts above would prove
    // nothing.
    EXPECT_TRUE(log.contains("[preview-control] event=authorization_request"));
}

TEST_F(PreviewControlTest, AFailedBatchCompletesEveryJobOnce)
{
    enum Trigger { NoRequester, NoEndpoint, Timeout, Cancel, RefusedSend, Destroyed, Disconnected };
    // A disable follows only where an enable has been sent and the channel is still there. The
    // first two cases never get as far as a request, and a disconnect tells the device nothing.
    const struct {
        const char* name;
        Trigger trigger;
        QString first, second;  // the two jobs' completions
        bool disable_follows;
    } cases[] = {
        {"no plan requester", NoRequester, "未提供预览控制授权", "未提供预览控制授权", false},
        {"plan without endpoint", NoEndpoint, "获取预览控制授权失败", "获取预览控制授权失败", false},
        {"timeout", Timeout, "等待预览或控制授权超时", "等待预览或控制授权超时", true},
        {"cancel", Cancel, "批量操作已取消", "批量操作已取消", true},
        {"refused send", RefusedSend, "预览控制通道发送失败", kControlFailed, true},
        {"destroyed while sending", Destroyed, "预览连接已关闭", kControlFailed, false},
        {"disconnected", Disconnected, "预览连接已断开", "预览连接已断开", false},
    };
    for (const auto& c : cases) {
        plan_requests.clear();
        completions.clear();
        auto tile = live();
        queue(*tile, "a", {core::key_message(66, 0, 0), core::key_message(66, 1, 0)}, c.trigger != NoRequester);
        queue(*tile, "b", {core::paste_message("x", true)}, c.trigger != NoRequester);
        // The tile's callbacks run from a copy, as a session that outlives the call would.
        const auto device_says = [&](const QString& text) {
            auto on_text = socket->cb.on_text;
            on_text(text);
        };
        switch (c.trigger) {
        // Nothing to trigger: without a requester both jobs have already failed inside queue().
        case NoRequester:
            break;
        case NoEndpoint:
            answer_plan(0, plan_for("", "dev-101"));
            break;
        case Timeout:
            // The enable is sent but never acknowledged, so the timeout strikes while the tile
            // waits for the grant.
            answer_plan(0);
            ASSERT_TRUE(timers.at(15000)->fire());
            break;
        case Cancel:
            answer_plan(0);
            tile->cancel_control_jobs();
            break;
        case RefusedSend:
            answer_plan(0);
            // Refusal begins with the first key text, which has msg_type 0, so the enable before
            // it still succeeds. Job a then reports its own failed send, while b, not yet started,
            // gets the general control failure.
            socket->on_send = [this](const std::string& text) {
                if (json(text).value("msg_type") == 0)
                    socket->send_result = false;
            };
            device_says(ack(true));
            break;
        case Destroyed:
            // The running job's refused send fails the other job, whose
            // completion destroys the tile.
            answer_plan(0);
            socket->on_send = [this](const std::string& text) {
                if (json(text).value("msg_type") == 0)
                    socket->send_result = false;
            };
            // Here b completes before a, although a was queued first. When control returns to a's
            // send loop the tile is gone, and a must still complete, exactly once, without
            // touching it.
            on_completion = [&tile](const QString& name) {
                if (name == "b")
                    tile.reset();
            };
            device_says(ack(true));
            // The hook refers to this iteration's tile and must not outlive it.
            on_completion = nullptr;
            break;
        case Disconnected:
            answer_plan(0);
            // Takes the earlier enable out of the list, so that the check below sees just what
            // disconnecting sends.
            socket->sent.clear();
            tile->disconnect_stream(false);
            EXPECT_TRUE(socket->sent.empty()) << c.name;  // nothing told at disconnect
            break;
        }
        EXPECT_EQ(completions["a"], std::vector<QString>{c.first}) << c.name;
        EXPECT_EQ(completions["b"], std::vector<QString>{c.second}) << c.name;
        if (!tile) {
            // Plans answered after the tile is gone touch nothing.
            for (auto& done : plan_requests)
                done(control_plan(), "");
            EXPECT_EQ(completions["a"].size(), 1u) << c.name;
            // The remaining checks use the tile and its timers, which were destroyed together.
            continue;
        }
        EXPECT_EQ(tile->queued_jobs(), 0u) << c.name;
        EXPECT_FALSE(timers.at(15000)->active) << c.name;
        // Looks at the last request, since a disable counts here only if no enable comes after it.
        const bool disabled = !requests().empty() && requests().back().value("enabled") == false;
        EXPECT_EQ(disabled, c.disable_follows) << c.name;
        // A plan or timer arriving late changes nothing.
        for (auto& done : plan_requests)
            done(control_plan(), "");
        // The return value is not checked, as the timer has already been stopped. What counts is
        // that neither job completes a second time.
        timers.at(15000)->fire();
        EXPECT_EQ(completions["a"].size(), 1u) << c.name;
        EXPECT_EQ(completions["b"].size(), 1u) << c.name;
    }
}

// The job passes through three stages: no stream, a connected session without a picture, and a
// first frame. The plan is requested at the last one.
TEST_F(PreviewControlTest, JobsQueuedBeforeAStreamWaitForItsFrame)
{
    DevicePreview::Environment env;
    env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets); };
    env.timers = [this](int ms, bool repeating, QObject*, std::function<void()> fire) {
        auto timer = std::make_unique<ManualTimer>(ms, repeating, std::move(fire));
        timers[ms] = timer.get();
        return timer;
    };
    DevicePreview tile([] {}, nullptr, nullptr, nullptr, env);
    queue(tile, "a", {core::key_message(66, 0, 0)});
    EXPECT_TRUE(job_plan_requests.empty());  // no stream yet
    tile.prepare_candidate_plans("");         // a fresh start keeps the job
    tile.apply_plan(control_plan(), "");
    auto* s = static_cast<FakeStreamSocket*>(tile.candidates()[0]->socket.data());
    s->cb.on_ready();
    EXPECT_TRUE(job_plan_requests.empty());  // no picture yet
    tile.handle_candidate_result(tile.candidates()[0], picture());
    EXPECT_EQ(job_plan_requests.size(), 1u);
    // A replaced stream drops it.
    tile.prepare_candidate_plans("");
    EXPECT_EQ(completions["a"], std::vector<QString>{"预览连接已断开"});
}

// ---- byte replies ------------------------------------------------------------------------

TEST_F(PreviewControlTest, ByteRepliesSetTheClipboardLogAcksOrFailTheStream)
{
    // The explicit length is needed because the marker starts with zero bytes.
    const QByteArray marker("\x00\x00\x00\x02", 4);
    const QByteArray sequence = QByteArray::fromHex("0102030405060708");
    // After the marker comes one type byte: 0 is followed by UTF-8 clipboard text, 1 by a sequence
    // of exactly 8 bytes. The error's byte count covers the whole reply, so a 7-byte sequence
    // gives 4 + 1 + 7 = 12. Without a type byte the type is reported as -1. Bytes with another
    // marker are ignored and the stream goes on.
    const struct {
        const char* name;
        QByteArray bytes;
        QString failure;  // empty: the stream goes on
    } cases[] = {
        {"clipboard", marker + '\x00' + QStringLiteral("héllo 你好").toUtf8(), ""},
        {"ack", marker + '\x01' + sequence, ""},
        {"not a reply", QByteArray::fromHex("00000003010203"), ""},
        {"short ack", marker + '\x01' + sequence.left(7), "控制响应协议错误：type=1 bytes=12"},
        {"long ack", marker + '\x01' + sequence + '\x09', "控制响应协议错误：type=1 bytes=14"},
        {"no type", marker, "控制响应协议错误：type=-1 bytes=4"},
        {"unknown type", marker + '\x07' + "zz", "控制响应协议错误：type=7 bytes=7"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText("local");
        stream_failures = 0;
        auto tile = live();
        // Cleared after the tile is set up, so the message found below comes from this reply.
        log.clear();
        socket->cb.on_binary(c.bytes);
        EXPECT_EQ(stream_failures, c.failure.isEmpty() ? 0 : 1) << c.name;
        // A malformed reply ends the whole stream and not just control, and the state callback
        // reports it once.
        EXPECT_EQ(tile->has_stream(), c.failure.isEmpty()) << c.name;
        if (!c.failure.isEmpty()) {
            EXPECT_TRUE(log.contains("message= " + c.failure)) << c.name << qPrintable(log.lines().join('\n'));
        }
    }
}

TEST_F(PreviewControlTest, ClipboardRepliesAndAcksReachTheSystem)
{
    auto tile = live();
    const QByteArray marker("\x00\x00\x00\x02", 4);
    socket->cb.on_binary(marker + '\x00' + QStringLiteral("héllo 你好").toUtf8());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("héllo 你好"));
    socket->cb.on_binary(marker + '\x01' + QByteArray::fromHex("0102030405060708"));
    EXPECT_TRUE(log.contains("[preview-control] event=clipboard_ack preview="));
    // The eight bytes are read with the highest first: 0x0102030405060708 is 72623859790382856 in
    // decimal.
    EXPECT_TRUE(log.contains("sequence= 72623859790382856"));
}

}  // namespace
}  // namespace orvane::ui
