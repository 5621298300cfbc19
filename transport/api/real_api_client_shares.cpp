// Device shares: grants, control requests, heartbeat and the share lists.
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/share_readers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

#include <cstdio>

namespace orvane::transport {

namespace {

// Builds the body for requests that name an existing share: it starts from share_id_object and
// adds the pairs in order. QJsonObject::insert replaces the value of a key that is already there,
// so a pair that reuses a key of the id object would overwrite the id. extend_share, for instance,
// passes hours and password and gets a body with the id plus those two keys.
QJsonObject with_share(const std::string& share_id, std::initializer_list<QPair<QString, QJsonValue>> more)
{
    QJsonObject body = share_id_object(share_id);
    for (const auto& item : more)
        body.insert(item.first, item.second);
    return body;
}

// The password goes into the body as given, read as UTF-8. An empty one is sent as an empty
// string, not left out; a request that must not carry the key has to skip the insert, as
// respond_share_control does.
QString password_value(const std::string& password) { return QString::fromStdString(password); }

// Error text for a list reply whose code is not 200. The code passes through QVariant so that a
// number and a string both print: 403 and "403" give code=403, and a missing code leaves the place
// after the equals sign empty. Both values go into one arg() call, which fills the places in a
// single pass, so a "%1" inside the server's msg stays as text.
std::string list_failure(const QJsonObject& top)
{
    return QStringLiteral("授权列表响应失败（code=%1）：%2")
        .arg(top.value(QLatin1String("code")).toVariant().toString(), top.value(QLatin1String("msg")).toString())
        .toStdString();
}

}  // namespace

// A share does not exist yet at this point, so the body is keyed by rent_id and with_share is not
// used. hours is forwarded as an integer without a range check, so a zero or negative value
// reaches the server as it is; a caller that wants a limit applies it first.
void RealApiClient::create_share(const core::UserSession& session, const std::string& rent_id,
                                 const std::string& grantee_phone, int hours, const std::string& password,
                                 ResultCallback callback)
{
    QJsonObject body;
    body.insert(QStringLiteral("rent_id"), share_id_value(rent_id));
    body.insert(QStringLiteral("grantee_phone"), QString::fromStdString(grantee_phone));
    body.insert(QStringLiteral("hours"), hours);
    body.insert(QStringLiteral("password"), password_value(password));
    post_json(session, QStringLiteral("/api/app/share/create"), body, std::move(callback));
}

// hours travels as a JSON number next to the share id. The code does not work out a new end time;
// it forwards the figure and leaves its meaning to the server.
void RealApiClient::extend_share(const core::UserSession& session, const std::string& share_id, int hours,
                                 const std::string& password, ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/extend"),
              with_share(share_id, {{QStringLiteral("hours"), hours}, {QStringLiteral("password"), password_value(password)}}),
              std::move(callback));
}

void RealApiClient::revoke_share(const core::UserSession& session, const std::string& share_id,
                                 const std::string& password, ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/revoke"),
              with_share(share_id, {{QStringLiteral("password"), password_value(password)}}), std::move(callback));
}

void RealApiClient::request_share_control(const core::UserSession& session, const std::string& share_id,
                                          const std::string& password, ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/requestControl"),
              with_share(share_id, {{QStringLiteral("password"), password_value(password)}}), std::move(callback));
}

// The approve flag is sent for both answers, so a refusal is an explicit false and not a missing
// key.
void RealApiClient::respond_share_control(const core::UserSession& session, const std::string& share_id,
                                          bool approve, const std::string& password, ResultCallback callback)
{
    QJsonObject body = with_share(share_id, {{QStringLiteral("approve"), approve}});
    // Only an approval carries the password. For a refusal the argument is ignored, so callers may
    // pass an empty string with approve set to false.
    if (approve)
        body.insert(QStringLiteral("password"), password_value(password));
    post_json(session, QStringLiteral("/api/app/share/respond"), body, std::move(callback));
}

void RealApiClient::return_share_control(const core::UserSession& session, const std::string& share_id,
                                         const std::string& password, ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/returnControl"),
              with_share(share_id, {{QStringLiteral("password"), password_value(password)}}), std::move(callback));
}

void RealApiClient::close_owner_control(const core::UserSession& session, const std::string& share_id,
                                        const std::string& password, ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/closeOwnerControl"),
              with_share(share_id, {{QStringLiteral("password"), password_value(password)}}), std::move(callback));
}

// Needs no password, so the bare id object is the whole body.
void RealApiClient::cancel_share_request(const core::UserSession& session, const std::string& share_id,
                                         ResultCallback callback)
{
    post_json(session, QStringLiteral("/api/app/share/cancelRequest"), share_id_object(share_id), std::move(callback));
}

