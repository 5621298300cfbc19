// Sign-in, logout, SMS code, password, new-user state, account viewer and
// the two service-wide configuration entries.
#include "transport/api/account_readers.h"
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/service_origins.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace orvane::transport {
namespace {

// 15 seconds, in milliseconds. logout() and both branches of fetch_account_viewer() pass it to
// send(); the other requests here leave that argument at its default.
constexpr int kAccountTimeoutMs = 15000;

// An empty object gives the two bytes {}; nothing is added between tokens, so the body is a single
// line.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// For calls that already have a session. login() cannot use it, because it runs before one exists,
// and sets the content type itself.
QNetworkRequest json_request(const QUrl& url, const core::UserSession& session)
{
    QNetworkRequest request = authorized_request(url, session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

// "login/clientId": made once per installation, kept across sign-outs.
QString installation_client_id()
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    QString id = settings.value(QStringLiteral("login/clientId")).toString();
    // An entry that is missing and one stored as an empty string both end here, so the function
    // does not return an empty id.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QStringLiteral("login/clientId"), id);
        // Written out at once: QSettings otherwise saves at a later moment, and a crash before
        // that would give the installation a different id on the next start.
        settings.sync();
    }
    return id;
}

}  // namespace

// The encoding works on UTF-8 bytes, so a system name with non-ASCII letters is handled byte by
// byte before it goes into a header.
QByteArray client_name_header(const QString& pretty_name)
{
    return percent_encode_all(pretty_name.toUtf8());
}

// Joins the decimal seconds and four random characters: 1700000000 gives ten digits plus four
// characters, 14 bytes in all. The alphabet must hold at least nine bytes, because indexes 0 to 8
// can be drawn.
QByteArray make_sms_sign_text(qint64 seconds, const QByteArray& alphabet)
{
    QByteArray text = QByteArray::number(seconds);
    for (int i = 0; i < 4; ++i) {
        // generate() returns 32 bits; keeping them in 64 leaves room for the multiplication by 9
        // below.
        const quint64 draw = QRandomGenerator::global()->generate();
        // Scales the draw to 0..8 without a modulo: 0 gives 0, 2147483648 gives 4 and the largest
        // draw, 4294967295, gives 8.
        text += alphabet.at(static_cast<int>((draw * 9u) >> 32));
    }
    return text;
}

// Checks the agreement, builds the body for the chosen mode and posts it without a session. Both
// the early refusal and the server's answer reach the caller as a LoginResult through deliver().
// There is no check_session_error() here, since no session exists that could have ended.
void RealApiClient::login(const core::LoginRequest& login_request, std::function<void(core::LoginResult)> callback)
{
    // Refused before anything is sent, and before a client id is created for the installation.
    if (!login_request.agreement_accepted) {
        core::LoginResult result;
        result.error = "请先阅读并同意用户协议。";
        deliver(callback, std::move(result));
        return;
    }
    QJsonObject body;
    // Mode 0 sends type "Login" with the credential under "password"; any other mode sends type
    // "phone" with the same credential under "code".
    const bool password = login_request.mode == 0;
    body.insert(QStringLiteral("type"), password ? QStringLiteral("Login") : QStringLiteral("phone"));
    body.insert(QStringLiteral("phone"), QString::fromStdString(login_request.phone));
    body.insert(password ? QStringLiteral("password") : QStringLiteral("code"),
                QString::fromStdString(login_request.credential));
    // The field is left out, not sent empty, when no session is to be replaced.
    if (!login_request.replace_session_id.empty())
        body.insert(QStringLiteral("replace_session_id"), QString::fromStdString(login_request.replace_session_id));

    QNetworkRequest request(sign_in_url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-Client-ID", installation_client_id().toUtf8());
    request.setRawHeader("X-Client-Name", client_name_header(QSysInfo::prettyProductName()));
    QNetworkReply* reply = send("POST", request, compact(body));
    // The phone is copied into the handler because login_request is only a reference and may be
    // gone when the reply arrives.
    on_finished(reply, [phone = login_request.phone, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData reply_data = read_reply(reply);
        const bool envelope_good = envelope_ok(reply_data.top, reply);
        core::LoginResult result = read_login_reply(reply_data.top, envelope_good, phone, reply_data.error_string);
        reply->deleteLater();
        deliver(callback, std::move(result));
    });
}

// The answer is delivered whether or not the server accepted the logout. A session error is not
// looked for, so the callback also runs when the session had already ended.
void RealApiClient::logout(const core::UserSession& session, ResultCallback callback)
{
    QNetworkReply* reply = send("POST", json_request(api_url(QStringLiteral("/api/app/clientUser/logout")), session),
                                QByteArray("{}"), kAccountTimeoutMs);
    on_finished(reply, [callback = std::move(callback)](QNetworkReply* reply) {
        const ServiceAnswer answer = read_logout_reply(read_reply(reply));
        reply->deleteLater();
        deliver(callback, answer.ok, answer.message);
    });
}

// Needs no session: the request carries only the phone and a sign made afresh from the current
// time, so two calls do not reuse one text.
void RealApiClient::request_sms_code(const std::string& phone, ResultCallback callback)
{
    // Base64 output is plain ASCII, which is why fromLatin1() below turns it into a QString
    // without loss.
    const QByteArray sign = make_sms_sign_text(QDateTime::currentSecsSinceEpoch(), sms_sign_alphabet()).toBase64();
    QUrl url = api_url(QStringLiteral("/generateCode"));
    set_query_items(url, {{QStringLiteral("phone"), QString::fromStdString(phone)},
                          {QStringLiteral("sign"), QString::fromLatin1(sign)}});
    QNetworkReply* reply = send("GET", QNetworkRequest(url));
    on_finished(reply, [callback = std::move(callback)](QNetworkReply* reply) {
        const ServiceAnswer answer = read_code_sent_reply(read_reply(reply));
        reply->deleteLater();
        deliver(callback, answer.ok, answer.message);
    });
}

// Sends the user id, phone, SMS code and new password in one update. The callback gets the
// server's verdict, except on a session error, when it is not called at all.
void RealApiClient::change_password(const core::UserSession& session, const std::string& phone,
                                    const std::string& code, const std::string& new_password, ResultCallback callback)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), user_id_json(session.user_id));
    body.insert(QStringLiteral("phone"), QString::fromStdString(phone));
    body.insert(QStringLiteral("code"), QString::fromStdString(code));
    body.insert(QStringLiteral("password"), QString::fromStdString(new_password));
    QNetworkReply* reply =
        send("POST", json_request(api_url(QStringLiteral("/api/app/clientUser/update")), session), compact(body));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const ServiceAnswer answer = read_password_changed_reply(data);
        reply->deleteLater();
        // Runs after deleteLater(), so the early return cannot leave the reply behind. The same
        // order is kept in the handlers below.
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, answer.ok, answer.message);
    });
}

