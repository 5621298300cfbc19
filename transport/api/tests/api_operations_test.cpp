#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/message_capture.h"
#include "transport/api/tests/test_warm_pool.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>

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

// The initialiser registers the environment before the tests run. standin() dereferences a pointer
// that the environment's SetUp fills and its TearDown clears, so it must not be used in another
// global's initialiser.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};

// The three identifiers differ for one device, so a request body shows which of them the client
// picked: rent id "12" gives "dev-12", "5012" and "12".
core::DeviceSummary device(const std::string& rent_id = "12")
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.phone_identify = "dev-" + rent_id;
    d.phone_id = "50" + rent_id;
    return d;
}

// Holds the last outcome and a call count, so a test can tell no answer from one answer or a
// repeated one. The callback captures this object's address: it has to stay in place until no call
// can come any more.
struct Result {
    int calls = 0;
    bool ok = false;
    std::string message;
    RealApiClient::ResultCallback callback()
    {
        return [this](bool o, std::string m) {
            ++calls;
            ok = o;
            message = std::move(m);
        };
    }
};

// Builds a node's answer in the accepted envelope. The operation id has to be the one the client
// sent, and the default completion time of 0 means that even a "succeeded" state does not count as
// finished.
QJsonObject node_reply(const QString& state, const QString& operation_id, const QString& kind, qint64 completed_at = 0)
{
    return QJsonObject{{"code", 200},
                       {"data", QJsonObject{{"state", state}, {"operation_id", operation_id}, {"kind", kind},
                                            {"completed_at", completed_at}}}};
}

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        // The factory is static state of the class, so it has to be set before a test enables a
        // pool and cleared in TearDown, or it would carry over into later tests.
        RealApiClient::set_warm_pool_factory([](RealApiClient* owner) { return new RecordingWarmPool(owner); });
    }
    void TearDown() override { RealApiClient::set_warm_pool_factory({}); }

    QJsonArray node_requests(const QString& path = "/api/device-operation") { return standin().requests(path); }
};

// Walks through the order in which a device identifier is chosen: the identify string, then the
// phone id, then the rent id. After that it checks the text for a reply without a message and the
// refusal when no identifier is left.
TEST_F(OperationsTest, OtherCommandsGoToTheShell)
{
    RealApiClient client;
    struct Case {
        core::DeviceSummary device;
        std::string command;
        QString id;
    };
    core::DeviceSummary by_phone_id = device("12");
    by_phone_id.phone_identify.clear();
    core::DeviceSummary by_rent_id = by_phone_id;
    by_rent_id.phone_id.clear();
    // "Reboot" and "setprop wipedata 2" differ from the tracked commands "reboot" and "setprop
    // wipedata 1" by one letter's case and one digit. They still go to the shell, so the match
    // that selects a tracked operation has to stay exact.
    const Case cases[] = {
        {device("12"), "Reboot", "dev-12"},
        {by_phone_id, "setprop wipedata 2", "5012"},
        {by_rent_id, "input keyevent 3", "12"},
    };
    for (const Case& c : cases) {
        Result result;
        client.run_device_command(kSession, c.device, c.command, result.callback());
        ASSERT_TRUE(wait_until([&] { return result.calls == 1; }));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.message, "命令已下发");
        // Requests pile up over the loop, so the last one belongs to the current case; this holds
        // because each turn waits for its callback before the next command is sent.
        const QJsonObject request = standin().requests("/api/cmd/shell").last().toObject();
        EXPECT_EQ(QJsonDocument::fromJson(StandIn::body(request)).object(),
                  (QJsonObject{{"deviceList", QJsonArray{c.id}}, {"cmd", QString::fromStdString(c.command)}}));
        EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
    }
    standin().script_json("POST", "/api/cmd/shell", QJsonObject{{"code", 200}});
    Result plain;
    client.run_device_command(kSession, device(), "ls", plain.callback());
    ASSERT_TRUE(wait_until([&] { return plain.calls == 1; }));
    EXPECT_EQ(plain.message, "操作已提交");

    core::DeviceSummary nothing;
    Result refused;
    // The count is taken before the refused call. The refusal arrives before the call returns, and
    // the later spin gives a request sent by mistake time to show up in the second count.
    const int before = standin().count("/api/cmd/shell");
    client.run_device_command(kSession, nothing, "ls", refused.callback());
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.message, "设备标识无效");
    spin_for(100);
    EXPECT_EQ(standin().count("/api/cmd/shell"), before);
}

