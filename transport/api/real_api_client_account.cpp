// Sign-in, logout, SMS code, password, new-user state, account viewer and
// the two service-wide configuration entries.
#include "transport/api/account_readers.h"
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/service_origins.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>
#include <QVersionNumber>

namespace orvane::transport {
namespace {

constexpr int kAccountTimeoutMs = 15000;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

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
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QStringLiteral("login/clientId"), id);
        settings.sync();
    }
    return id;
}

QJsonObject data_object(const QJsonObject& top)
{
    return top.value(QLatin1String("data")).toObject();
}

}  // namespace

QByteArray client_name_header(const QString& pretty_name)
{
    return percent_encode_all(pretty_name.toUtf8());
}

QByteArray make_sms_sign_text(qint64 seconds, const QByteArray& alphabet)
{
    QByteArray text = QByteArray::number(seconds);
    for (int i = 0; i < 4; ++i) {
        const quint64 draw = QRandomGenerator::global()->generate();
        text += alphabet.at(static_cast<int>((draw * 9u) >> 32));
    }
    return text;
}

void RealApiClient::login(const core::LoginRequest& login_request, std::function<void(core::LoginResult)> callback)
{
    if (!login_request.agreement_accepted) {
        core::LoginResult result;
        result.error = "请先阅读并同意用户协议。";
        deliver(callback, std::move(result));
        return;
    }
    QJsonObject body;
    const bool password = login_request.mode == 0;
    body.insert(QStringLiteral("type"), password ? QStringLiteral("Login") : QStringLiteral("phone"));
    body.insert(QStringLiteral("phone"), QString::fromStdString(login_request.phone));
    body.insert(password ? QStringLiteral("password") : QStringLiteral("code"),
                QString::fromStdString(login_request.credential));
    if (!login_request.replace_session_id.empty())
        body.insert(QStringLiteral("replace_session_id"), QString::fromStdString(login_request.replace_session_id));

    QNetworkRequest request(sign_in_url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-Client-ID", installation_client_id().toUtf8());
    request.setRawHeader("X-Client-Name", client_name_header(QSysInfo::prettyProductName()));
    QNetworkReply* reply = send("POST", request, compact(body));
    on_finished(reply, [phone = login_request.phone, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData reply_data = read_reply(reply);
        const bool envelope_good = envelope_ok(reply_data.top, reply);
        core::LoginResult result = read_login_reply(reply_data.top, envelope_good, phone, reply_data.error_string);
        reply->deleteLater();
        deliver(callback, std::move(result));
    });
}

void RealApiClient::logout(const core::UserSession& session, ResultCallback callback)
{
    QNetworkReply* reply = send("POST", json_request(api_url(QStringLiteral("/api/app/clientUser/logout")), session),
                                QByteArray("{}"), kAccountTimeoutMs);
    on_finished(reply, [callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const bool good = envelope_ok(data.top, reply);
        std::string message;
        if (data.network_error)
            message = data.error_string;
        else if (data.top.contains(QLatin1String("code")))
            message = msg_or(data.top, std::string());
        else
            message = "退出登录响应缺少业务状态";
        reply->deleteLater();
        deliver(callback, good, message);
    });
}

void RealApiClient::request_sms_code(const std::string& phone, ResultCallback callback)
{
    const QByteArray sign = make_sms_sign_text(QDateTime::currentSecsSinceEpoch(), sms_sign_alphabet()).toBase64();
    QUrl url = api_url(QStringLiteral("/generateCode"));
    set_query_items(url, {{QStringLiteral("phone"), QString::fromStdString(phone)},
                          {QStringLiteral("sign"), QString::fromLatin1(sign)}});
    QNetworkReply* reply = send("GET", QNetworkRequest(url));
    on_finished(reply, [callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const bool good = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(data.top, good ? std::string("验证码已发送") : data.error_string);
        reply->deleteLater();
        deliver(callback, good, message);
    });
}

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
        const bool ok = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(data.top, ok ? std::string("密码修改成功") : data.error_string);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, ok, message);
    });
}