// The callback receives the new-user flag first and the error text second. A caller must not wait
// for it without end: a session error finishes the handler without calling it.
void RealApiClient::fetch_new_user_state(const core::UserSession& session,
                                         std::function<void(bool, std::string)> callback)
{
    QUrl url = api_url(QStringLiteral("/api/app/clientUser/userInfo"));
    set_query_items(url, {{QStringLiteral("id"), QString::fromStdString(session.user_id)}});
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const NewUserReply state = read_new_user_reply(data);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, state.is_new, state.error);
    });
}

// take_over chooses between changing and only looking: true posts to takeoverAll, false reads the
// viewer. Both replies go through read_account_viewer(), so the caller handles one result type.
void RealApiClient::fetch_account_viewer(const core::UserSession& session, bool take_over,
                                         std::function<void(core::AccountViewer)> callback)
{
    // The POST carries an empty JSON object as its body; the GET passes an empty body only to
    // reach the timeout argument behind it.
    QNetworkReply* reply = take_over
        ? send("POST", json_request(api_url(QStringLiteral("/api/app/rent/takeoverAll")), session), QByteArray("{}"),
               kAccountTimeoutMs)
        : send("GET", json_request(api_url(QStringLiteral("/api/app/rent/viewer")), session), {}, kAccountTimeoutMs);
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        core::AccountViewer viewer = read_account_viewer(data);
        reply->deleteLater();
        // The viewer already read is dropped here, and the callback is not called.
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, std::move(viewer));
    });
}

// Unlike its neighbours, this one calls back in every outcome of the reply, including a session
// error.
void RealApiClient::fetch_announcement(const core::UserSession& session,
                                       std::function<void(std::string, std::string)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/config/1")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        AnnouncementReply read = read_announcement_reply(data);
        reply->deleteLater();
        // The announcement text is replaced by an empty one, while the error text that was read is
        // still handed over.
        if (check_session_error(data.http_status, data.top)) {
            deliver(callback, std::string(), std::move(read.error));
            return;
        }
        deliver(callback, std::move(read.announcement), std::move(read.error));
    });
}

// Delivers the release and the error text side by side, so the caller has to look at the error
// before using the release. A session error ends the call without a callback.
void RealApiClient::fetch_desktop_release(const core::UserSession& session,
                                          std::function<void(core::DesktopRelease, std::string)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/config/4")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        DesktopReleaseReply read = read_desktop_release_reply(data);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, std::move(read.release), std::move(read.error));
    });
}

}  // namespace orvane::transport