// Follows one reboot from start to end: a queued preview ticket is dropped, a second command is
// refused, the start is confirmed, one poll finds the node still running and the next one ends the
// record. The checks in between depend on this order, because they read the client's state at each
// stage.
TEST_F(OperationsTest, RebootRunsToAConfirmedEnd)
{
    standin().set_data(QJsonObject{{"polls_to_succeed", 2}});
    RealApiClient client;
    client.enable_warm_pool();
    // The cast holds because SetUp's factory creates this very type; with another factory it would
    // be undefined behaviour.
    auto* pool = static_cast<RecordingWarmPool*>(client.warm_pool());
    std::vector<std::pair<QString, QString>> changes;
    // Collects the status changes in order. Two are expected for the whole run: the running text
    // after the start and an empty string once the record is gone.
    QObject::connect(&client, &RealApiClient::device_operation_changed,
                     [&](QString rent, QString status) { changes.emplace_back(rent, status); });
    MessageCapture log;

    // A preview ticket of the device waits in the held queue; the confirmed
    // start cancels it.
    client.set_stream_batch_hold(true);
    int preview_answers = 0;
    client.request_stream_plan(kSession, device(), 0, "", [&](auto, auto) { ++preview_answers; });

    Result result;
    Result second;
    client.run_device_command(kSession, device(), "reboot", result.callback());
    // Sent before the first command has had an answer. It is refused at once, so the device has to
    // be marked busy when the command is accepted, not when the node replies.
    client.run_device_command(kSession, device(), "reboot", second.callback());
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.message, "设备操作尚未确认完成");
    ASSERT_TRUE(wait_until([&] { return result.calls == 1; }));
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "");

    const QJsonObject authorization = standin().requests("/api/app/rent/operation-authorization").at(0).toObject();
    EXPECT_EQ(authorization.value("scheme").toString(), "https");
    EXPECT_EQ(StandIn::body(authorization), QByteArray(R"({"rent_id":12,"route_address":""})"));
    // The start request to the node carries no account token. What it carries is the endpoint from
    // the authorization, with its ticket in the query, and an operation id of 32 lower-case hex
    // digits.
    const QJsonObject start = node_requests().at(0).toObject();
    EXPECT_EQ(start.value("scheme").toString(), "https");
    EXPECT_FALSE(StandIn::header_names(start).contains("Authorization"));
    const QJsonObject body = QJsonDocument::fromJson(StandIn::body(start)).object();
    EXPECT_EQ(body.value("kind").toString(), "reboot");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(body.value("operation_id").toString()).hasMatch());
    EXPECT_TRUE(QRegularExpression(QString("^wss://127\\.0\\.0\\.1:%1/rtc/secure/dev-12\\?ticket=[0-9a-f]+&channel=control$")
                                       .arg(standin().https_port()))
                    .match(body.value("endpoint").toString())
                    .hasMatch())
        << body.value("endpoint").toString().toStdString();

    EXPECT_EQ(client.device_operation_status("12"), "重启中");
    EXPECT_TRUE(client.device_operation_started_at("12").isValid());
    EXPECT_EQ(client.device_generation("12"), 1u);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(QString("12"), QString("重启中")));
    // One entry, although two commands were given: the refused one must not release the device's
    // pooled connections again.
    EXPECT_EQ(pool->released_rents, std::vector<std::string>{"12"});
    EXPECT_TRUE(client.device_operation_polling());
    EXPECT_TRUE(log.contains(R"([device-operation] state rent= "12" kind= "reboot" state= "running")"))
        << log.lines.join("\n").toStdString();

    // Tickets are refused while it runs.
    std::string refused;
    // The answer is read right after the call, so the refusal must not pass through the ticket
    // queue, where it would have to wait for the event loop.
    client.request_stream_plan(kSession, device(), 1, "", [&](auto, std::string e) { refused = e; });
    EXPECT_EQ(refused, "设备操作尚未确认完成");
    // Lifting the hold would send the preview ticket if it were still queued. The zero count of
    // preview answers at the end shows that the start had removed it.
    client.set_stream_batch_hold(false);

    // First poll: still running; the second: succeeded.
    client.poll_device_operations();
    ASSERT_TRUE(wait_until([&] { return node_requests("/api/device-operation/status").size() == 1; }));
    spin_for(300);
    EXPECT_EQ(client.device_operation_status("12"), "重启中");
    const QJsonObject status_body = QJsonDocument::fromJson(StandIn::body(node_requests("/api/device-operation/status").at(0).toObject())).object();
    EXPECT_FALSE(status_body.contains("kind"));
    EXPECT_EQ(status_body.value("operation_id"), body.value("operation_id"));
    // Each step asks for its own authorization: one for the start and one for this poll. The
    // second names the node's host and port as its route, where the first sent an empty string.
    EXPECT_EQ(standin().count("/api/app/rent/operation-authorization"), 2);
    const QJsonObject reauthorized = standin().requests("/api/app/rent/operation-authorization").at(1).toObject();
    EXPECT_EQ(QJsonDocument::fromJson(StandIn::body(reauthorized)).object().value("route_address").toString(),
              QString("127.0.0.1:%1").arg(standin().https_port()));

    // The timer's own tick drives the second poll.
    ASSERT_TRUE(wait_until([&] { return changes.size() == 2; }, 20000));
    EXPECT_EQ(changes[1], std::make_pair(QString("12"), QString()));
    EXPECT_EQ(client.device_operation_status("12"), "");
    EXPECT_FALSE(client.device_operation_started_at("12").isValid());
    // With the record gone, this call finds nothing to ask about and stops the timer; polling is
    // not switched off at the moment the operation ends.
    client.poll_device_operations();
    EXPECT_FALSE(client.device_operation_polling()) << "stops at the first tick with no record";
    EXPECT_EQ(preview_answers, 0);
}

