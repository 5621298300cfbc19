#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/service_origins.h"
#include "transport/api/tests/api_test_env.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSysInfo>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::StandIn;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The values return in the expected requests: "42" as the number in the password change and as
// "id=42" in the user-info query, "tok-1" as "Bearer tok-1".
const core::UserSession kSession{"42", "Someone", "tok-1"};

class AccountTest : public ::testing::Test {
protected:
    // Scripts and recorded requests must not carry over: one test below counts all requests and
    // expects none.
    void SetUp() override { standin().reset(); }

    // Makes the asynchronous sign-in look synchronous. On a timeout it records a failure and
    // returns a default result, so the test goes on without reading an empty optional. EXPECT is
    // used because ASSERT only works in functions returning void.
    core::LoginResult login(const core::LoginRequest& request)
    {
        std::optional<core::LoginResult> result;
        client.login(request, [&](core::LoginResult r) { result = std::move(r); });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
        return result.value_or(core::LoginResult{});
    }

    std::pair<bool, std::string> await_result(const std::function<void(RealApiClient::ResultCallback)>& call)
    {
        std::optional<std::pair<bool, std::string>> result;
        call([&](bool ok, std::string message) { result = std::make_pair(ok, std::move(message)); });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }, 60000));
        return result.value_or(std::make_pair(false, std::string("<none>")));
    }

    // Without a recorded request this gives an empty object, so the checks that follow fail with a
    // message instead of crashing.
    QJsonObject last_request(const QString& path)
    {
        const QJsonArray all = standin().requests(path);
        return all.isEmpty() ? QJsonObject() : all.last().toObject();
    }

    // The leading 0 selects the password form, sent as type "Login"; a 1 selects the code form,
    // sent as type "phone". The last field is the session to replace.
    core::LoginRequest password_login() { return {0, "13800000000", "demo1234", true, ""}; }

    // GoogleTest builds a new fixture for each test, so a session error handler set in one test is
    // gone in the next.
    RealApiClient client;
};

TEST_F(AccountTest, NoAgreementAnswersAtOnceAndSendsNothing)
{
    core::LoginRequest request = password_login();
    request.agreement_accepted = false;
    bool called = false;
    client.login(request, [&](core::LoginResult r) {
        called = true;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "请先阅读并同意用户协议。");
        EXPECT_TRUE(r.user_id.empty() && r.token.empty() && r.display_name.empty());
    });
    // There is no wait before this check: the refusal must arrive before login() returns.
    EXPECT_TRUE(called);
    spin_for(200);
    EXPECT_EQ(standin().requests().size(), 0);
}

TEST_F(AccountTest, SignInRequestShape)
{
    const core::LoginResult ok = login(password_login());
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.user_id, "10001");
    EXPECT_EQ(ok.display_name, "13800000000");

    QJsonObject request = last_request("/api/clientUser/register");
    // The bytes can be compared exactly because QJsonObject keeps its keys sorted. An empty
    // replace_session_id must leave no key in the body.
    EXPECT_EQ(StandIn::body(request), QByteArray(R"({"password":"demo1234","phone":"13800000000","type":"Login"})"));
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
    EXPECT_FALSE(StandIn::header_names(request).contains("Authorization"));
    const QString client_id = StandIn::header(request, "X-Client-ID");
    EXPECT_EQ(client_id.size(), 36);
    EXPECT_EQ(StandIn::header(request, "X-Client-Name").toLatin1(), client_name_header(QSysInfo::prettyProductName()));

    // The code form sends "code" in place of "password", and a session to replace now adds its
    // key.
    login({1, "13800000000", "654321", true, "s-2"});
    request = last_request("/api/clientUser/register");
    EXPECT_EQ(StandIn::body(request),
              QByteArray(R"({"code":"654321","phone":"13800000000","replace_session_id":"s-2","type":"phone"})"));
    EXPECT_EQ(StandIn::header(request, "X-Client-ID"), client_id) << "one id per installation";

    {
        // Removing the stored id imitates a new installation. The inner scope ends this settings
        // object before the next sign-in, which must then create another id and store it.
        QSettings settings("Tarvo", "Orvane");
        EXPECT_EQ(settings.value("login/clientId").toString(), client_id);
        settings.remove("login/clientId");
    }
    login(password_login());
    const QString fresh = StandIn::header(last_request("/api/clientUser/register"), "X-Client-ID");
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_NE(fresh, client_id);
    EXPECT_EQ(QSettings("Tarvo", "Orvane").value("login/clientId").toString(), fresh);
}

