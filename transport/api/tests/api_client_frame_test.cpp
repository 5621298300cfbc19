#include "transport/api/api_envelope.h"
#include "transport/api/api_failure_report.h"
#include "transport/api/multipart.h"
#include "transport/api/real_api_client.h"
#include "transport/api/service_origins.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/message_capture.h"

#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "app/platform/view_kind.h"
#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::StandIn;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token "tok-1" comes back in the header check of PostJsonSendsCompactBodyWithHeaders as
// "Bearer tok-1", so the two must change together.
const core::UserSession kSession{"42", "Someone", "tok-1"};

// What a result callback delivered. The count tells a callback that never ran (0) from one that
// ran twice (2), which the last ok and message alone could not show.
struct Result {
    int calls = 0;
    bool ok = false;
    std::string message;
};

// The callback keeps a reference to result, so the Result has to outlive any request that may
// still call it.
RealApiClient::ResultCallback recorder(Result& result)
{
    return [&result](bool ok, std::string message) {
        ++result.calls;
        result.ok = ok;
        result.message = std::move(message);
    };
}

// Sends a GET through the client's own manager and waits for its end.
struct Sent {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString error_string;
};

class FrameTest : public ::testing::Test {
protected:
    // Clears what earlier tests scripted and recorded, so that counts such as requests.size() == 1
    // start from nothing.
    void SetUp() override { standin().reset(); }

    // A fresh journal; returns the events written to it so far.
    void open_journal()
    {
        // A new directory per call means events() counts from zero again, which lets a table test
        // expect 0 or 1 events for each case. The ASSERT leaves this helper only, not the calling
        // test.
        journal_dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(platform::open_diagnostic_journal(journal_dir_->filePath("run"), "run-api"));
    }
    // Needs open_journal() first: journal_dir_ is null until then.
    QList<QJsonObject> events() const { return test::journal_events(journal_dir_->filePath("run")); }

    // Blocks until the reply has finished, so an event written for that reply can be read with
    // events() right after the call. It goes through client.send() and not post_json(), which
    // leaves out the result callback and exposes the raw Qt error.
    Sent get(RealApiClient& client, const QUrl& url, int timeout_ms = 0)
    {
        Sent sent;
        bool done = false;
        QNetworkReply* reply = client.send("GET", authorized_request(url, kSession), {}, timeout_ms);
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            sent.error = reply->error();
            sent.error_string = reply->errorString();
            // Error and text are copied out before this, because the reply is gone once the event
            // loop handles the deletion.
            reply->deleteLater();
            done = true;
        });
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns Sent.
        EXPECT_TRUE(wait_until([&] { return done; }, 60000));
        return sent;
    }

    // Removes the directory from disk when it is replaced or when the fixture ends.
    std::unique_ptr<QTemporaryDir> journal_dir_;
};

TEST_F(FrameTest, OriginsResolveAbsolutePaths)
{
    // Sign-in and ordinary calls share the plain HTTP origin, while realtime calls take the HTTPS
    // one. The path is expected unchanged after the origin.
    EXPECT_EQ(sign_in_url().toString(), standin().http_origin() + "/api/clientUser/register");
    RealApiClient client;
    EXPECT_EQ(client.api_url("/api/app/rent/allPhone").toString(), standin().http_origin() + "/api/app/rent/allPhone");
    EXPECT_EQ(client.realtime_url("/api/app/rent/stream").toString(), standin().https_origin() + "/api/app/rent/stream");
}

TEST_F(FrameTest, PostJsonSendsCompactBodyWithHeaders)
{
    // The reply has a code but no "msg", so the success text checked below is the client's own
    // default.
    standin().script_json("POST", "/api/app/share/add", QJsonObject{{"code", 200}});
    RealApiClient client;
    Result result;
    client.post_json(kSession, "/api/app/share/add", QJsonObject{{"a", 1}, {"b", "x y"}}, recorder(result));
    ASSERT_TRUE(wait_until([&] { return result.calls == 1; }));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "操作成功");
    const QJsonArray requests = standin().requests("/api/app/share/add");
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.at(0).toObject();
    EXPECT_EQ(request.value("method").toString(), "POST");
    EXPECT_EQ(request.value("scheme").toString(), "http");
    // Compared byte for byte, so added whitespace would fail. The key order is stable because
    // QJsonObject keeps its keys sorted.
    EXPECT_EQ(StandIn::body(request), QByteArray(R"({"a":1,"b":"x y"})"));
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
}