// Sends the same "succeeded" state twice, first with completion time 0 and then with a real one.
// The record has to survive the first and go with the second, so the state word alone is not proof
// of completion.
TEST_F(OperationsTest, CompletedAtZeroStaysUnconfirmed)
{
    RealApiClient client;
    Result result;
    client.run_device_command(kSession, device(), "setprop wipedata 1", result.callback());
    ASSERT_TRUE(wait_until([&] { return result.calls == 1; }));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(client.device_operation_status("12"), "恢复出厂中");
    // The client makes up a new operation id for each run, so the scripted replies have to take it
    // from the recorded start request; with any other id they would not match the record.
    const QString op = QJsonDocument::fromJson(StandIn::body(node_requests().at(0).toObject())).object().value("operation_id").toString();
    standin().script_json("POST", "/api/device-operation/status", node_reply("succeeded", op, "restore", 0));
    client.poll_device_operations();
    ASSERT_TRUE(wait_until([&] { return node_requests("/api/device-operation/status").size() == 1; }));
    spin_for(300);
    EXPECT_EQ(client.device_operation_status("12"), "恢复出厂中");
    standin().script_json("POST", "/api/device-operation/status", node_reply("succeeded", op, "restore", 1700000000000));
    client.poll_device_operations();
    ASSERT_TRUE(wait_until([&] { return client.device_operation_status("12").isEmpty(); }));
}

