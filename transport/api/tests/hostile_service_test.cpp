// The API client against the stand-in's chaos mode: whatever the service
// sends back (broken, hostile, stalled or endless), each call's callback
// runs exactly once, with an error, and the client goes on working.
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client.h"
#include "transport/api/reply_body.h"
#include "transport/api/tests/api_test_env.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession {"42", "13800000000", "tok-1"};

void set_chaos(const QString& kind, const QString& path = QStringLiteral("*"))
{
    ASSERT_TRUE(standin().chaos(path, kind)) << kind.toStdString();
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

// A share list of `count` entries, each about 100 bytes.
QJsonObject share_list(int count)
{
    QJsonArray data;
    for (int i = 1; i <= count; ++i)
        data.append(QJsonObject {{"id", QString::number(i)}, {"rent_id", 100 + i}, {"phone_id", "p-" + QString::number(i)},
                                 {"counterparty_phone", "13900000000"}});
    return QJsonObject {{"code", 200}, {"msg", "ok"}, {"data", data}};
}

// Large replies are read on a worker and answered on the GUI thread with
// the same records as small ones, once.
TEST(HostileService, LargeAndSmallListsReadTheSame)
{
    for (const int count : {3, 5000}) {
        standin().reset();
        standin().script_json("GET", "/api/app/share/list", share_list(count));
        RealApiClient client;
        int calls = 0;
        QThread* thread = nullptr;
        std::vector<core::DeviceShareSummary> shares;
        std::string error = "none";
        client.fetch_shares(kSession, [&](std::vector<core::DeviceShareSummary> s, std::string e) {
            ++calls;
            thread = QThread::currentThread();
            shares = std::move(s);
            error = e;
        });
        ASSERT_TRUE(wait_until([&] { return calls > 0; }, 60000)) << count;
        spin_for(100);
        EXPECT_EQ(calls, 1) << count;
        EXPECT_EQ(thread, QCoreApplication::instance()->thread()) << count;
        EXPECT_EQ(error, "") << count;
        ASSERT_EQ(int(shares.size()), count);
        EXPECT_EQ(shares.back().id, std::to_string(count));
        EXPECT_TRUE(shares.back().is_owner);
    }
    standin().reset();
}

// Where a body is read: on the GUI thread up to the limit, past it on a
// worker; the answer always comes on the GUI thread.
TEST(HostileService, OnlyLargeBodiesAreReadOnAWorker)
{
    const struct {
        int bytes;
        bool worker;
    } cases[] = {{1000, false}, {int(kDefaultInlineReplyBytes), false}, {int(kDefaultInlineReplyBytes) + 1, true},
                 {3000000, true}};
    QNetworkAccessManager network;
    for (const auto& c : cases) {
        // A JSON array of c.bytes bytes.
        standin().script("GET", "/api/test/body",
                         QJsonObject {{"body", "[\"" + QString(c.bytes - 4, 'x') + "\"]"}});
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(standin().http_origin() + "/api/test/body")));
        QThread* read_thread = nullptr;
        QThread* ready_thread = nullptr;
        int ready_calls = 0;
        qsizetype length = 0;
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            read_body_then(reply, nullptr,
                           [&read_thread](const ReplyBody& body) {
                               read_thread = QThread::currentThread();
                               return body.document.isNull() ? -1 : body.bytes.size();
                           },
                           [&](qsizetype size) {
                               ++ready_calls;
                               ready_thread = QThread::currentThread();
                               length = size;
                           });
        });
        ASSERT_TRUE(wait_until([&] { return ready_calls > 0; }, 60000)) << c.bytes;
        spin_for(50);
        EXPECT_EQ(ready_calls, 1) << c.bytes;
        EXPECT_EQ(length, c.bytes);
        EXPECT_EQ(ready_thread, QThread::currentThread()) << c.bytes;
        EXPECT_EQ(read_thread != QThread::currentThread(), c.worker) << c.bytes;
        // The reply itself was not consumed.
        EXPECT_EQ(reply->readAll().size(), c.bytes);
        delete reply;
    }
    standin().reset();
}

// Whoever waits for a body read on a worker is never answered once it (or
// the reply) is gone, and nothing breaks.
TEST(HostileService, NoAnswerAfterTheContextOrTheReplyIsGone)
{
    standin().script("GET", "/api/test/body", QJsonObject {{"body", QString(200000, '1')}});
    QNetworkAccessManager network;
    for (const bool drop_reply : {false, true}) {
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(standin().http_origin() + "/api/test/body")));
        auto context = std::make_unique<QObject>();
        auto entered = std::make_shared<QSemaphore>();
        auto go_on = std::make_shared<QSemaphore>();
        bool answered = false;
        bool finished = false;
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            finished = true;
            read_body_then(reply, context.get(),
                           [entered, go_on](const ReplyBody& body) {
                               entered->release();
                               go_on->acquire();
                               return body.bytes.size();
                           },
                           [&](qsizetype) { answered = true; });
        });
        ASSERT_TRUE(wait_until([&] { return finished && entered->available() > 0; }, 60000));
        if (drop_reply)
            delete reply;
        else
            context.reset();
        go_on->release();
        spin_for(300);
        EXPECT_FALSE(answered) << (drop_reply ? "reply deleted" : "context deleted");
        if (!drop_reply)
            delete reply;
    }
    standin().reset();
}

}  // namespace