// Success needs a JSON object whose code is the number 200 on a reply that did not fail in
// transport. The string "200", an array, an empty body, plain text and a body cut off early are
// failures, and HTTP 500 outweighs a code of 200 inside the body. A "msg" from the server is
// passed on for success and refusal alike; the other failures must still give some text.
TEST_F(FrameTest, PostJsonReplyTable)
{
    struct Case {
        QJsonObject reply;
        bool ok;
        std::string message;  // "*" = the reply's error string, not empty
    };
    const Case cases[] = {
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"msg", "done"}}}}, true, "done"},
        {QJsonObject{{"json", QJsonObject{{"code", 400}, {"msg", "refused"}}}}, false, "refused"},
        {QJsonObject{{"json", QJsonObject{{"code", "200"}}}}, false, "*"},
        {QJsonObject{{"body", "oops"}}, false, "*"},
        {QJsonObject{{"status", 500}, {"json", QJsonObject{{"code", 200}}}}, false, "*"},
        {QJsonObject{{"body", ""}}, false, "*"},
        {QJsonObject{{"json", QJsonArray{1, 2}}}, false, "*"},
        {QJsonObject{{"body", "x"}, {"body_repeat", 10 * 1024 * 1024}}, false, "*"},
        {QJsonObject{{"body", R"({"code":200,"msg":"cut here"})"}, {"close_after", 12}}, false, "*"},
    };
    RealApiClient client;
    for (const Case& c : cases) {
        // Scripting the same method and path again replaces the previous case's reply, so one
        // client can walk through the table.
        standin().script("POST", "/api/t", c.reply);
        Result result;
        client.post_json(kSession, "/api/t", {}, recorder(result));
        ASSERT_TRUE(wait_until([&] { return result.calls == 1; }, 60000)) << QJsonDocument(c.reply).toJson().constData();
        EXPECT_EQ(result.ok, c.ok) << QJsonDocument(c.reply).toJson().constData();
        if (c.message == "*")
            EXPECT_FALSE(result.message.empty());
        else
            EXPECT_EQ(result.message, c.message);
        // Time for a second callback to show itself. A reply that reports both an error and its
        // end could otherwise call back twice unnoticed.
        spin_for(30);
        EXPECT_EQ(result.calls, 1);
    }
}

// An empty std::function throws when called, so the client has to check for it. The test also
// expects no logged message and no repeated request.
TEST_F(FrameTest, EmptyCallbackDropsTheResult)
{
    standin().script_json("POST", "/api/t", QJsonObject{{"code", 200}});
    RealApiClient client;
    test::MessageCapture messages;
    client.post_json(kSession, "/api/t", {}, RealApiClient::ResultCallback());
    // Waits for the server to see the request first, so that the empty child list checked next
    // belongs to a reply that came and went.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/t") == 1; }));
    // The reply still finishes and is freed although nobody takes the result.
    EXPECT_TRUE(wait_until([&] { return client.network()->findChildren<QNetworkReply*>().isEmpty(); }, 5000));
    spin_for(300);
    EXPECT_EQ(standin().count("/api/t"), 1);
    EXPECT_TRUE(messages.lines.isEmpty()) << messages.lines.join('\n').toStdString();
}

