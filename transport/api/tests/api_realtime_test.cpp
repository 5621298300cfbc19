#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/message_capture.h"
#include "transport/api/tests/test_warm_pool.h"

#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::MessageCapture;
using orvane::test::RecordingWarmPool;
using orvane::test::StandIn;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// A second account with its own token, needed because tickets of different accounts cannot share a
// batch.
const core::UserSession kOther{"43", "Other", "tok-2"};

core::DeviceSummary device(const std::string& rent_id)
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.phone_identify = "dev-" + rent_id;
    d.phone_id = "50" + rent_id;
    return d;
}

// Keeps the answers in arrival order, so an index means "the nth answer", not "the nth request",
// unless the test knows that both orders agree. The callback points at this object, which
// therefore has to outlive any pending ticket.
struct Plans {
    int calls = 0;
    std::vector<std::pair<std::optional<core::RealtimePlan>, std::string>> answers;
    RealApiClient::PlanCallback callback()
    {
        return [this](std::optional<core::RealtimePlan> plan, std::string error) {
            ++calls;
            answers.emplace_back(std::move(plan), std::move(error));
        };
    }
};

class RealtimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}, {"tok-2", "43"}}}});
        RealApiClient::set_warm_pool_factory([](RealApiClient* owner) { return new RecordingWarmPool(owner); });
    }
    void TearDown() override { RealApiClient::set_warm_pool_factory({}); }

    // Enables the pool and returns it as the recording type. The cast relies on the factory set in
    // SetUp, so a test that clears the factory cannot use this helper.
    static RecordingWarmPool* pool_of(RealApiClient& client)
    {
        client.enable_warm_pool();
        return static_cast<RecordingWarmPool*>(client.warm_pool());
    }

    QJsonArray batches() { return standin().requests("/api/app/rent/streamBatch"); }
    // A body that is not JSON or has no sessions gives an empty array, so a malformed request
    // shows up as a wrong size in the caller's check instead of a crash.
    static QJsonArray sessions_of(const QJsonValue& request)
    {
        return QJsonDocument::fromJson(StandIn::body(request.toObject())).object().value("sessions").toArray();
    }
};

TEST_F(RealtimeTest, SingleTicketsWithoutAPool)
{
    // Clearing the factory before the client is built leaves it without a pool, which selects the
    // route for single tickets.
    RealApiClient::set_warm_pool_factory({});
    RealApiClient client;
    MessageCapture log;
    Plans plans;
    client.request_stream_plan(kSession, device("12"), 0, "", plans.callback());
    client.request_stream_plan(kSession, device("13"), 1, "10.0.0.1:7000", plans.callback());
    // A rent id that is not a number is still sent, as rent_id 0. The expected bodies also show
    // that an empty route is left out and that sync alone adds a video profile.
    client.request_stream_plan(kSession, device("x"), 2, "", plans.callback());
    ASSERT_TRUE(wait_until([&] { return plans.calls == 3; }));
    const QJsonArray requests = standin().requests("/api/app/rent/stream");
    ASSERT_EQ(requests.size(), 3);
    QStringList bodies;
    for (const QJsonValue& r : requests) {
        EXPECT_EQ(r.toObject().value("scheme").toString(), "https");
        EXPECT_EQ(StandIn::header(r.toObject(), "Authorization"), "Bearer tok-1");
        EXPECT_EQ(StandIn::header(r.toObject(), "Content-Type"), "application/json");
        bodies << QString::fromUtf8(StandIn::body(r.toObject()));
    }
    // Three independent requests may reach the server in any order. Sorting the compact texts puts
    // "control" before "preview" before "sync", because the channel is the first key.
    bodies.sort();
    EXPECT_EQ(bodies, (QStringList{R"({"channel":"control","rent_id":13,"route_address":"10.0.0.1:7000"})",
                                   R"({"channel":"preview","rent_id":12})",
                                   R"({"channel":"sync","rent_id":0,"video_profile":"high"})"}));
    for (const auto& [plan, error] : plans.answers) {
        ASSERT_TRUE(plan) << error;
        EXPECT_TRUE(plan->stream_endpoint.find("/rtc/full/secure/") != std::string::npos);
    }
    // The expected log text stops where the query would begin. Together with the loop below it
    // requires the endpoint to be logged up to its path, while the ticket stays out of the log.
    const QString prefix = "[api] stream plan endpoint= wss://127.0.0.1:" + QString::number(standin().https_port()) + "/rtc/full/secure/dev-12";
    EXPECT_TRUE(log.contains(prefix)) << log.lines.join("\n").toStdString();
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains("ticket=")) << line.toStdString();
}

