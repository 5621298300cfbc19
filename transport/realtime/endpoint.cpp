/*
 * Turns signalling endpoints into log labels and decoded paths, and sets the input method in their
 * query.
 */
#include "transport/realtime/endpoint.h"

#include <QStringList>
#include <QUrl>

namespace orvane::transport {

QString endpoint_label(const QString& endpoint)
{
    const QUrl url(endpoint, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("<invalid-endpoint>");
    const int port = url.port();
    // QUrl gives -1 when the URL names no port, even if its scheme has a usual one.
    const QString port_text = port <= 0 ? QStringLiteral("-") : QString::number(port);
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host(QUrl::FullyDecoded), port_text);
}

QString endpoint_path(const QString& endpoint)
{
    return QUrl(endpoint, QUrl::TolerantMode).path(QUrl::FullyDecoded);
}

// For example, p?a=1&input_method=x&&b=2#f becomes p?a=1&b=2&input_method=local#f.
QString with_local_input_method(const QString& endpoint)
{
    // Work on the raw text so that the other items reach the node byte for byte.
    const int hash = endpoint.indexOf(QLatin1Char('#'));
    const QString fragment = hash >= 0 ? endpoint.mid(hash) : QString();
    const QString head = hash >= 0 ? endpoint.left(hash) : endpoint;
    const int question = head.indexOf(QLatin1Char('?'));
    const QString base = question >= 0 ? head.left(question) : head;
    QStringList kept;
    if (question >= 0) {
        const QStringList items = head.mid(question + 1).split(QLatin1Char('&'));
        for (const QString& item : items) {
            // Only the key is decoded, for the comparison, so a percent-encoded spelling of it is
            // found too; the item itself is kept raw.
            const QString key = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
            if (key != QLatin1String("input_method"))
                kept << item;
        }
    }
    // Drops empty items, as left by "&&" or a bare "?", so that no stray "&" comes before the new
    // item.
    kept.removeAll(QString());
    kept << QStringLiteral("input_method=local");
    return base + QLatin1Char('?') + kept.join(QLatin1Char('&')) + fragment;
}

}  // namespace orvane::transport