// A session error may arrive as the body's code (309) or as the HTTP status (310). In both forms
// the server's "msg" of "x" is replaced by a fixed text, and the request's own callback stays
// silent, even when no handler is set and the error is therefore dropped.
TEST_F(FrameTest, SessionErrorsGoToTheHandlerOnly)
{
    struct Case {
        QJsonObject reply;
        int kind;
        std::string message;
    };
    const Case cases[] = {
        {QJsonObject{{"json", QJsonObject{{"code", 309}, {"msg", "x"}}}}, 1, "登录已过期，请重新登录。"},
        {QJsonObject{{"status", 310}, {"json", QJsonObject{{"msg", "x"}}}}, 2, "账户已在其他设备登录。"},
    };
    for (const Case& c : cases) {
        standin().script("POST", "/api/t", c.reply);
        for (bool with_handler : {true, false}) {
            RealApiClient client;
            std::vector<core::ApiError> errors;
            if (with_handler)
                client.set_session_error_handler([&](const core::ApiError& e) { errors.push_back(e); });
            Result result;
            // The count is not reset between the inner rounds: the second client starts with 1
            // already recorded, so its request shows as a rise above before, not as a fixed
            // number.
            const int before = standin().count("/api/t");
            client.post_json(kSession, "/api/t", {}, recorder(result));
            // With a handler its call ends the wait. Without one the client gives no sign, so the
            // wait ends when the server has the request, and the spin below leaves time for the
            // reply to be handled.
            ASSERT_TRUE(wait_until([&] { return !errors.empty() || (!with_handler && standin().count("/api/t") > before); }));
            spin_for(300);
            EXPECT_EQ(result.calls, 0);
            if (with_handler) {
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_EQ(errors[0].kind, c.kind);
                EXPECT_EQ(errors[0].message, c.message);
            }
        }
    }
}

// A takeover is the number 425 as the top-level code or as the code of an element in a "data"
// array, even behind an element with 200. A "data" object holding 425 and the string "425" do not
// count. A takeover turns realtime off, raises the generation by one and calls the handler once.
TEST_F(FrameTest, ScreenTakeoverStopsRealtimeOnce)
{
    const QJsonObject replies[] = {
        QJsonObject{{"code", 425}},
        QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{{"code", 200}}, QJsonObject{{"code", 425}}}}},
    };
    for (const QJsonObject& top : replies) {
        RealApiClient client;
        int handler_calls = 0;
        client.set_screen_takeover_handler([&] { ++handler_calls; });
        const auto generation = client.realtime_generation();
        EXPECT_TRUE(client.check_screen_takeover(top));
        EXPECT_FALSE(client.realtime_active());
        EXPECT_EQ(client.realtime_generation(), generation + 1);
        EXPECT_EQ(handler_calls, 1);
    }
    RealApiClient client;
    EXPECT_FALSE(client.check_screen_takeover(QJsonObject{{"code", 200}, {"data", QJsonObject{{"code", 425}}}}));
    EXPECT_FALSE(client.check_screen_takeover(QJsonObject{{"code", "425"}}));
    const auto generation = client.realtime_generation();
    // The generation counts the change from active to inactive, not the calls: the second call
    // finds realtime already off and adds nothing.
    client.set_realtime_active(false);
    client.set_realtime_active(false);
    EXPECT_EQ(client.realtime_generation(), generation + 1);
    client.set_realtime_active(true);
    EXPECT_TRUE(client.realtime_active());
}

// Checks that the number returned by set_file_part_headers is the distance in the sent body from
// the start of the file part's boundary line to the first content byte.
TEST_F(FrameTest, MultipartFramingMatchesTheBytesSent)
{
    standin().script_json("POST", "/api/upload", QJsonObject{{"code", 200}});
    RealApiClient client;
    QHttpMultiPart* multipart = make_form_multipart();
    append_form_field(multipart, "user_id", "42");
    QHttpPart file;
    const qint64 framing = set_file_part_headers(multipart, file, QStringLiteral("照片 1.png"));
    // The explicit length of 15 covers two control bytes and 13 letters and leaves out the
    // literal's closing null.
    const QByteArray content("\x01\x02payload-bytes", 15);
    file.setBody(content);
    multipart->append(file);
    QNetworkRequest request = authorized_request(client.api_url("/api/upload"), kSession);
    // The header must name the boundary the multipart object writes, or the receiver could not
    // split the body into parts.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + multipart->boundary());
    const QByteArray boundary = multipart->boundary();
    QNetworkReply* reply = client.network()->post(request, multipart);
    // Qt reads the parts while the upload runs, so the multipart object must live as long as the
    // reply. Making it a child frees both together.
    multipart->setParent(reply);
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; reply->deleteLater(); });
    ASSERT_TRUE(wait_until([&] { return done; }));

    const QJsonArray requests = standin().requests("/api/upload");
    ASSERT_EQ(requests.size(), 1);
    const QByteArray body = StandIn::body(requests.at(0).toObject());
    EXPECT_TRUE(body.contains("Content-Disposition: form-data; name=\"user_id\"\r\n\r\n42\r\n"));
    const int content_at = body.indexOf(content);
    ASSERT_GT(content_at, 0);
    // Searches backwards from the content, since the user_id part has an earlier boundary line
    // that a forward search would find first.
    const int part_start = body.lastIndexOf("--" + boundary, content_at);
    ASSERT_GE(part_start, 0);
    EXPECT_EQ(content_at - part_start, framing);
    const QByteArray disposition = QStringLiteral("form-data; name=\"file\"; filename=\"照片 1.png\"").toUtf8();
    // The disposition counts in UTF-8 bytes, not characters. The two Chinese characters take three
    // bytes each, so the file name is 12 bytes and the disposition 47, giving 47 + 47 + 69 = 163.
    // Counting QString units would give 43 and a total of 159.
    EXPECT_EQ(framing, 47 + disposition.size() + 69);
}