// Sends the request by hand instead of through post_json, because the callback takes a parsed
// heartbeat and an error text and not the ok/text pair of a ResultCallback. An empty error text
// marks success.
void RealApiClient::send_share_heartbeat(const core::UserSession& session, const std::string& share_id,
                                         std::function<void(core::DeviceShareHeartbeat, std::string)> callback)
{
    QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/app/share/heartbeat")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply =
        send("POST", request, QJsonDocument(share_id_object(share_id)).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        // deleteLater defers the deletion until control is back in the event loop, and r already
        // holds what the handler needs, so no later return has to free the reply.
        reply->deleteLater();
        // On a session error the handler ends without delivering to the callback, and the other
        // share fetches here do the same. A caller must not count on the callback alone to leave a
        // waiting state.
        if (check_session_error(r.http_status, r.top))
            return;
        // Both layers must agree: the transfer had no network error and the code inside the JSON
        // is 200. An HTTP success with another code is still a failure, and then the server's msg
        // or the network error text is delivered with a default heartbeat.
        const bool ok = !r.network_error && json_int(r.top.value(QLatin1String("code"))) == 200;
        if (!ok) {
            deliver(callback, core::DeviceShareHeartbeat {}, msg_or(r.top, r.error_string));
            return;
        }
        // A data value that is missing or not an object turns into an empty object here, so
        // read_share_heartbeat must cope with absent keys.
        deliver(callback, read_share_heartbeat(r.top.value(QLatin1String("data")).toObject()), std::string());
    });
}

// Fetches the shares the user has granted and logs one timing line per reply. The list is already
// parsed when the completion handler runs; the handler judges the reply, marks the entries as
// owned and delivers them.
void RealApiClient::fetch_shares(const core::UserSession& session, SharesCallback callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/app/share/list")), session));
    // The list is read off the GUI thread when it is large; the timings
    // are what the GUI thread spent.
    const auto read = [](const ReplyBody& body) { return parse_device_shares(body.document); };
    // The reader captures nothing, so it touches neither the client nor the callback and can run
    // on another thread. The handler that follows uses this and belongs on the client's side.
    on_finished(reply, read, [this, callback = std::move(callback)](QNetworkReply* reply,
                                                                     std::vector<core::DeviceShareSummary> shares) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray& body = reply_body(reply).bytes;
        // restart() returns the elapsed time and sets the clock back to zero, so the stages do not
        // overlap: read_ms ends here, json_ms after the entry count, and status_ms after the
        // session check. Moving a statement across a restart moves its cost into another figure.
        const qint64 read_ms = clock.restart();
        const QJsonObject top = reply_body(reply).top();
        // Counts the raw array elements, while the shares figure logged below counts the parsed
        // ones. A gap between the two shows entries that the parser left out. Data that is not an
        // array counts as 0.
        const int entries = top.value(QLatin1String("data")).toArray().size();
        const qint64 json_ms = clock.restart();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool network_error = reply->error() != QNetworkReply::NoError;
        const std::string error_string = reply_error_text(reply);
        reply->deleteLater();
        const QByteArray head = "[api-share-list-timing] path=/api/app/share/list bytes=" + QByteArray::number(body.size()) +
                                " entries=" + QByteArray::number(entries);
        // The session error path writes its own log line, with zeros for the stages it does not
        // reach, and leaves before anything is delivered.
        if (check_session_error(status, top)) {
            std::fprintf(stderr, "%s read_ms=%lld json_ms=%lld parse_ms=0 completion_ms=0 session_error=true\n",
                         head.constData(), static_cast<long long>(read_ms), static_cast<long long>(json_ms));
            return;
        }
        const qint64 status_ms = clock.restart();
        qint64 parse_ms = 0;
        bool parsed = false;
        if (network_error) {
            deliver(callback, std::vector<core::DeviceShareSummary> {}, error_string);
        } else if (json_int(top.value(QLatin1String("code"))) == 200) {
            // The parser is shared with fetch_received_shares and is not told which list it reads,
            // so ownership is set here from the endpoint that was asked.
            for (core::DeviceShareSummary& share : shares)
                share.is_owner = true;
            // The parsing is already over, so parse_ms measures just the loop that sets is_owner.
            // The restart also keeps that loop out of completion_ms.
            parse_ms = clock.restart();
            parsed = true;
            // Passed without std::move, because shares.size() is read again for the log line
            // below.
            deliver(callback, shares, std::string());
        } else {
            deliver(callback, std::vector<core::DeviceShareSummary> {}, list_failure(top));
        }
        // On success this covers the deliver call alone, since the clock was restarted just before
        // it. On the failure branches it runs from the status_ms restart, and parse_ms stays 0.
        const qint64 completion_ms = clock.elapsed();
        QByteArray line = head;
        if (parsed)
            line += " shares=" + QByteArray::number(static_cast<qulonglong>(shares.size()));
        line += " read_ms=" + QByteArray::number(read_ms) + " json_ms=" + QByteArray::number(json_ms) +
                " status_ms=" + QByteArray::number(status_ms) + " parse_ms=" + QByteArray::number(parse_ms) +
                " completion_ms=" + QByteArray::number(completion_ms);
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
    });
}

