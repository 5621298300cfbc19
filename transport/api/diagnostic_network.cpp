#include "transport/api/diagnostic_network.h"

#include "app/platform/view_kind.h"

#include <QNetworkReply>

namespace orvane::transport {

QNetworkReply* DiagnosticNetwork::createRequest(Operation operation, const QNetworkRequest& request,
                                                QIODevice* outgoing_data)
{
    std::int32_t kind = platform::current_view_kind();
    if (kind == 0)
        kind = platform::view_kind_of(parent());
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoing_data);
    reply->setProperty(platform::view_kind_property, kind);
    return reply;
}

}  // namespace orvane::transport
