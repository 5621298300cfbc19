/*
 * Pins down the pure helpers that turn HTTP status, envelope code and message into an error or a
 * text, build requests and multipart bodies, and sort API URLs for failure reports. Each helper is
 * called directly with literal input, with no network or event loop, and most tests walk a table
 * of input and expected output. The rows double as the specification: their overlaps show which
 * rule wins when two could apply.
 */
#include "transport/api/api_envelope.h"
#include "transport/api/api_failure_report.h"
#include "transport/api/multipart.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;

TEST(ApiError, MapsStatusCodeAndMessage)
{
    struct Case {
        int status;
        int code;
        std::string message;
        int kind;
        std::string expected;
    };
    // Overlapping rows fix the precedence. Login expiry (309) in either the status or the code
    // beats 310, so {310, 309} gives kind 1, and both replace the server's message with a fixed
    // text. A 5xx in either place gives kind 4 even when the code says 200, as {502, 200} shows.
    const Case cases[] = {
        {200, 200, "", 0, ""},
        {200, 0, "", 0, ""},
        {200, 400, "", 5, "响应无效。"},
        {200, 400, "bad input", 5, "bad input"},
        {0, 0, "", 3, "网络错误。"},
        {0, 0, "connection refused", 3, "connection refused"},
        {0, 500, "", 4, "服务器错误。"},
        {502, 200, "m", 4, "m"},
        {200, 309, "ignored", 1, "登录已过期，请重新登录。"},
        {309, 0, "", 1, "登录已过期，请重新登录。"},
        {310, 0, "x", 2, "账户已在其他设备登录。"},
        {200, 310, "", 2, "账户已在其他设备登录。"},
        {310, 309, "", 1, "登录已过期，请重新登录。"},
        {404, 200, "", 5, "响应无效。"},
    };
    for (const Case& c : cases) {
        const core::ApiError error = make_api_error(c.status, c.code, c.message);
        EXPECT_EQ(error.kind, c.kind) << c.status << "/" << c.code;
        EXPECT_EQ(error.message, c.expected) << c.status << "/" << c.code;
    }
}

TEST(Envelope, OkNeedsNumericCode200)
{
    EXPECT_TRUE(envelope_ok(QJsonObject{{"code", 200}}, nullptr));
    // A code sent as text is not converted, so "200" counts as failure.
    EXPECT_FALSE(envelope_ok(QJsonObject{{"code", "200"}}, nullptr));
    EXPECT_FALSE(envelope_ok(QJsonObject{{"code", 201}}, nullptr));
    EXPECT_FALSE(envelope_ok(QJsonObject{}, nullptr));
}

TEST(Envelope, MessagePrefersMsgEvenWhenEmpty)
{
    // Presence and type decide, not content: an empty string in msg still wins, while the number 5
    // is passed over in favour of message.
    EXPECT_EQ(envelope_message(QJsonObject{{"msg", ""}, {"message", "other"}}, nullptr, "fb"), "");
    EXPECT_EQ(envelope_message(QJsonObject{{"msg", 5}, {"message", "other"}}, nullptr, "fb"), "other");
    EXPECT_EQ(envelope_message(QJsonObject{}, nullptr, "fb"), "fb");
}

TEST(RequestBuilding, AuthorizedRequestCarriesOnlyTheBearerHeader)
{
    core::UserSession session{"42", "name", "tok en"};
    QNetworkRequest request = authorized_request(QUrl("http://127.0.0.1/a"), session);
    EXPECT_EQ(request.rawHeaderList(), QList<QByteArray>{"Authorization"});
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer tok en"));
    EXPECT_FALSE(request.header(QNetworkRequest::ContentTypeHeader).isValid());
    session.token.clear();
    EXPECT_EQ(authorized_request(QUrl("http://127.0.0.1/a"), session).rawHeader("Authorization"), QByteArray("Bearer "));
}

TEST(RequestBuilding, UserIdJson)
{
    EXPECT_TRUE(user_id_json("42").isDouble());
    EXPECT_EQ(user_id_json("42").toVariant().toLongLong(), 42);
    EXPECT_EQ(user_id_json("u42"), QJsonValue("u42"));
    // 2^53 + 1 has no exact double, so this fails if the id is ever routed through floating point.
    EXPECT_EQ(user_id_json("9007199254740993").toVariant().toLongLong(), 9007199254740993LL);
}

TEST(RequestBuilding, NormalizeServerAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  https://h:9/// ", "https://h:9"},
        {"h", "http://h"},
        {"   ", ""},
        {"", ""},
        {"http://", ""},
        {"HTTPS://Host/x/", "HTTPS://Host/x"},
        {"h:8080/api\v/", ""},
        {"h/a b", ""},
        {"h\x01/x", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_server_address(input), QString(expected)) << input;
}

TEST(Multipart, BoundaryIsFreshAndWellFormed)
{
    std::unique_ptr<QHttpMultiPart> a(make_form_multipart());
    std::unique_ptr<QHttpMultiPart> b(make_form_multipart());
    const QRegularExpression form("^boundary_\\.oOo\\._[0-9a-f]{32}$");
    // 15 fixed characters plus 32 hex digits.
    EXPECT_EQ(a->boundary().size(), 47);
    EXPECT_TRUE(form.match(QString::fromLatin1(a->boundary())).hasMatch()) << a->boundary().constData();
    EXPECT_TRUE(form.match(QString::fromLatin1(b->boundary())).hasMatch());
    EXPECT_NE(a->boundary(), b->boundary());
}

TEST(FailureReport, WatchesOnlyTheApiHostUnderApi)
{
    const QUrl origin("http://127.0.0.1:8080/x/");
    EXPECT_TRUE(is_watched_api_url(QUrl("http://127.0.0.1:8080/api/a"), origin));
    // Scheme and port may differ from the origin; host and the case-sensitive /api/ prefix may
    // not.
    EXPECT_TRUE(is_watched_api_url(QUrl("https://127.0.0.1:443/api/app/rent/stream"), origin));
    EXPECT_FALSE(is_watched_api_url(QUrl("http://localhost:8080/api/a"), origin));
    EXPECT_FALSE(is_watched_api_url(QUrl("http://127.0.0.1:8080/generateCode"), origin));
    EXPECT_FALSE(is_watched_api_url(QUrl("http://127.0.0.1:8080/API/a"), origin));
}

TEST(FailureReport, OperationByPath)
{
    const std::pair<const char*, int> cases[] = {
        {"/api/app/rent/allPhone", 1},     {"/api/app/rent/streamBatch", 2}, {"/api/app/share/list", 3},
        {"/api/app/rent/viewer", 4},       {"/api/config/1", 5},             {"/api/app/rent/stream", 6},
        {"/api/x/config", 6},
    };
    for (const auto& [path, operation] : cases)
        EXPECT_EQ(api_operation_of(path), operation) << path;
}