TEST_F(FrameTest, DestroyedClientCallsNothing)
{
    // The one-second delay keeps the reply outstanding while the client is deleted. The spin of
    // 1500 ms then runs past the moment it would have arrived.
    standin().script("POST", "/api/t", QJsonObject{{"delay", 1.0}, {"json", QJsonObject{{"code", 200}}}});
    // Declared outside the inner block so that a late callback would still write to a live object
    // and be counted.
    Result result;
    {
        auto* client = new RealApiClient;
        client->post_json(kSession, "/api/t", {}, recorder(result));
        ASSERT_TRUE(wait_until([&] { return standin().count("/api/t") == 1; }));
        delete client;
    }
    spin_for(1500);
    EXPECT_EQ(result.calls, 0);
}

// QPointer turns null when the reply is destroyed, which makes the order visible: still set inside
// the callback, null soon after. A callback may therefore touch the reply, but must not keep it
// for later.
TEST_F(FrameTest, CallbackRunsAfterTheReplyIsScheduledForDeletion)
{
    standin().script_json("POST", "/api/t", QJsonObject{{"code", 200}});
    RealApiClient client;
    QPointer<QNetworkReply> seen;
    QObject::connect(client.network(), &QNetworkAccessManager::finished, [&](QNetworkReply* r) { seen = r; });
    int calls = 0;
    bool reply_alive_at_call = false;
    client.post_json(kSession, "/api/t", {}, [&](bool, std::string) {
        ++calls;
        reply_alive_at_call = !seen.isNull();
    });
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
    EXPECT_TRUE(reply_alive_at_call);
    // deleteLater was called before the callback: the reply goes at the next turn.
    ASSERT_TRUE(wait_until([&] { return seen.isNull(); }, 5000));
}

TEST_F(FrameTest, TransferTimeoutEndsAStalledReply)
{
    standin().script("GET", "/api/slow", QJsonObject{{"stall", true}});
    RealApiClient client;
    QElapsedTimer timer;
    timer.start();
    const Sent sent = get(client, client.api_url("/api/slow"), 1500);
    EXPECT_NE(sent.error, QNetworkReply::NoError);
    // Allows 100 ms less than the timeout, as Qt's coarse timers may fire slightly early.
    EXPECT_GE(timer.elapsed(), 1400);

    // Without a timeout the request keeps waiting.
    bool done = false;
    QNetworkReply* reply = client.send("GET", authorized_request(client.api_url("/api/slow"), kSession));
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    // Twice the timeout used above, so a limit left over from the first request would show up
    // here.
    spin_for(3000);
    EXPECT_FALSE(done);
    // abort() emits finished at once, while done still exists. Left open, the reply would end with
    // the client, after done has gone out of scope.
    reply->abort();
}

// A transfer timeout aborts the reply and closes it as a device, and reading a closed QIODevice
// logs "device not open". read_reply has to report the network error and an empty object without
// causing that warning.
TEST_F(FrameTest, ReadingATimedOutReplyWarnsNothing)
{
    standin().script("GET", "/api/slow", QJsonObject{{"stall", true}});
    RealApiClient client;
    test::MessageCapture messages;
    ReplyData data;
    bool done = false;
    QNetworkReply* reply = client.send("GET", authorized_request(client.api_url("/api/slow"), kSession), {}, 500);
    QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
        data = read_reply(reply);
        reply->deleteLater();
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done; }, 30000));
    EXPECT_TRUE(data.network_error);
    EXPECT_TRUE(data.top.isEmpty());
    EXPECT_FALSE(messages.contains("device not open")) << messages.lines.join('\n').toStdString();
}