TEST_F(AccountTest, ClientNameEncoding)
{
    // Characters other than letters, digits and "-._~" are escaped byte by byte from UTF-8: a
    // space gives %20, "/" gives %2F, and "ï" with its two bytes gives %C3%AF.
    EXPECT_EQ(client_name_header("Debian GNU/Linux 12 (bookworm)"), QByteArray("Debian%20GNU%2FLinux%2012%20%28bookworm%29"));
    EXPECT_EQ(client_name_header(QString::fromUtf8("Wï 11")), QByteArray("W%C3%AF%2011"));
    EXPECT_EQ(client_name_header("a-._~"), QByteArray("a-._~"));
}

TEST_F(AccountTest, SignInReplyTable)
{
    // The second session's client_name is a number on purpose: it must read as empty text without
    // losing the session.
    const QJsonArray two_sessions{QJsonObject{{"id", "s1"}, {"client_name", "PC-1"}, {"created_at", "2025-01-01"}},
                                  QJsonObject{{"id", "s2"}, {"client_name", 7}, {"created_at", "2025-01-02"}}};
    const char* invalid_identity = "登录响应缺少有效的用户编号或令牌。";
    // One scripted reply and the sign-in result expected from it. The user id and token are empty
    // in every row that fails.
    struct Case {
        QJsonObject reply;
        bool ok;
        std::string error;  // "*" = the reply's error string
        std::string user_id;
        std::string token;
    };
    // The first row shows that the body's code and message count even under HTTP status 503. Next,
    // the user id may be a number or text, but 0 is refused. The token is read from "tokne", so a
    // reply with "token" has none; " t " keeps its spaces, while a token of spaces alone is
    // refused. The last rows cover "data" of the wrong type, errors with and without a message,
    // and a body that is not JSON.
    const Case cases[] = {
        {QJsonObject{{"status", 503}, {"json", QJsonObject{{"code", 423}, {"msg", "limit"}, {"data", QJsonObject{{"sessions", two_sessions}}}}}},
         false, "limit", "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", 57}, {"tokne", " t "}}}}}}, true, "", "57", " t "},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", "57"}, {"tokne", " t "}}}}}}, true, "", "57", " t "},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", 0}, {"tokne", "t"}}}}}}, false, invalid_identity, "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", 57}, {"tokne", "   "}}}}}}, false, invalid_identity, "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", 57}, {"token", "t"}}}}}}, false, invalid_identity, "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", "x"}}}}, false, invalid_identity, "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 500}}}}, false, "*", "", ""},
        {QJsonObject{{"json", QJsonObject{{"code", 309}, {"msg", "expired"}}}}, false, "expired", "", ""},
        {QJsonObject{{"body", "not json"}}, false, "*", "", ""},
    };
    // Sign-in must not report to the session error handler, not even for code 309, which does
    // reach it from a password change further down.
    int handler_calls = 0;
    client.set_session_error_handler([&](const core::ApiError&) { ++handler_calls; });
    for (const Case& c : cases) {
        standin().script("POST", "/api/clientUser/register", c.reply);
        const core::LoginResult result = login(password_login());
        const std::string label = QJsonDocument(c.reply).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(result.ok, c.ok) << label;
        // For these rows the exact wording is left open; only the presence of some text is
        // checked.
        if (c.error == "*")
            EXPECT_FALSE(result.error.empty()) << label;
        else
            EXPECT_EQ(result.error, c.error) << label;
        EXPECT_EQ(result.user_id, c.user_id) << label;
        EXPECT_EQ(result.token, c.token) << label;
        // The replies carry no name, so on success the display name is the phone number that was
        // typed in.
        EXPECT_EQ(result.display_name, c.ok ? "13800000000" : "") << label;
        if (c.error == "limit") {
            // ASSERT stops the test here, because the lines below index both sessions.
            ASSERT_EQ(result.sessions.size(), 2u);
            EXPECT_EQ(result.sessions[0].id, "s1");
            EXPECT_EQ(result.sessions[0].client_name, "PC-1");
            EXPECT_EQ(result.sessions[1].id, "s2");
            EXPECT_EQ(result.sessions[1].client_name, "");
        } else {
            EXPECT_TRUE(result.sessions.empty());
        }
    }
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(AccountTest, DeviceLimitAtTheStandIn)
{
    standin().set_data(QJsonObject{{"device_limit", QJsonArray{QJsonObject{{"id", "old-1"}, {"client_name", "PC"}, {"created_at", "x"}}}}});
    core::LoginResult result = login(password_login());
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.sessions.size(), 1u);
    core::LoginRequest replace = password_login();
    // The id is taken from the refusal itself, so the test covers the whole round trip a user
    // would make.
    replace.replace_session_id = result.sessions[0].id;
    result = login(replace);
    EXPECT_TRUE(result.ok) << result.error;
}

