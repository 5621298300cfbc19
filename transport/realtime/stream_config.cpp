/*
 * Derives from a plan the text key that identifies its stream configuration, and the two warm-path
 * addresses. All three start from the plan's stream endpoint: the key takes parts of it, while the
 * addresses keep its host and query and replace the path.
 */
#include "transport/realtime/stream_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace orvane::transport {

QString channel_name(int channel)
{
    switch (channel) {
    case 0: return QStringLiteral("preview");
    case 1: return QStringLiteral("control");
    case 2: return QStringLiteral("sync");
    // Channels outside 0 to 2 share the empty name, so the key can't tell them apart.
    default: return QString();
    }
}

QString stream_config_key(const core::RealtimePlan& plan)
{
    const QUrl url(QString::fromStdString(plan.stream_endpoint), QUrl::TolerantMode);
    const QString config_text = QUrlQuery(url).queryItemValue(QStringLiteral("config"), QUrl::FullyDecoded);
    // Missing or malformed config text yields an empty object, and the key then simply has no hash
    // entry.
    const QJsonObject config = QJsonDocument::fromJson(config_text.toUtf8()).object();

    // QJsonObject keeps its entries sorted by name, so equal values give identical text whatever
    // the insertion order. Of the query, only the hash takes part: plans differing elsewhere in it
    // share a key.
    QJsonObject key;
    key.insert(QStringLiteral("audio"), plan.audio_enabled);
    key.insert(QStringLiteral("audio_bitrate"), plan.audio_bitrate);
    key.insert(QStringLiteral("bitrate"), plan.video_bitrate);
    key.insert(QStringLiteral("channel"), channel_name(plan.channel));
    key.insert(QStringLiteral("device"), QString::fromStdString(plan.device_id));
    key.insert(QStringLiteral("fps"), plan.max_fps);
    if (config.contains(QStringLiteral("stream_config_hash")))
        key.insert(QStringLiteral("hash"), config.value(QStringLiteral("stream_config_hash")));
    // The authority includes an explicit port, so the same host on two ports gives two keys.
    key.insert(QStringLiteral("host"), url.authority());
    key.insert(QStringLiteral("profile"), QString::fromStdString(plan.profile_id));
    key.insert(QStringLiteral("route"), QString::fromStdString(plan.node_id));
    key.insert(QStringLiteral("scheme"), url.scheme());
    key.insert(QStringLiteral("size"), plan.max_size);
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

QString warm_endpoint(const core::RealtimePlan& plan)
{
    QUrl url(QString::fromStdString(plan.stream_endpoint), QUrl::TolerantMode);
    // Decoded mode takes a percent sign in the device id literally: "a%2Fb" is written out as
    // "a%252Fb" and doesn't become a path separator.
    url.setPath(QStringLiteral("/rtc/full/warm/") + QString::fromStdString(plan.device_id), QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

QString warm_command_endpoint(const core::RealtimePlan& plan)
{
    QUrl url(QString::fromStdString(plan.stream_endpoint), QUrl::TolerantMode);
    // Forced here whatever the stream endpoint uses, whereas warm_endpoint() keeps the original
    // scheme.
    url.setScheme(QStringLiteral("wss"));
    url.setPath(QStringLiteral("/rtc/secure/") + QString::fromStdString(plan.device_id), QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace orvane::transport