TEST_F(FrameTest, TransportFailuresReachTheCallback)
{
    // A refused connection: a port nobody listens on.
    RealApiClient client;
    // Listening without a port number lets the system choose a free one. Once the probe is closed,
    // a connection to it is refused at once instead of timing out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const Sent refused = get(client, QUrl(QStringLiteral("http://127.0.0.1:%1/api/x").arg(port)));
    EXPECT_EQ(refused.error, QNetworkReply::ConnectionRefusedError);
    EXPECT_FALSE(refused.error_string.isEmpty());
}

// Three servers separate the reasons for a failed handshake: a trusted CA with the right name
// connects, an unknown CA fails, and a trusted CA with the wrong name fails too.
TEST_F(FrameTest, HttpsThroughTheTestCaOnly)
{
    standin().script_json("GET", "/api/secure", QJsonObject{{"code", 200}});
    RealApiClient client;
    EXPECT_EQ(get(client, client.realtime_url("/api/secure")).error, QNetworkReply::NoError);

    StandIn other_ca;  // its own CA, never trusted
    ASSERT_TRUE(other_ca.started());
    const Sent untrusted = get(client, QUrl(other_ca.https_origin() + "/api/secure"));
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);

    StandIn other_name({"--server-name", "other.invalid"});
    ASSERT_TRUE(other_name.started());
    // Trusting this server's CA leaves the host name as the reason for the failure. Without this
    // step the handshake would fail on the CA, and the name check would go untested.
    ASSERT_TRUE(trust_extra_ca_file(other_name.ca_file()));
    const Sent wrong_name = get(client, QUrl(other_name.https_origin() + "/api/secure"));
    EXPECT_EQ(wrong_name.error, QNetworkReply::SslHandshakeFailedError);
}

// Which replies are written to the journal. A failed HTTP status or a body code of 500 gives event
// code 1, and a body that is not a JSON object gives 2. A body without a code is no failure here,
// and neither is code 200. api_code appears only when the body supplied one: present with 500,
// absent for the 502 text page.
TEST_F(FrameTest, FailedRepliesBecomeRuntimeEvents)
{
    struct Case {
        QJsonObject reply;
        bool reported;
        int event_code;
        std::optional<qint64> api_code;
    };
    const Case cases[] = {
        {QJsonObject{{"status", 502}, {"body", "bad gateway"}}, true, 1, std::nullopt},
        {QJsonObject{{"json", QJsonArray{}}}, true, 2, std::nullopt},
        {QJsonObject{{"json", QJsonObject{{"code", 500}}}}, true, 1, 500},
        {QJsonObject{{"json", QJsonObject{{"msg", "x"}}}}, false, 0, std::nullopt},
        {QJsonObject{{"json", QJsonObject{{"code", 200}}}}, false, 0, std::nullopt},
    };
    // The event carries the SHA-256 of the path without the origin, in lowercase hex, so the
    // origin is left out of the hashed text.
    const QString hash = QCryptographicHash::hash("/api/app/rent/allPhone", QCryptographicHash::Sha256).toHex();
    for (const Case& c : cases) {
        open_journal();
        standin().script("GET", "/api/app/rent/allPhone", c.reply);
        RealApiClient client;
        get(client, client.api_url("/api/app/rent/allPhone"));
        const QList<QJsonObject> written = events();
        ASSERT_EQ(written.size(), c.reported ? 1 : 0) << QJsonDocument(c.reply).toJson().constData();
        if (!c.reported)
            continue;
        const QJsonObject& e = written[0];
        EXPECT_EQ(e.value("category").toString(), "api_request");
        EXPECT_EQ(e.value("event_code").toInt(), c.event_code);
        EXPECT_EQ(e.contains("api_code"), c.api_code.has_value());
        if (c.api_code) {
            EXPECT_EQ(e.value("api_code").toInt(), *c.api_code);
        }
        EXPECT_EQ(e.value("operation").toInt(), 1);
        EXPECT_EQ(e.value("message_hash").toString(), hash);
        EXPECT_TRUE(e.contains("http_status"));
        EXPECT_TRUE(e.contains("network_error"));
    }
}

