/*
 * Creates each network reply with a view kind, a silence timeout and, unless the request opts out,
 * a size limit. The limit is enforced by a check that runs whenever headers or data arrive and
 * aborts the reply.
 */
#include "transport/api/diagnostic_network.h"

#include "app/platform/view_kind.h"

#include <QNetworkReply>

#include <algorithm>

namespace orvane::transport {

const char* const DiagnosticNetwork::kReplyTooLargeText = "服务回复过大，已中止";

QNetworkReply* DiagnosticNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                                QIODevice* outgoing_data)
{
    std::int32_t kind = platform::current_view_kind();
    if (kind == 0)
        kind = platform::view_kind_of(parent());
    QNetworkRequest guarded(request);
    if (guarded.transferTimeout() == 0)
        guarded.setTransferTimeout(kReplySilenceMs);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, guarded, outgoing_data);
    reply->setProperty(platform::view_kind_property, kind);
    if (!request.attribute(kUnboundedReply).toBool()) {
        const qint64 own = request.attribute(kReplyLimit).toLongLong();
        // A request can only lower the limit: 1 MiB stays 1 MiB, while 100 MiB, zero or no value
        // gives 64 MiB.
        const qint64 limit = own > 0 ? std::min(own, kReplyLimitBytes) : kReplyLimitBytes;
        // Both the declared length and what actually arrives count.
        const auto refuse_if_too_large = [reply, limit] {
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if ((declared > limit || reply->bytesAvailable() > limit) && reply->isRunning()) {
                // The property is set before abort(), which emits finished() at once, so handlers
                // of that signal already find the reason.
                reply->setProperty("orvaneRefusal", QString::fromUtf8(kReplyTooLargeText));
                reply->abort();
            }
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, refuse_if_too_large);
        connect(reply, &QNetworkReply::readyRead, reply, refuse_if_too_large);
    }
    return reply;
}

}  // namespace orvane::transport