TEST_F(RealtimeTest, TicketsOfOneTurnLeaveInOneBatch)
{
    RealApiClient client;
    pool_of(client);
    Plans plans;
    // The 300 tickets are queued without the event loop running in between. A batch holds at most
    // 256 sessions, so they leave as 256 and 44.
    for (int i = 0; i < 300; ++i)
        client.request_stream_ticket(kSession, device(std::to_string(100 + i)), 0, "", plans.callback(), nullptr);
    // No answer may come from inside the request call; the queue is sent once control returns to
    // the event loop.
    EXPECT_EQ(plans.calls, 0);
    ASSERT_TRUE(wait_until([&] { return plans.calls == 300; }, 30000));
    const QJsonArray sent = batches();
    ASSERT_EQ(sent.size(), 2);
    // Both batches are under way together and may be recorded in either order, hence the sort
    // before the comparison.
    QList<int> sizes{sessions_of(sent.at(0)).size(), sessions_of(sent.at(1)).size()};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{44, 256}));
    for (const auto& [plan, error] : plans.answers)
        EXPECT_TRUE(plan) << error;

    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}, {"tok-2", "43"}}}});
    // The accounts alternate, so each ticket differs from its neighbour and four batches of one
    // leave. Two batches of two would mean that the queue had been regrouped by account, which
    // changes the order of the tickets.
    Plans alternating;
    for (int i = 0; i < 4; ++i)
        client.request_stream_ticket(i % 2 ? kOther : kSession, device(std::to_string(i + 1)), 1, "", alternating.callback(), nullptr);
    ASSERT_TRUE(wait_until([&] { return alternating.calls == 4; }));
    const QJsonArray one_each = batches();
    ASSERT_EQ(one_each.size(), 4);
    for (const QJsonValue& b : one_each)
        EXPECT_EQ(sessions_of(b).size(), 1);
}

TEST_F(RealtimeTest, HoldKeepsPreviewsBack)
{
    RealApiClient client;
    pool_of(client);
    // The hold applies to previews. Tickets 2 (control) and 4 (sync) overtake the waiting tickets
    // 1 and 3, and leave together in their original order.
    client.set_stream_batch_hold(true);
    Plans plans;
    client.request_stream_ticket(kSession, device("1"), 0, "", plans.callback(), nullptr);
    client.request_stream_ticket(kSession, device("2"), 1, "", plans.callback(), nullptr);
    client.request_stream_ticket(kSession, device("3"), 0, "", plans.callback(), nullptr);
    client.request_stream_ticket(kSession, device("4"), 2, "", plans.callback(), nullptr);
    ASSERT_TRUE(wait_until([&] { return plans.calls == 2; }));
    // Two answers are already in; the spin gives the held previews a chance to leak out before the
    // count is checked again.
    spin_for(300);
    EXPECT_EQ(plans.calls, 2);
    QJsonArray sent = batches();
    ASSERT_EQ(sent.size(), 1);
    QJsonArray sessions = sessions_of(sent.at(0));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.at(0).toObject().value("channel").toString(), "control");
    EXPECT_EQ(sessions.at(1).toObject().value("channel").toString(), "sync");
    // Lifting the hold has to send the queue by itself, as no further request follows to trigger
    // it. Devices 1 and 3 then share one batch in the order they were asked for.
    client.set_stream_batch_hold(false);
    ASSERT_TRUE(wait_until([&] { return plans.calls == 4; }));
    sent = batches();
    ASSERT_EQ(sent.size(), 2);
    sessions = sessions_of(sent.at(1));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.at(0).toObject().value("rent_id").toInt(), 1);
    EXPECT_EQ(sessions.at(1).toObject().value("rent_id").toInt(), 3);
}