TEST_F(FrameTest, FailureEventsByHostPathAndViewKind)
{
    open_journal();
    standin().script("*", "/api/app/rent/viewer", QJsonObject{{"status", 500}, {"body", "x"}});
    standin().script("*", "/plain", QJsonObject{{"status", 500}, {"body", "x"}});
    // Stands in for a window: the client takes its view kind from a property on its parent. The
    // parent also owns the client, which is why the test never deletes it.
    QObject window;
    window.setProperty(platform::view_kind_property, 3);
    auto* client = new RealApiClient(&window);

    get(*client, client->api_url("/api/app/rent/viewer"));
    QList<QJsonObject> written = events();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].value("view_kind").toInt(), 3);
    EXPECT_EQ(written[0].value("http_status").toInt(), 500);
    EXPECT_EQ(written[0].value("operation").toInt(), 4);
    EXPECT_EQ(written[0].value("network_error").toInt(), int(QNetworkReply::InternalServerError));
    {
        // The scope's value 2 wins over the window's 3. It covers the whole of get(), from the
        // send to the end of the reply.
        platform::ViewKindScope scope(2);
        get(*client, client->api_url("/api/app/rent/viewer"));
    }
    written = events();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[1].value("view_kind").toInt(), 2);

    // The realtime origin is watched; another host name and paths outside /api/ are not.
    get(*client, client->realtime_url("/api/app/rent/viewer"));
    EXPECT_EQ(events().size(), 3);
    get(*client, QUrl(QStringLiteral("http://localhost:%1/api/app/rent/viewer").arg(standin().http_port())));
    get(*client, client->api_url("/plain"));
    // A refused connection is a failure too, yet with an unwatched host the count stays at 3.
    const Sent refused = get(*client, QUrl(QStringLiteral("http://localhost:1/api/app/rent/viewer")));
    EXPECT_NE(refused.error, QNetworkReply::NoError);
    EXPECT_EQ(events().size(), 3);
}

}  // namespace

// The stand-in keeps a body up to 1 MiB as sent and a larger one by its
// size and SHA-256 (a JSON body also parsed), so a large upload costs it no
// copies.
TEST_F(FrameTest, StandInRecordsLargeBodiesByDigest)
{
    // The limit is inclusive: 1048576 bytes are kept as sent, and one byte more leaves just the
    // size and digest.
    const struct {
        int size;
        bool json;
        bool kept;
    } cases[] = {{1024 * 1024, false, true}, {1024 * 1024 + 1, false, false}, {8 * 1024 * 1024, false, false},
                 {2 * 1024 * 1024, true, false}};
    RealApiClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Drops the previous case's record, so at(0) below belongs to this case.
        standin().reset();
        QByteArray body(c.size, 'x');
        // One differing byte in the middle makes the digest depend on position, which a run of
        // equal bytes would not.
        body[c.size / 2] = 'y';
        QNetworkRequest request = authorized_request(client.api_url("/upload"), kSession);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        if (c.json) {
            // Cutting 12 bytes and adding a 9-byte prefix and a 2-byte suffix makes the body one
            // byte shorter than size: 2097152 becomes 2097151, with a text of 2097140 characters.
            // The checks below therefore use body.size() and c.size - 12.
            body = R"({"text":")" + body.mid(12) + R"("})";
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        }
        bool done = false;
        // No reply is scripted for this path. What counts is the request the server recorded, so
        // the reply's error is not looked at.
        QNetworkReply* reply = client.send("POST", request, body);
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            reply->deleteLater();
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done; }, 60000));
        const QJsonObject record = standin().requests("/upload").at(0).toObject();
        EXPECT_EQ(record.value("body_size").toInt(), body.size());
        EXPECT_EQ(record.contains("body_b64"), c.kept);
        if (c.kept) {
            EXPECT_EQ(StandIn::body(record), body);
        } else {
            EXPECT_EQ(record.value("body_sha256").toString(),
                      QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
        }
        // The parsed JSON is recorded even when the raw bytes are not. For the other cases the
        // lookup falls through to an empty string of size 0.
        EXPECT_EQ(record.value("json").toObject().value("text").toString().size(), c.json ? c.size - 12 : 0);
    }
}