TEST_F(AccountTest, Logout)
{
    // Each call scripts its own reply first, so one helper serves the three outcomes.
    auto logout = [&] { return await_result([&](auto cb) { client.logout(kSession, cb); }); };
    // Without a "code" the outcome is unknown, so a fixed text is expected and the reply's "msg"
    // is not used.
    standin().script_json("POST", "/api/app/clientUser/logout", QJsonObject{{"msg", "x"}});
    EXPECT_EQ(logout(), std::make_pair(false, std::string("退出登录响应缺少业务状态")));
    standin().script_json("POST", "/api/app/clientUser/logout", QJsonObject{{"code", 500}, {"msg", "m"}});
    EXPECT_EQ(logout(), std::make_pair(false, std::string("m")));
    standin().script_json("POST", "/api/app/clientUser/logout", QJsonObject{{"code", 200}});
    EXPECT_EQ(logout(), std::make_pair(true, std::string()));
    const QJsonObject request = last_request("/api/app/clientUser/logout");
    // A logout has no fields to send, yet the body must be an empty JSON object and not empty
    // bytes.
    EXPECT_EQ(StandIn::body(request), QByteArray("{}"));
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
}

TEST_F(AccountTest, SmsCodeRequest)
{
    // Taken before the call, so it is a firm lower bound for the time inside the sign.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The number is chosen to break careless query building: a bare "+" may be read as a space,
    // "%41" as "A", and "&" would start another parameter.
    auto result = await_result([&](auto cb) { client.request_sms_code("+86 1%41&x", cb); });
    EXPECT_EQ(result, std::make_pair(true, std::string("验证码已发送")));
    const QJsonObject request = last_request("/generateCode");
    // The query is recorded as a list of pairs, so the order, phone before sign, is checked as
    // well.
    const QJsonArray query = request.value("query").toArray();
    ASSERT_EQ(query.size(), 2);
    EXPECT_EQ(query.at(0).toArray().at(0).toString(), "phone");
    EXPECT_EQ(query.at(0).toArray().at(1).toString(), "+86 1%41&x");
    EXPECT_EQ(query.at(1).toArray().at(0).toString(), "sign");
    // Decoded, the sign has 14 characters: ten digits of Unix time in seconds, then four
    // characters from the shared alphabet.
    const QByteArray sign = QByteArray::fromBase64(query.at(1).toArray().at(1).toString().toLatin1());
    ASSERT_EQ(sign.size(), 14);
    const qint64 seconds = sign.left(10).toLongLong();
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 5);
    for (char c : sign.mid(10))
        EXPECT_TRUE(sms_sign_alphabet().contains(c)) << c;
    // The request is made before sign-in, so it carries no token, and as a GET without a body it
    // declares no content type.
    for (const char* header : {"Authorization", "Content-Type"})
        EXPECT_FALSE(StandIn::header_names(request).contains(header)) << header;

    standin().script_json("GET", "/generateCode", QJsonObject{{"code", 400}, {"msg", "slow down"}});
    result = await_result([&](auto cb) { client.request_sms_code("1", cb); });
    EXPECT_EQ(result, std::make_pair(false, std::string("slow down")));
}

