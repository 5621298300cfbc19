/*
 * Names the carrier behind a playing stream by comparing its endpoint with each route's host and
 * port. Route names count only if all matching routes agree; no match and conflicting names give
 * the same text.
 */
#include "ui/control/automatic_entry.h"

#include <QUrl>

namespace orvane::ui {

namespace {

// Makes an implicit port comparable with a written one: a wss URL without a port equals one with
// 443.
int port_of(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

}  // namespace

QString automatic_entry_text(const std::string& endpoint, const std::vector<core::RouteNode>& routes)
{
    if (endpoint.empty())
        return QStringLiteral("自动(未连接)");
    const QUrl stream(QString::fromStdString(endpoint));
    const QString unknown = QStringLiteral("自动(运营商未提供)");
    QString found;
    // Two matches named A and A give A; A and B end the search at once.
    for (const core::RouteNode& route : routes) {
        QString address = QString::fromStdString(route.second);
        // A bare host[:port] takes the stream's scheme, and with it its default port.
        if (!address.contains(QLatin1String("://")))
            address = stream.scheme() + QLatin1String("://") + address;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.host().compare(stream.host(), Qt::CaseInsensitive) != 0 ||
            port_of(url) != port_of(stream))
            continue;
        const QString name = QString::fromStdString(route.first);
        if (found.isNull())
            found = name;
        else if (found != name)
            return unknown;
    }
    return found.isNull() ? unknown : QStringLiteral("自动(%1)").arg(found);
}

}  // namespace orvane::ui
