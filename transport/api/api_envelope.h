#pragma once

#include "core/api_error.h"
#include "core/user_session.h"

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <string>
#include <utility>
#include <vector>

namespace orvane::transport {

// Request building.
QNetworkRequest authorized_request(const QUrl& url, const core::UserSession& session);
// Sends a form-data multipart to `url` with the session's token, by PUT when
// `put` and by POST otherwise; the reply takes ownership of the form.
QNetworkReply* send_form(QNetworkAccessManager* network, const QUrl& url, const core::UserSession& session,
                         QHttpMultiPart* form, bool put = false);
QJsonValue user_id_json(const std::string& user_id);
QString normalize_server_address(const QString& address);
// Every byte other than ASCII letters, digits and "-._~" as %XX (upper case).
QByteArray percent_encode_all(const QByteArray& utf8);
// Sets the URL's query to the items in order, names and values fully
// percent-encoded, so "+", "&" and "%" reach the service as typed.
void set_query_items(QUrl& url, const std::vector<std::pair<QString, QString>>& items);

// Reply reading.
bool envelope_ok(const QJsonObject& top, const QNetworkReply* reply);
std::string envelope_message(const QJsonObject& top, const QNetworkReply* reply, const std::string& fallback);
core::ApiError make_api_error(int http_status, int api_code, const std::string& message);

// A JSON value read as a 32-bit integer: numbers only, 0 otherwise.
int json_int(const QJsonValue& value);
// The top-level "msg" when it is a string, else the fallback.
std::string msg_or(const QJsonObject& top, const std::string& fallback);

// Whether the reply says another client took the account's screen (code
// 425, at the top or in an entry of its data array). Scans the whole data
// array: a reader's job, off the GUI thread for a large reply.
bool is_screen_takeover(const QJsonObject& top);

// What every reply handler reads first.
struct ReplyData {
    QJsonObject top;        // empty when the body is not a JSON object
    int http_status = 0;    // 0 when there was no HTTP status
    bool network_error = false;
    std::string error_string;
};
ReplyData read_reply(QNetworkReply* reply);
// Why a transfer failed: the network layer's own words when it cut the
// reply off (see DiagnosticNetwork), else Qt's error text.
std::string reply_error_text(const QNetworkReply* reply);

}  // namespace orvane::transport