TEST_F(AccountTest, SmsSignTextDrawsFromTheAlphabet)
{
    const QByteArray alphabet("ABCDEFGH1");
    // Time and alphabet are passed in, so the first ten characters are fixed and only the last
    // four can vary. Many rounds make a character from outside the alphabet likely to show up.
    for (int i = 0; i < 200; ++i) {
        const QByteArray text = make_sms_sign_text(1700000000, alphabet);
        ASSERT_EQ(text.size(), 14);
        EXPECT_TRUE(text.startsWith("1700000000"));
        for (char c : text.mid(10))
            ASSERT_TRUE(alphabet.contains(c));
    }
}

TEST_F(AccountTest, PasswordChange)
{
    auto change = [&] {
        return await_result([&](auto cb) { client.change_password(kSession, "138", "1234", "new-pass", cb); });
    };
    standin().script_json("POST", "/api/app/clientUser/update", QJsonObject{{"code", 200}});
    EXPECT_EQ(change(), std::make_pair(true, std::string("密码修改成功")));
    // The session's id is text, but it must be sent as the JSON number 42.
    EXPECT_EQ(StandIn::body(last_request("/api/app/clientUser/update")),
              QByteArray(R"({"code":"1234","id":42,"password":"new-pass","phone":"138"})"));

    standin().script_json("POST", "/api/app/clientUser/update", QJsonObject{{"code", 309}, {"msg", "x"}});
    int handler_calls = 0;
    // Code 309 goes to the session error handler in place of the call's own callback.
    client.set_session_error_handler([&](const core::ApiError& e) {
        ++handler_calls;
        EXPECT_EQ(e.kind, 1);
    });
    bool called = false;
    // Called directly because await_result would wait its full time for a callback that is not
    // expected to come.
    client.change_password(kSession, "138", "1234", "p", [&](bool, std::string) { called = true; });
    ASSERT_TRUE(wait_until([&] { return handler_calls == 1; }));
    // Leaves time for a late callback, so the check below means that it stays silent.
    spin_for(200);
    EXPECT_FALSE(called);
}

TEST_F(AccountTest, NewUserState)
{
    // The first value is the flag itself and not a success mark, so only the error text tells "not
    // a new user" from a failed call.
    auto fetch = [&] {
        std::optional<std::pair<bool, std::string>> result;
        client.fetch_new_user_state(kSession, [&](bool is_new, std::string error) { result = std::make_pair(is_new, error); });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(false, std::string("<none>")));
    };
    standin().script_json("GET", "/api/app/clientUser/userInfo", QJsonObject{{"code", 200}, {"data", QJsonObject{{"is_new_user", true}}}});
    EXPECT_EQ(fetch(), std::make_pair(true, std::string()));
    const QJsonObject request = last_request("/api/app/clientUser/userInfo");
    EXPECT_EQ(request.value("raw_query").toString(), "id=42");
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
    // The flag must be a JSON boolean: the text "true" is an error, and so is a "data" array that
    // cannot hold the flag.
    standin().script_json("GET", "/api/app/clientUser/userInfo", QJsonObject{{"code", 200}, {"data", QJsonObject{{"is_new_user", "true"}}}});
    EXPECT_EQ(fetch(), std::make_pair(false, std::string("个人信息缺少有效的新用户标记")));
    standin().script_json("GET", "/api/app/clientUser/userInfo", QJsonObject{{"code", 200}, {"data", QJsonArray{}}});
    EXPECT_EQ(fetch(), std::make_pair(false, std::string("个人信息缺少有效的新用户标记")));
    standin().script_json("GET", "/api/app/clientUser/userInfo", QJsonObject{{"code", 401}, {"msg", "no"}});
    EXPECT_EQ(fetch(), std::make_pair(false, std::string("no")));
}

