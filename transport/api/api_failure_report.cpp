#include "transport/api/api_failure_report.h"

#include "app/platform/view_kind.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvane::transport {

bool is_watched_api_url(const QUrl& url, const QUrl& api_origin)
{
    return url.host(QUrl::FullyDecoded) == api_origin.host(QUrl::FullyDecoded)
        && url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/api/"));
}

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

std::optional<ApiFailureFacts> judge_api_reply(QNetworkReply* reply, const QUrl& api_origin)
{
    if (!reply || !is_watched_api_url(reply->url(), api_origin))
        return std::nullopt;
    QByteArray body;
    if (reply->isReadable())
        body = reply->peek(reply->bytesAvailable());
    QJsonParseError parse_error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse_error);
    const bool not_json = parse_error.error != QJsonParseError::NoError || !document.isObject();
    const QJsonValue code = document.object().value(QLatin1String("code"));
    const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool network_error = reply->error() != QNetworkReply::NoError;
    const bool failed = network_error || http_status >= 400 || not_json
        || (code.isDouble() && code.toDouble() != 200.0);
    if (!failed)
        return std::nullopt;

    ApiFailureFacts facts;
    facts.event_code = network_error ? 1 : (not_json ? 2 : 1);
    facts.http_status = http_status;
    facts.network_error = reply->error();
    facts.view_kind = reply->property(platform::view_kind_property).toInt();
    if (code.isDouble())
        facts.api_code = static_cast<std::int64_t>(code.toDouble());
    const QString path = reply->url().path(QUrl::FullyDecoded);
    facts.operation = api_operation_of(path);
    facts.message_hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
    if (path.isEmpty())
        facts.message_hash.clear();
    return facts;
}

}  // namespace orvane::transport