TEST_F(OperationsTest, FirstStepFailures)
{
    RealApiClient client;
    // Runs one reboot whose first step fails in the scripted way and returns the callback's text.
    // The script runs after the reset, which would otherwise undo it. One client serves all cases,
    // so each failure must clear the record, or the next reboot would be refused as already
    // running.
    auto first_step = [&](const std::function<void()>& script) {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        script();
        Result result;
        client.run_device_command(kSession, device(), "reboot", result.callback());
        EXPECT_TRUE(wait_until([&] { return result.calls == 1; }, 60000));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(client.device_operation_status("12"), "");
        return result.message;
    };
    // Another operation id: the node's msg.
    EXPECT_EQ(first_step([] {
        standin().script_json("POST", "/api/device-operation",
                              QJsonObject{{"code", 200}, {"msg", "busy node"},
                                          {"data", QJsonObject{{"state", "running"}, {"operation_id", "other"}, {"kind", "reboot"}}}});
    }), "busy node");
    // "succeeded" without a completion time on the first step.
    EXPECT_EQ(first_step([] {
        standin().script_json("POST", "/api/device-operation", QJsonObject{{"code", 200}, {"data", QJsonObject{{"state", "succeeded"}}}});
    }), "设备操作响应无效，尚未确认提交");
    // Refused authorization: msg, message, or the fallback.
    EXPECT_EQ(first_step([] {
        standin().script_json("POST", "/api/app/rent/operation-authorization", QJsonObject{{"code", 403}, {"msg", "no"}});
    }), "no");
    EXPECT_EQ(first_step([] {
        standin().script_json("POST", "/api/app/rent/operation-authorization", QJsonObject{{"code", 403}, {"message", "denied"}});
    }), "denied");
    EXPECT_EQ(first_step([] {
        standin().script_json("POST", "/api/app/rent/operation-authorization", QJsonObject{{"code", 403}});
    }), "设备操作授权失败");
    // An unreachable media node.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    MessageCapture log;
    EXPECT_EQ(first_step([&] {
        standin().set_data(QJsonObject{{"ticket_endpoint", QString("wss://127.0.0.1:%1").arg(closed)}});
    }), "设备操作响应无效，尚未确认提交");
    EXPECT_TRUE(log.contains(R"([device-operation] result unconfirmed rent= "12" http= 0 code= 0)"))
        << log.lines.join("\n").toStdString();
}

// Code 425 means that another client has taken over the screen. On the first step it drops the
// record without a callback; on a later step it keeps the record but must clear its busy mark, so
// that polling can go on.
TEST_F(OperationsTest, TakeoverDuringAnOperationLeavesNoStuckRecord)
{
    RealApiClient client;
    int takeovers = 0;
    client.set_screen_takeover_handler([&] { ++takeovers; });
    // Claimed first step: the record goes, no callback.
    standin().script_json("POST", "/api/app/rent/operation-authorization", QJsonObject{{"code", 425}});
    Result claimed;
    client.run_device_command(kSession, device(), "reboot", claimed.callback());
    ASSERT_TRUE(wait_until([&] { return takeovers == 1; }));
    spin_for(200);
    EXPECT_EQ(claimed.calls, 0);
    // The takeover has switched realtime off, so it is switched on before the retry. That the
    // second reboot is accepted shows that the claimed one left no record behind.
    client.set_realtime_active(true);
    standin().unscript("POST", "/api/app/rent/operation-authorization");
    Result retry;
    client.run_device_command(kSession, device(), "reboot", retry.callback());
    ASSERT_TRUE(wait_until([&] { return retry.calls == 1; }));
    EXPECT_TRUE(retry.ok) << retry.message;

    // Claimed later step: busy is cleared and the next tick asks again.
    standin().script_json("POST", "/api/app/rent/operation-authorization", QJsonObject{{"code", 425}});
    client.poll_device_operations();
    ASSERT_TRUE(wait_until([&] { return takeovers == 2; }));
    standin().unscript("POST", "/api/app/rent/operation-authorization");
    // If the busy mark had stayed set, this poll would skip the device and the wait below would
    // time out with the status still shown.
    client.poll_device_operations();
    ASSERT_TRUE(wait_until([&] { return client.device_operation_status("12").isEmpty(); }));
}

}  // namespace