TEST_F(AccountTest, ViewerAndTakeover)
{
    // The argument picks the request: false reads the viewer state with a GET, true posts to the
    // takeover address. Both answer with the same kind of record.
    auto fetch = [&](bool take_over) {
        std::optional<core::AccountViewer> result;
        client.fetch_account_viewer(kSession, take_over, [&](core::AccountViewer v) { result = v; });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
        return result.value_or(core::AccountViewer{});
    };
    standin().script_json("GET", "/api/app/rent/viewer",
                          QJsonObject{{"code", 200}, {"data", QJsonObject{{"ready", true}, {"code", 200}, {"active", true}}}});
    core::AccountViewer viewer = fetch(false);
    EXPECT_TRUE(viewer.ready);
    EXPECT_TRUE(viewer.active);
    EXPECT_EQ(viewer.code, 200);
    QJsonObject request = last_request("/api/app/rent/viewer");
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");

    // The outer code of 200 is not enough: "data" says ready but has no code of its own, so the
    // viewer must not count as ready. The message comes from the outer "msg".
    standin().script_json("POST", "/api/app/rent/takeoverAll", QJsonObject{{"code", 200}, {"msg", "m"}, {"data", QJsonObject{{"ready", true}}}});
    viewer = fetch(true);
    EXPECT_FALSE(viewer.ready) << "no data.code";
    EXPECT_EQ(viewer.message, "m");
    request = last_request("/api/app/rent/takeoverAll");
    EXPECT_EQ(StandIn::body(request), QByteArray("{}"));
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
}

TEST_F(AccountTest, AccountCallsTimeOutAfterFifteenSeconds)
{
    standin().script("*", "/api/app/clientUser/logout", QJsonObject{{"stall", true}});
    standin().script("*", "/api/app/rent/viewer", QJsonObject{{"stall", true}});
    standin().script("*", "/api/clientUser/register", QJsonObject{{"stall", true}});
    // The three calls run side by side, so the test takes about one timeout and not the sum of
    // them. The clock starts before the first call.
    QElapsedTimer timer;
    timer.start();
    std::optional<std::pair<bool, std::string>> logout;
    std::optional<core::AccountViewer> viewer;
    bool signed_in = false;
    client.logout(kSession, [&](bool ok, std::string m) { logout = std::make_pair(ok, m); });
    client.fetch_account_viewer(kSession, false, [&](core::AccountViewer v) { viewer = v; });
    client.login(password_login(), [&](core::LoginResult) { signed_in = true; });
    ASSERT_TRUE(wait_until([&] { return logout && viewer; }, 60000));
    // The bound lies a second under the fifteen expected, which allows for coarse timers but still
    // catches a much shorter timeout.
    EXPECT_GE(timer.elapsed(), 14000);
    EXPECT_FALSE(logout->first);
    EXPECT_FALSE(logout->second.empty());
    EXPECT_FALSE(viewer->ready);
    EXPECT_FALSE(viewer->message.empty());
    // Sign-in started last, so it gets extra time after the other two have ended; it must still be
    // waiting.
    spin_for(1500);
    EXPECT_FALSE(signed_in) << "sign-in has no timeout";
}

TEST_F(AccountTest, Announcement)
{
    auto fetch = [&] {
        std::optional<std::pair<std::string, std::string>> result;
        client.fetch_announcement(kSession, [&](std::string a, std::string e) { result = std::make_pair(a, e); });
        EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(std::string("<none>"), std::string()));
    };
    // The setting is JSON text inside the JSON reply. The first entry is shown with its outer
    // spaces removed, "  first  " becoming "first", and the second is left out.
    const QString two = QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{"announcement_content", "  first  "}},
                                                                    QJsonObject{{"announcement_content", "second"}}})
                                              .toJson(QJsonDocument::Compact));
    standin().script_json("GET", "/api/config/1", QJsonObject{{"code", 200}, {"data", QJsonObject{{"config_info", two}}}});
    EXPECT_EQ(fetch(), std::make_pair(std::string("first"), std::string()));
    // Text that is not JSON means no announcement, which is not an error: both strings are empty.
    standin().script_json("GET", "/api/config/1", QJsonObject{{"code", 200}, {"data", QJsonObject{{"config_info", "plain text"}}}});
    EXPECT_EQ(fetch(), std::make_pair(std::string(), std::string()));
    standin().script_json("GET", "/api/config/1", QJsonObject{{"code", 500}});
    EXPECT_EQ(fetch(), std::make_pair(std::string(), std::string("读取公告失败")));
    int handler_calls = 0;
    client.set_session_error_handler([&](const core::ApiError&) { ++handler_calls; });
    // Code 310 does both: the callback gets the general error and the session error handler runs
    // once. In the password change the callback stayed silent for 309.
    standin().script_json("GET", "/api/config/1", QJsonObject{{"code", 310}});
    EXPECT_EQ(fetch(), std::make_pair(std::string(), std::string("读取公告失败")));
    EXPECT_EQ(handler_calls, 1);
}

