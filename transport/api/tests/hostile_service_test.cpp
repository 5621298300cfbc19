// The API client against the stand-in's chaos mode: whatever the service
// sends back (broken, hostile, stalled or endless), each call's callback
// runs exactly once, with an error, and the client goes on working.
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"

#include "tests/support/wait.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new orvane::test::ApiTestEnvironment);

const core::UserSession kSession {"42", "13800000000", "tok-1"};

void set_chaos(const QString& kind, const QString& path = QStringLiteral("*"))
{
    const QByteArray reply = standin().control(
        "POST", "/__control/chaos", QJsonDocument(QJsonObject {{"kind", kind}, {"path", path}}).toJson());
    ASSERT_TRUE(QJsonDocument::fromJson(reply).object().value("ok").toBool()) << reply.toStdString();
}

// Calls that read a whole reply: the sign-in, the device list and the share
// list. Counts callbacks and keeps the last error.
struct Calls {
    int login = 0, devices = 0, shares = 0;
    std::string login_error, devices_error, shares_error;

    void start(RealApiClient& client)
    {
        client.login({0, "13800000000", "demo1234", true, ""}, [this](core::LoginResult r) {
            ++login;
            login_error = r.ok ? std::string() : r.error;
        });
        client.fetch_devices(kSession, [this](std::vector<core::DeviceSummary>, std::string error) {
            ++devices;
            devices_error = error;
        }, true);
        client.fetch_shares(kSession, [this](std::vector<core::DeviceShareSummary>, std::string error) {
            ++shares;
            shares_error = error;
        });
    }
    bool done() const { return login > 0 && devices > 0 && shares > 0; }
};

class HostileServiceTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { standin().reset(); }
    void TearDown() override { standin().reset(); }
};

TEST_P(HostileServiceTest, EveryCallbackRunsOnceWithAnError)
{
    set_chaos(GetParam());
    RealApiClient client;
    Calls calls;
    calls.start(client);
    // A stalled body ends at the silence timeout.
    ASSERT_TRUE(wait_until([&] { return calls.done(); }, DiagnosticNetwork::kReplySilenceMs + 20000));
    spin_for(100);
    EXPECT_EQ(calls.login, 1);
    EXPECT_EQ(calls.devices, 1);
    EXPECT_EQ(calls.shares, 1);
    EXPECT_FALSE(calls.login_error.empty());
    EXPECT_FALSE(calls.devices_error.empty());
    EXPECT_FALSE(calls.shares_error.empty()) << GetParam();

    // The same client works again once the service does.
    standin().reset();
    std::optional<core::LoginResult> again;
    client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { again = r; });
    ASSERT_TRUE(wait_until([&] { return again.has_value(); }));
    EXPECT_TRUE(again->ok) << again->error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileServiceTest,
                         ::testing::Values("truncated-json", "deep-nesting", "invalid-utf8", "html-200", "cut-body",
                                           "stalled-body", "huge-length"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

// Readers on hostile data: a million empty share entries are no shares.
TEST(HostileService, AMillionEmptyEntriesGiveNoRecords)
{
    standin().reset();
    set_chaos("huge-array", "/api/app/share/list");
    RealApiClient client;
    std::optional<std::vector<core::DeviceShareSummary>> shares;
    client.fetch_shares(kSession, [&](std::vector<core::DeviceShareSummary> s, std::string) { shares = std::move(s); });
    ASSERT_TRUE(wait_until([&] { return shares.has_value(); }, 60000));
    EXPECT_TRUE(shares->empty());
    standin().reset();
}

// A declared length past the limit is refused at once, in words.
TEST(HostileService, AnEndlessBodyIsCutOffAndSaysSo)
{
    standin().reset();
    set_chaos("huge-length", "/api/app/rent/allPhone");
    RealApiClient client;
    std::optional<std::string> error;
    client.fetch_devices(kSession, [&](std::vector<core::DeviceSummary>, std::string e) { error = e; }, true);
    ASSERT_TRUE(wait_until([&] { return error.has_value(); }, 15000));
    EXPECT_EQ(*error, DiagnosticNetwork::kReplyTooLargeText);
    standin().reset();
}

}  // namespace
