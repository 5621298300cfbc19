/*
 * Reads a release check's JSON body into a flat ReleaseReply and judges separately whether the
 * announced package may be downloaded. Reading reports no error: absent or mistyped fields fall
 * back to empty, false or 0, and package_problem later turns such values in the package's kind,
 * address, digest or size into a status text.
 */
#include "update/release_reply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orvane::update {

const char* const kBadPackageUrl = "更新包下载地址不正确";

ReleaseReply read_release_reply(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject top = document.isObject() ? document.object() : QJsonObject();
    const QJsonObject data = top.value(QStringLiteral("data")).toObject();
    const QJsonObject package = data.value(QStringLiteral("package")).toObject();
    ReleaseReply reply;
    reply.code = top.value(QStringLiteral("code")).toInt(0);
    reply.msg = top.value(QStringLiteral("msg")).toString();
    reply.version = data.value(QStringLiteral("version")).toString();
    reply.notes = data.value(QStringLiteral("notes")).toString();
    reply.force_update = data.value(QStringLiteral("force_update")).toBool(false);
    reply.kind = package.value(QStringLiteral("kind")).toString();
    reply.base_version = package.value(QStringLiteral("base_version")).toString();
    reply.url = package.value(QStringLiteral("url")).toString();
    reply.sha256 = package.value(QStringLiteral("sha256")).toString().toLower();
    reply.size = read_byte_count(package.value(QStringLiteral("size")));
    return reply;
}

std::int64_t read_byte_count(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > 9.0e15)
        return 0;
    return static_cast<std::int64_t>(number);
}

bool is_hex_digest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QStringList package_hosts(const QUrl& file_origin, const QString& configured)
{
    QStringList hosts;
    const auto add = [&hosts](const QString& host) {
        const QString name = host.trimmed().toLower();
        if (!name.isEmpty() && !hosts.contains(name))
            hosts << name;
    };
    if (file_origin.isValid())
        add(file_origin.host());
    // Splitting an empty setting yields one empty entry, which add() drops.
    for (const QString& host : configured.split(QLatin1Char(',')))
        add(host);
    return hosts;
}

bool is_allowed_package_url(const QUrl& url, const QStringList& hosts)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    // contains() compares with case here, so the entries of `hosts` must already be lower-case, as
    // package_hosts delivers them.
    return !host.isEmpty() && hosts.contains(host);
}

QString package_problem(const ReleaseReply& reply, const QStringList& hosts)
{
    if (reply.kind != QLatin1String("patch") && reply.kind != QLatin1String("full"))
        return QStringLiteral("更新包类型不正确");
    if (!is_allowed_package_url(QUrl(reply.url), hosts))
        return QString::fromUtf8(kBadPackageUrl);
    if (!is_hex_digest(reply.sha256))
        return QStringLiteral("更新包校验值不正确");
    if (reply.size <= 0)
        return QStringLiteral("更新包大小不正确");
    return QString();
}

}  // namespace orvane::update
