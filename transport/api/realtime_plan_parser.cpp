/*
 * Turns a realtime ticket reply into a checked plan and derives the addresses of its media node.
 * The overload for bytes parses and passes on to the one for documents, which tests the envelope,
 * copies the fields, validates the plan and only then rewrites the endpoint's path. The three
 * address helpers take what they need from the plan's stream_endpoint and device_id, so they work
 * on a plan this parser has accepted.
 */
#include "transport/api/realtime_plan_parser.h"

#include "transport/api/device_readers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane::transport {

std::pair<std::optional<core::RealtimePlan>, std::string> parse_realtime_plan(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A null document is no object, so broken JSON ends with the same text as valid JSON that is
    // an array.
    return parse_realtime_plan(error.error == QJsonParseError::NoError ? document : QJsonDocument());
}

std::pair<std::optional<core::RealtimePlan>, std::string> parse_realtime_plan(const QJsonDocument& document)
{
    if (!document.isObject())
        return {std::nullopt, "实时会话响应不是有效 JSON。"};
    const QJsonObject top = document.object();
    const QJsonValue data_value = top.value(QLatin1String("data"));
    // Both conditions must hold: a code of 200 with "data" null or an array is still a failure,
    // and the service's own "msg" is then preferred as the reason.
    if (json_whole_int(top.value(QLatin1String("code"))) != 200 || !data_value.isObject()) {
        const QJsonValue msg = top.value(QLatin1String("msg"));
        // An empty "msg" is no reason: the user gets the general one.
        return {std::nullopt, msg.isString() && !msg.toString().isEmpty() ? msg.toString().toStdString()
                                                                            : std::string("实时会话创建失败。")};
    }
    const QJsonObject data = data_value.toObject();
    // A missing or mistyped "picture" becomes an empty object here; nothing is refused until
    // is_valid() has seen the whole plan.
    const QJsonObject picture = data.value(QLatin1String("picture")).toObject();
    core::RealtimePlan plan;
    plan.session_id = data.value(QLatin1String("session_id")).toString().toStdString();
    plan.device_id = data.value(QLatin1String("device_id")).toString().toStdString();
    plan.node_id = data.value(QLatin1String("node_id")).toString().toStdString();
    plan.stream_endpoint = data.value(QLatin1String("stream_endpoint")).toString().toStdString();
    plan.video_codec = data.value(QLatin1String("video_codec")).toString().toStdString();
    plan.audio_codec = "opus";
    plan.profile_id = picture.value(QLatin1String("profile_id")).toString().toStdString();
    plan.max_size = json_whole_int(picture.value(QLatin1String("max_size")));
    plan.video_bitrate = json_whole_int(picture.value(QLatin1String("video_bitrate")));
    plan.audio_bitrate = json_whole_int(picture.value(QLatin1String("audio_bitrate")));
    plan.audio_enabled = picture.value(QLatin1String("audio_enabled")).toBool(false);
    plan.max_fps = json_whole_int(picture.value(QLatin1String("max_fps")));
    plan.channel = 0;
    // The picture object's own "picture" value; absent or not a whole number: 0.
    plan.picture = json_whole_int(picture.value(QLatin1String("picture")));
    if (!plan.is_valid())
        return {std::nullopt, "实时会话响应缺少受支持的视频参数。"};

    QUrl url(QString::fromStdString(plan.stream_endpoint), QUrl::TolerantMode);
    const QString device_id = QString::fromStdString(plan.device_id);
    // The path must name this plan's own device: for device "7" only "/ws/secure/7" passes, not
    // "/ws/secure/8" or "/ws/secure/7/". An address without a query is refused too.
    const bool formal = url.isValid() && (url.scheme() == QLatin1String("ws") || url.scheme() == QLatin1String("wss"))
        && !url.host(QUrl::FullyDecoded).isEmpty() && !url.query().isEmpty()
        && url.path(QUrl::FullyDecoded) == QLatin1String("/ws/secure/") + device_id;
    if (!formal)
        return {std::nullopt, "实时会话响应缺少正式 RTC 取票地址。"};
    // Only the path changes, so scheme, host, port and query survive. DecodedMode takes the id
    // literally: a "%" in it is escaped instead of being read as the start of an escape.
    url.setPath(QLatin1String("/rtc/full/secure/") + device_id, QUrl::DecodedMode);
    plan.stream_endpoint = url.toString(QUrl::FullyEncoded).toStdString();
    return {std::move(plan), std::string()};
}

QUrl media_node_url(const core::RealtimePlan& plan, const QString& path)
{
    const QUrl endpoint(QString::fromStdString(plan.stream_endpoint));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(endpoint.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (endpoint.port() != -1)
        url.setPort(endpoint.port());
    url.setPath(path);
    return url;
}

QString media_node_endpoint(const core::RealtimePlan& plan)
{
    QUrl url(QString::fromStdString(plan.stream_endpoint));
    url.setScheme(QStringLiteral("wss"));
    url.setPath(QLatin1String("/rtc/secure/") + QString::fromStdString(plan.device_id), QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

std::string endpoint_authority(const core::RealtimePlan& plan)
{
    const QUrl url(QString::fromStdString(plan.stream_endpoint));
    // The encoded form gives an international host name in ASCII, unlike the decoded host used in
    // media_node_url.
    QString authority = url.host(QUrl::FullyEncoded);
    if (url.port() != -1)
        authority += QLatin1Char(':') + QString::number(url.port());
    return authority.toStdString();
}

}  // namespace orvane::transport
