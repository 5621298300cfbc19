/*
 * Builds requests to the service and reads the envelope its replies share, a JSON object with a
 * "code" and a text. read_reply copies body, HTTP status and transfer error out of a reply into
 * ReplyData, so later readers no longer need the reply object. make_api_error sorts the HTTP
 * status and the envelope's code into one kind of error. The functions keep no state between
 * calls.
 */
#include "transport/api/api_envelope.h"

#include "transport/api/reply_body.h"

#include <QJsonDocument>

namespace orvane::transport {

QNetworkRequest authorized_request(const QUrl& url, const core::UserSession& session)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(session.token));
    return request;
}

QNetworkReply* send_form(QNetworkAccessManager* network, const QUrl& url, const core::UserSession& session,
                         QHttpMultiPart* form, bool put)
{
    QNetworkRequest request = authorized_request(url, session);
    // The boundary must be the one the form writes between its parts, or the receiver cannot split
    // the body.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + form->boundary());
    QNetworkReply* reply = put ? network->put(request, form) : network->post(request, form);
    // The form has to live until the upload ends and the network manager does not own it; as the
    // reply's child it is deleted with the reply.
    form->setParent(reply);
    return reply;
}

// "42" becomes the number 42, while "u42" or a value beyond 64 signed bits stays a string.
QJsonValue user_id_json(const std::string& user_id)
{
    bool ok = false;
    const qlonglong number = QString::fromStdString(user_id).toLongLong(&ok, 10);
    if (ok)
        return QJsonValue(static_cast<qint64>(number));
    return QJsonValue(QString::fromStdString(user_id));
}

QString normalize_server_address(const QString& address)
{
    QString text = address.trimmed();
    if (text.isEmpty())
        return {};
    // White space or control characters inside an address are no part of
    // any server's address: refused rather than sent along.
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return {};
    // The scheme goes in front before parsing, since QUrl could take the name in "server:8080" for
    // a scheme.
    if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return {};
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QByteArray percent_encode_all(const QByteArray& utf8)
{
    return utf8.toPercentEncoding(QByteArray(), QByteArray());
}

void set_query_items(QUrl& url, const std::vector<std::pair<QString, QString>>& items)
{
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += percent_encode_all(name.toUtf8()) + '=' + percent_encode_all(value.toUtf8());
    }
    // The text is already encoded ("a+b" is a%2Bb by now), and StrictMode takes it as such.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

bool envelope_ok(const QJsonObject& top, const QNetworkReply* reply)
{
    if (reply && reply->error() != QNetworkReply::NoError)
        return false;
    // The code must be a JSON number: "200" as text fails, as does a missing code.
    const QJsonValue code = top.value(QLatin1String("code"));
    return code.isDouble() && code.toDouble() == 200.0;
}

// Only the type is tested, so an empty "msg" wins over "message" and the fallback. Callers that
// must show something check for empty, as read_announcement_reply does.
std::string envelope_message(const QJsonObject& top, const QNetworkReply* reply, const std::string& fallback)
{
    const QJsonValue msg = top.value(QLatin1String("msg"));
    if (msg.isString())
        return msg.toString().toStdString();
    const QJsonValue message = top.value(QLatin1String("message"));
    if (message.isString())
        return message.toString().toStdString();
    if (reply && reply->error() != QNetworkReply::NoError)
        return reply_error_text(reply);
    return fallback;
}

// The order of the tests decides. HTTP 200 with code 309 is LoginExpired, 200 with 500 is Server,
// 200 with 0 is None, 404 with 0 is InvalidResponse, and 0 with 0 is Network. The first two kinds
// use fixed texts and ignore `message`.
core::ApiError make_api_error(int http_status, int api_code, const std::string& message)
{
    core::ApiError error;
    if (http_status == 309 || api_code == 309) {
        error.kind = core::ApiError::LoginExpired;
        error.message = "登录已过期，请重新登录。";
    } else if (http_status == 310 || api_code == 310) {
        error.kind = core::ApiError::SignedInElsewhere;
        error.message = "账户已在其他设备登录。";
    } else if (http_status >= 500 || api_code >= 500) {
        error.kind = core::ApiError::Server;
        error.message = message.empty() ? "服务器错误。" : message;
    } else if (http_status != 0) {
        if (http_status >= 200 && http_status <= 299 && (api_code == 0 || api_code == 200)) {
            error.kind = core::ApiError::None;
        } else {
            error.kind = core::ApiError::InvalidResponse;
            error.message = message.empty() ? "响应无效。" : message;
        }
    } else {
        error.kind = core::ApiError::Network;
        error.message = message.empty() ? "网络错误。" : message;
    }
    return error;
}

// A fraction such as 200.5 or a number outside the int range gives 0 as well.
int json_int(const QJsonValue& value)
{
    return value.toInt(0);
}

std::string msg_or(const QJsonObject& top, const std::string& fallback)
{
    const QJsonValue msg = top.value(QLatin1String("msg"));
    return msg.isString() ? msg.toString().toStdString() : fallback;
}

bool is_screen_takeover(const QJsonObject& top)
{
    if (json_int(top.value(QLatin1String("code"))) == 425)
        return true;
    const QJsonValue data = top.value(QLatin1String("data"));
    if (data.isArray()) {
        for (const QJsonValue& element : data.toArray()) {
            if (element.isObject() && json_int(element.toObject().value(QLatin1String("code"))) == 425)
                return true;
        }
    }
    return false;
}

ReplyData read_reply(QNetworkReply* reply)
{
    ReplyData data;
    data.top = reply_body(reply).top();
    data.http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    data.network_error = reply->error() != QNetworkReply::NoError;
    // Filled whether or not the transfer failed; network_error is what tells the two apart.
    data.error_string = reply_error_text(reply);
    return data;
}

std::string reply_error_text(const QNetworkReply* reply)
{
    // A property that was never set reads as an invalid QVariant, which selects Qt's text.
    const QVariant refusal = reply->property("orvaneRefusal");
    return (refusal.isValid() ? refusal.toString() : reply->errorString()).toStdString();
}

}  // namespace orvane::transport