// The counterpart of fetch_shares for grants made to this user: same parser and same order of
// checks, but is_owner is left as the parser set it, and no timings are logged.
void RealApiClient::fetch_received_shares(const core::UserSession& session, SharesCallback callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/app/share/received")), session));
    const auto read = [](const ReplyBody& body) { return parse_device_shares(body.document); };
    on_finished(reply, read, [this, callback = std::move(callback)](QNetworkReply* reply,
                                                                     std::vector<core::DeviceShareSummary> shares) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool network_error = reply->error() != QNetworkReply::NoError;
        const std::string error_string = reply_error_text(reply);
        reply->deleteLater();
        if (check_session_error(status, top))
            return;
        // The network error is tested before the code, because a failed transfer may have no
        // usable JSON, and list_failure would then print an empty code and message.
        if (network_error)
            deliver(callback, std::vector<core::DeviceShareSummary> {}, error_string);
        else if (json_int(top.value(QLatin1String("code"))) == 200)
            deliver(callback, std::move(shares), std::string());
        else
            deliver(callback, std::vector<core::DeviceShareSummary> {}, list_failure(top));
    });
}

// Gets both directions from one request, so the two lists come from the same server answer. They
// are delivered together or not at all: a failure delivers two empty lists and a text.
void RealApiClient::fetch_active_shares(
    const core::UserSession& session,
    std::function<void(std::vector<core::DeviceShareSummary>, std::vector<core::DeviceShareSummary>, std::string)>
        callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/app/share/active")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const bool ok = envelope_ok(r.top, reply);
        const std::string message = msg_or(r.top, r.error_string);
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        using List = std::vector<core::DeviceShareSummary>;
        if (!ok) {
            deliver(callback, List {}, List {}, message);
            return;
        }
        const QJsonObject data = r.top.value(QLatin1String("data")).toObject();
        const QJsonValue sent = data.value(QLatin1String("sent"));
        const QJsonValue received = data.value(QLatin1String("received"));
        // A missing key gives an undefined value, which is not an array, so it ends here and is
        // not shown as "no shares". An empty array passes and is a valid answer. Data that is not
        // an object becomes an empty object, so both keys are missing and it ends here too.
        if (!sent.isArray() || !received.isArray()) {
            deliver(callback, List {}, List {}, std::string("授权状态响应结构异常"));
            return;
        }
        // The flag is true for sent and false for received: both arrays go through the same
        // parser, and this is where the direction is told apart.
        deliver(callback, parse_device_share_array(sent.toArray(), true),
                parse_device_share_array(received.toArray(), false), std::string());
    });
}

// Asks the same endpoint as fetch_active_shares but looks at received alone, so a reply without a
// sent array still succeeds here.
void RealApiClient::fetch_active_received_shares(const core::UserSession& session, SharesCallback callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/app/share/active")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        if (r.network_error) {
            deliver(callback, std::vector<core::DeviceShareSummary> {}, r.error_string);
            return;
        }
        if (json_int(r.top.value(QLatin1String("code"))) != 200) {
            deliver(callback, std::vector<core::DeviceShareSummary> {}, list_failure(r.top));
            return;
        }
        const QJsonValue data = r.top.value(QLatin1String("data"));
        const QJsonValue received = data.toObject().value(QLatin1String("received"));
        if (!data.isObject() || !received.isArray()) {
            deliver(callback, std::vector<core::DeviceShareSummary> {}, std::string("有效授权接口响应结构错误"));
            return;
        }
        // parse_device_shares expects a document with the list under data, while here the list
        // sits one level deeper. Wrapping it again as {"data": received} lets the same parser read
        // it.
        deliver(callback, parse_device_shares(QJsonDocument(QJsonObject {{QStringLiteral("data"), received}})),
                std::string());
    });
}

}  // namespace orvane::transport