void RealApiClient::fetch_new_user_state(const core::UserSession& session,
                                         std::function<void(bool, std::string)> callback)
{
    QUrl url = api_url(QStringLiteral("/api/app/clientUser/userInfo"));
    set_query_items(url, {{QStringLiteral("id"), QString::fromStdString(session.user_id)}});
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const QJsonValue flag = data_object(data.top).value(QLatin1String("is_new_user"));
        const bool good = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(data.top, data.error_string);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        if (!good)
            deliver(callback, false, message);
        else if (flag.isBool())
            deliver(callback, flag.toBool(), std::string());
        else
            deliver(callback, false, std::string("个人信息缺少有效的新用户标记"));
    });
}

void RealApiClient::fetch_account_viewer(const core::UserSession& session, bool take_over,
                                         std::function<void(core::AccountViewer)> callback)
{
    QNetworkReply* reply = take_over
        ? send("POST", json_request(api_url(QStringLiteral("/api/app/rent/takeoverAll")), session), QByteArray("{}"),
               kAccountTimeoutMs)
        : send("GET", json_request(api_url(QStringLiteral("/api/app/rent/viewer")), session), {}, kAccountTimeoutMs);
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const QJsonObject inner = data_object(data.top);
        core::AccountViewer viewer;
        viewer.code = json_int(data.top.value(QLatin1String("code")));
        viewer.active = inner.value(QLatin1String("active")).toBool(false);
        viewer.ready = inner.value(QLatin1String("ready")).toBool(false)
            && json_int(inner.value(QLatin1String("code"))) == 200 && !data.network_error;
        viewer.message = msg_or(data.top, data.error_string);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        deliver(callback, std::move(viewer));
    });
}

void RealApiClient::fetch_announcement(const core::UserSession& session,
                                       std::function<void(std::string, std::string)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/config/1")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        std::string announcement;
        std::string error;
        if (envelope_ok(data.top, reply)) {
            QJsonValue value = data_object(data.top).value(QLatin1String("config_info"));
            if (value.isString()) {
                const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
                if (document.isArray())
                    value = document.array();
                else if (document.isObject())
                    value = document.object();
            }
            if (value.isArray() && !value.toArray().isEmpty())
                value = value.toArray().first();
            if (value.isObject())
                announcement =
                    value.toObject().value(QLatin1String("announcement_content")).toString().trimmed().toStdString();
        } else {
            error = envelope_message(data.top, reply, "读取公告失败");
        }
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top)) {
            deliver(callback, std::string(), error);
            return;
        }
        deliver(callback, announcement, error);
    });
}

void RealApiClient::fetch_desktop_release(const core::UserSession& session,
                                          std::function<void(core::DesktopRelease, std::string)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/config/4")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const bool good = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        if (!good) {
            const std::string msg = msg_or(data.top, std::string());
            deliver(callback, core::DesktopRelease{}, msg.empty() ? data.error_string : msg);
            return;
        }
        const QString info = data_object(data.top).value(QLatin1String("config_info")).toString();
        const QJsonArray entries = QJsonDocument::fromJson(info.toUtf8()).array();
        if (entries.isEmpty()) {
            deliver(callback, core::DesktopRelease{}, std::string("桌面版本配置为空"));
            return;
        }
        const QJsonObject entry = entries.first().toObject();
        const QString version = entry.value(QLatin1String("version_num")).toString();
        const QString link = entry.value(QLatin1String("download_link")).toString();
        const QString notes = entry.value(QLatin1String("up_date_content")).toString();
        if (version.isEmpty() || link.isEmpty()) {
            deliver(callback, core::DesktopRelease{}, std::string("桌面版本配置缺少版本号或下载地址"));
            return;
        }
        const QUrl url(link);
        const bool well_formed = !QVersionNumber::fromString(version).isNull() && url.isValid()
            && !url.host().isEmpty() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        if (!well_formed) {
            deliver(callback, core::DesktopRelease{}, std::string("桌面版本配置的版本号或下载地址格式错误"));
            return;
        }
        deliver(callback, core::DesktopRelease{version.toStdString(), link.toStdString(), notes.toStdString()},
                std::string());
    });
}

}  // namespace orvane::transport