// Covers what one batch reply can do to its requests: fail them all, fail one of them, or be cut
// off while its answers are still being handed out.
TEST_F(RealtimeTest, BatchReplyShapes)
{
    RealApiClient client;
    pool_of(client);
    // One element short: every live request fails with the mismatch text.
    standin().script_json("POST", "/api/app/rent/streamBatch", QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{}}}});
    // Two requests meet a reply with one element. As elements are paired with requests by
    // position, it is not clear which request the element belongs to, so neither gets a plan.
    Plans plans;
    client.request_stream_ticket(kSession, device("1"), 0, "", plans.callback(), nullptr);
    client.request_stream_ticket(kSession, device("2"), 0, "", plans.callback(), nullptr);
    ASSERT_TRUE(wait_until([&] { return plans.calls == 2; }));
    for (const auto& [plan, error] : plans.answers) {
        EXPECT_FALSE(plan);
        EXPECT_EQ(error, "RTC 批量取票响应条目数量或格式不匹配");
    }

    // An element with its own code 500 fails only its request.
    const QJsonObject good = QJsonObject{{"code", 200}, {"data", QJsonObject{
        {"session_id", "s"}, {"device_id", "dev-1"}, {"node_id", "n"},
        {"stream_endpoint", QString("wss://127.0.0.1:%1/ws/secure/dev-1?t=1").arg(standin().https_port())},
        {"video_codec", "h264"}, {"picture", QJsonObject{{"profile_id", "p"}, {"max_size", 720}, {"video_bitrate", 1},
                                                         {"audio_bitrate", 1}, {"max_fps", 30}}}}}};
    standin().script_json("POST", "/api/app/rent/streamBatch",
                          QJsonObject{{"code", 200}, {"data", QJsonArray{good, QJsonObject{{"code", 500}, {"msg", "node down"}}}}});
    Plans mixed;
    client.request_stream_ticket(kSession, device("1"), 1, "", mixed.callback(), nullptr);
    client.request_stream_ticket(kSession, device("2"), 1, "", mixed.callback(), nullptr);
    ASSERT_TRUE(wait_until([&] { return mixed.calls == 2; }));
    ASSERT_TRUE(mixed.answers[0].first);
    // The scripted element names no channel, so the 1 found here was taken from the request and
    // not from the reply.
    EXPECT_EQ(mixed.answers[0].first->channel, 1);
    EXPECT_FALSE(mixed.answers[1].first);
    EXPECT_EQ(mixed.answers[1].second, "node down");

    // cancel_all_realtime inside one callback stops delivery to the rest.
    standin().unscript("POST", "/api/app/rent/streamBatch");
    int delivered = 0;
    // All three tickets travel in one batch, so their callbacks would run one after another from
    // the same reply. The first cancels everything, and the delivery loop has to notice that
    // before each further callback.
    for (int i = 0; i < 3; ++i)
        client.request_stream_ticket(kSession, device(std::to_string(i + 1)), 1, "",
                                     [&](std::optional<core::RealtimePlan>, std::string) {
                                         ++delivered;
                                         client.cancel_all_realtime();
                                     },
                                     nullptr);
    ASSERT_TRUE(wait_until([&] { return delivered > 0; }));
    spin_for(300);
    EXPECT_EQ(delivered, 1);
}

// Withdraws a ticket while its batch is on the way. Once no live request is left, the batch is
// aborted, and this must look neither like an answer nor like an error worth recording in the
// journal.
TEST_F(RealtimeTest, CancellingTheOnlyTicketAbortsTheBatchQuietly)
{
    QTemporaryDir journal;
    ASSERT_TRUE(platform::open_diagnostic_journal(journal.filePath("run"), "run-rt"));
    // The reply is late and would be a failure. If the batch were left running, its code 500 would
    // reach the callback or the journal within the time the test waits.
    standin().script("POST", "/api/app/rent/streamBatch", QJsonObject{{"delay", 2.0}, {"json", QJsonObject{{"code", 500}}}});
    RealApiClient client;
    pool_of(client);
    Plans plans;
    auto flag = std::make_shared<bool>(false);
    client.request_stream_ticket(kSession, device("1"), 1, "", plans.callback(), flag);
    // Waits until the server has the batch, so the cancellation below hits a request in flight and
    // not one that is still queued.
    ASSERT_TRUE(wait_until([&] { return batches().size() == 1; }));
    // The ticket is found by the identity of its shared flag: two flags with equal values would
    // still be different tickets.
    client.cancel_stream_requests_where([&](const RealApiClient::StreamTicketRequest& r) { return r.cancelled == flag; });
    // 2500 ms is longer than the scripted 2 s delay, so a reply that was not aborted would have
    // arrived by the time of the checks.
    spin_for(2500);
    EXPECT_EQ(plans.calls, 0);
    EXPECT_TRUE(test::journal_events(journal.filePath("run")).isEmpty());
}

