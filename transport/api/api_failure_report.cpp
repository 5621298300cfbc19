/*
 * Judges replies from the watched API and describes the failed ones as diagnostic events; a good
 * or foreign reply gives no event. The event carries an operation number and a hash of the path
 * instead of the path itself.
 */
#include "transport/api/api_failure_report.h"

#include "app/platform/view_kind.h"
#include "transport/api/reply_body.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane::transport {

// Only hosts are compared, not scheme or port. A path of "/api" without the second slash does not
// count.
bool is_watched_api_url(const QUrl& url, const QUrl& api_origin)
{
    return url.host(QUrl::FullyDecoded) == api_origin.host(QUrl::FullyDecoded)
        && url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/api/"));
}

// The first match wins: "/api/config/share" gives 3, not 5.
std::int64_t api_operation_of(const QString& path)
{
    if (path.contains(QLatin1String("allPhone")))
        return 1;
    if (path.contains(QLatin1String("streamBatch")))
        return 2;
    if (path.contains(QLatin1String("share")))
        return 3;
    if (path.contains(QLatin1String("viewer")))
        return 4;
    if (path.startsWith(QLatin1String("/api/config")))
        return 5;
    return 6;
}

std::optional<RuntimeDiagnosticEvent> judge_api_reply(QNetworkReply* reply, const QUrl& api_origin)
{
    if (!reply || !is_watched_api_url(reply->url(), api_origin))
        return std::nullopt;
    const ReplyBody& body = reply_body(reply);
    const bool not_json = !body.json || !body.document.isObject();
    const QJsonValue code = body.top().value(QLatin1String("code"));
    const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool network_error = reply->error() != QNetworkReply::NoError;
    // A JSON object without a numeric code is no failure here, unlike in envelope_ok. HTTP 200
    // with code 500 is one.
    const bool failed = network_error || http_status >= 400 || not_json
        || (code.isDouble() && code.toDouble() != 200.0);
    if (!failed)
        return std::nullopt;

    RuntimeDiagnosticEvent event;
    event.category = RuntimeDiagnosticEvent::ApiRequest;
    // Invalid means the transfer worked but brought no JSON object; a transfer error takes
    // precedence over an unreadable body.
    event.event_code = (!network_error && not_json) ? RuntimeDiagnosticEvent::ApiReplyInvalid
                                                    : RuntimeDiagnosticEvent::ApiRequestFailed;
    event.http_status = http_status;
    event.network_error = reply->error();
    event.view_kind = reply->property(platform::view_kind_property).toInt();
    if (code.isDouble())
        event.api_code = static_cast<std::int64_t>(code.toDouble());
    const QString path = reply->url().path(QUrl::FullyDecoded);
    event.operation = api_operation_of(path);
    event.message_hash = message_hash(path);
    return event;
}

}  // namespace orvane::transport