TEST_F(AccountTest, DesktopRelease)
{
    auto reply_with = [](const QJsonValue& config_info) {
        return QJsonObject{{"code", 200}, {"data", QJsonObject{{"config_info", config_info}}}};
    };
    // Builds the form the client accepts: an array with one release, serialized to text.
    auto entry = [](const QString& version, const QString& link) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{
            {"version_num", version}, {"download_link", link}, {"up_date_content", "notes"}}}).toJson(QJsonDocument::Compact));
    };
    struct Case {
        QJsonValue config_info;
        std::string error;
    };
    const Case cases[] = {
        {entry("2.1.0", "https://127.0.0.1/pkg.vkpk"), ""},
        {QJsonObject{{"version_num", "2.1.0"}}, "桌面版本配置为空"},
        {R"({"version_num":"2.1.0"})", "桌面版本配置为空"},
        {entry("", "https://h/x"), "桌面版本配置缺少版本号或下载地址"},
        {entry("2.1.0", ""), "桌面版本配置缺少版本号或下载地址"},
        {entry("2.1.0", "ftp://h/x"), "桌面版本配置的版本号或下载地址格式错误"},
        {entry("2.1.0", "https:///x"), "桌面版本配置的版本号或下载地址格式错误"},
        {entry("v2", "https://h/x"), "桌面版本配置的版本号或下载地址格式错误"},
    };
    for (const Case& c : cases) {
        standin().script_json("GET", "/api/config/4", reply_with(c.config_info));
        std::optional<std::pair<core::DesktopRelease, std::string>> result;
        client.fetch_desktop_release(kSession, [&](core::DesktopRelease r, std::string e) { result = std::make_pair(r, e); });
        ASSERT_TRUE(wait_until([&] { return result.has_value(); }));
        EXPECT_EQ(result->second, c.error) << QJsonDocument::fromVariant(c.config_info.toVariant()).toJson().constData();
        if (c.error.empty()) {
            EXPECT_EQ(result->first.version, "2.1.0");
            EXPECT_EQ(result->first.download_link, "https://127.0.0.1/pkg.vkpk");
            EXPECT_EQ(result->first.notes, "notes");
        } else {
            // A refused release must not leave a usable version or link behind, even when one of
            // the two was fine.
            EXPECT_TRUE(result->first.version.empty() && result->first.download_link.empty());
        }
    }
}

TEST_F(AccountTest, BuiltInAccountFlowAtTheStandIn)
{
    // SMS sign-in against the stand-in's own sign check and code.
    auto sent = await_result([&](auto cb) { client.request_sms_code("13800000000", cb); });
    // Each step needs the one before it, so a failure ends the test here.
    ASSERT_TRUE(sent.first) << sent.second;
    // Four digits, as the login page's code field takes them.
    const core::LoginResult result = login({1, "13800000000", "1234", true, ""});
    ASSERT_TRUE(result.ok) << result.error;
    // Later calls use the id and token that the sign-in returned, which shows that the two fit
    // together.
    const core::UserSession session{result.user_id, result.display_name, result.token};
    std::optional<std::pair<bool, std::string>> state;
    client.fetch_new_user_state(session, [&](bool n, std::string e) { state = std::make_pair(n, e); });
    ASSERT_TRUE(wait_until([&] { return state.has_value(); }));
    EXPECT_EQ(state->second, "");
}

}  // namespace