TEST_F(RealtimeTest, BatchTimeoutReachesEveryLiveRequest)
{
    standin().script("POST", "/api/app/rent/streamBatch", QJsonObject{{"stall", true}});
    RealApiClient client;
    pool_of(client);
    Plans plans;
    client.request_stream_ticket(kSession, device("1"), 0, "", plans.callback(), nullptr);
    client.request_stream_ticket(kSession, device("2"), 0, "", plans.callback(), nullptr);
    ASSERT_TRUE(wait_until([&] { return plans.calls == 2; }, 60000));
    for (const auto& [plan, error] : plans.answers) {
        EXPECT_FALSE(plan);
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(RealtimeTest, GuardedRequests)
{
    RealApiClient client;
    auto* pool = pool_of(client);
    Plans plans;
    // With realtime switched off a request is refused inside the call, so the answer can be read
    // without spinning the loop.
    client.set_realtime_active(false);
    client.request_stream_plan(kSession, device("1"), 0, "", plans.callback());
    ASSERT_EQ(plans.calls, 1);
    EXPECT_EQ(plans.answers[0].second, "账号画面尚未切回本端");
    client.set_realtime_active(true);

    // A pooled control plan answers at once.
    core::RealtimePlan pooled;
    pooled.channel = 1;
    pooled.session_id = "pooled";
    // Puts a control plan into the pool under device "5" and route "r". The request below asks for
    // the same device, route and channel, so it is answered from the pool before the call returns.
    pool->prepare(pooled, "5", "r", {}, {});
    client.request_stream_plan(kSession, device("5"), 1, "r", plans.callback());
    ASSERT_EQ(plans.calls, 2);
    ASSERT_TRUE(plans.answers[1].first);
    EXPECT_EQ(plans.answers[1].first->session_id, "pooled");

    // The device leaves the wall while its ticket is in flight.
    client.retain_devices(kSession, {device("7"), device("8")});
    client.request_stream_plan(kSession, device("7"), 2, "", plans.callback());
    // One pass of the event loop lets the queued ticket leave. Removing the device then hits a
    // request in flight, whose caller still gets an answer: an error instead of a plan.
    spin_for(0);
    client.retain_devices(kSession, {device("8")});
    ASSERT_TRUE(wait_until([&] { return plans.calls == 3; }));
    EXPECT_FALSE(plans.answers[2].first);
    EXPECT_EQ(plans.answers[2].second, "设备已移除");
}

// A preview plan is handed to the pool, and the client then fetches a control ticket for the same
// device in advance, so that a later control request can be answered at once. The test checks that
// this extra ticket is not fetched twice and that sync plans stay out of the pool.
TEST_F(RealtimeTest, PreviewPlansPrepareOneControlTicket)
{
    RealApiClient client;
    auto* pool = pool_of(client);
    standin().script("POST", "/api/app/rent/streamBatch", QJsonArray{});
    Plans plans;
    client.request_stream_plan(kSession, device("9"), 0, "r1", plans.callback());
    ASSERT_TRUE(wait_until([&] { return plans.calls == 1; }));
    ASSERT_TRUE(plans.answers[0].first) << plans.answers[0].second;
    ASSERT_EQ(pool->prepared.size(), 1u);
    EXPECT_EQ(pool->prepared[0].plan.channel, 0);
    EXPECT_EQ(pool->prepared[0].rent_id, "9");
    EXPECT_EQ(pool->prepared[0].route_address, "r1");
    // A second preview plan while the control ticket is in flight.
    client.request_stream_plan(kSession, device("9"), 0, "r1", plans.callback());
    // Three entries are expected in the pool: the two preview plans and the one control plan. The
    // wait covers all of them, as the control ticket is answered on its own, later than the
    // preview that caused it.
    ASSERT_TRUE(wait_until([&] { return plans.calls == 2 && pool->prepared.size() >= 3; }));
    spin_for(300);
    // Counts control sessions over all batches, because the extra ticket may travel alone or next
    // to a preview.
    int control_tickets = 0;
    for (const QJsonValue& b : batches())
        for (const QJsonValue& s : sessions_of(b))
            if (s.toObject().value("channel").toString() == "control")
                ++control_tickets;
    EXPECT_EQ(control_tickets, 1);
    int control_prepared = 0;
    for (const auto& p : pool->prepared)
        control_prepared += p.plan.channel == 1;
    EXPECT_EQ(control_prepared, 1);
    EXPECT_GE(pool->marked.size(), 2u);

    // Sync plans never reach the pool.
    const size_t before = pool->prepared.size();
    client.request_stream_plan(kSession, device("9"), 2, "r1", plans.callback());
    ASSERT_TRUE(wait_until([&] { return plans.calls == 3; }));
    spin_for(200);
    EXPECT_EQ(pool->prepared.size(), before);

    // The canceller does nothing once the client is gone.
    RealApiClient::set_warm_pool_factory([](RealApiClient* owner) { return new RecordingWarmPool(owner); });
    RtcWarmPoolInterface::TicketCanceller canceller;
    {
        // The inner scope destroys the client, while a copy of the canceller taken from its pool
        // lives on, as it could in code that still holds a prepared ticket.
        RealApiClient gone;
        auto* gone_pool = pool_of(gone);
        Plans p;
        gone.request_stream_plan(kSession, device("3"), 0, "", p.callback());
        ASSERT_TRUE(wait_until([&] { return p.calls == 1 && !gone_pool->prepared.empty(); }));
        canceller = gone_pool->prepared[0].canceller;
    }
    auto flag = std::make_shared<bool>(false);
    canceller(flag);
    // The flag is set even without a client: the canceller marks the ticket it is given and must
    // not touch the destroyed object to do so.
    EXPECT_TRUE(*flag);
}

TEST_F(RealtimeTest, TakeoverStopsEverything)
{
    // The takeover is reported in three ways: 425 as the code of the whole reply (0), 425 in one
    // element of it (1), and a report from the pool itself (2). Each turn uses a new client,
    // because a takeover leaves the old one with realtime switched off.
    for (int variant = 0; variant < 3; ++variant) {
        RealApiClient client;
        auto* pool = pool_of(client);
        int handler_calls = 0;
        client.set_screen_takeover_handler([&] { ++handler_calls; });
        Plans plans;
        if (variant == 0)
            standin().script_json("POST", "/api/app/rent/streamBatch", QJsonObject{{"code", 425}});
        else
            standin().script_json("POST", "/api/app/rent/streamBatch",
                                  QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{{"code", 200}}, QJsonObject{{"code", 425}}}}});
        // In variants 0 and 1 two tickets are waiting, yet the handler has to run once and neither
        // callback at all. In variant 1 this includes the first ticket, whose own element has code
        // 200.
        if (variant < 2) {
            client.request_stream_ticket(kSession, device("1"), 1, "", plans.callback(), nullptr);
            client.request_stream_ticket(kSession, device("2"), 1, "", plans.callback(), nullptr);
            ASSERT_TRUE(wait_until([&] { return handler_calls == 1; }));
        } else {
            // The pool reports the takeover with no ticket under way, so the scripted reply plays
            // no part in this variant.
            pool->take_over();
        }
        spin_for(200);
        EXPECT_EQ(handler_calls, 1) << variant;
        EXPECT_EQ(plans.calls, 0) << variant;
        EXPECT_FALSE(client.realtime_active()) << variant;
        EXPECT_EQ(pool->clears, 1) << variant;
    }
    // Without a pool, a single ticket answered with 425 at the top level.
    RealApiClient::set_warm_pool_factory({});
    // Without a pool the ticket goes to the single route, where the same code has to lead to the
    // handler and again leave the callback uncalled.
    standin().script_json("POST", "/api/app/rent/stream", QJsonObject{{"code", 425}});
    RealApiClient client;
    int handler_calls = 0;
    client.set_screen_takeover_handler([&] { ++handler_calls; });
    Plans plans;
    client.request_stream_plan(kSession, device("1"), 0, "", plans.callback());
    ASSERT_TRUE(wait_until([&] { return handler_calls == 1; }));
    spin_for(200);
    EXPECT_EQ(plans.calls, 0);
}

TEST_F(RealtimeTest, CancelStreamRequestsKeepsControlAndSync)
{
    RealApiClient client;
    auto* pool = pool_of(client);
    // The hold keeps both previews in the queue, so the cancellation is tested on tickets that
    // have not been sent yet.
    client.set_stream_batch_hold(true);
    Plans previews, others;
    client.request_stream_ticket(kSession, device("4"), 0, "", previews.callback(), nullptr);
    client.request_stream_ticket(kSession, device("5"), 0, "", others.callback(), nullptr);
    client.cancel_stream_requests("4");
    EXPECT_EQ(pool->stopped_previews, std::vector<std::string>{"4"});
    // These two are requested after the cancellation of device "4" and must still be served:
    // cancelling its previews leaves no mark on the device. With the preview of device "5" they
    // make the three expected answers.
    client.request_stream_ticket(kSession, device("4"), 1, "", others.callback(), nullptr);
    client.request_stream_ticket(kSession, device("4"), 2, "", others.callback(), nullptr);
    client.set_stream_batch_hold(false);
    ASSERT_TRUE(wait_until([&] { return others.calls == 3; }));
    spin_for(200);
    EXPECT_EQ(previews.calls, 0);
}

}  // namespace
