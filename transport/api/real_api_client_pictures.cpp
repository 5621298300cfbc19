// Pictures of the cloud disk: bounded GETs whose bytes the page decodes.
#include "transport/api/api_envelope.h"
#include "transport/api/cloud_support.h"
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvane::transport {

RealApiClient::CancelFlag RealApiClient::fetch_picture(const core::UserSession& session, const QUrl& url,
                                                       qint64 max_bytes, PictureCallback done)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // A picture address may name any host: the Bearer token must not leak
    // to a third party.
    QNetworkRequest request = is_service_host(url) ? authorized_request(url, session) : QNetworkRequest(url);
    request.setAttribute(DiagnosticNetwork::kReplyLimit, max_bytes);
    QNetworkReply* reply = send("GET", request);
    watch_reply_cancel(reply, cancel);
    // Not on_finished: the body is a picture, no JSON to read.
    connect(reply, &QNetworkReply::finished, this, [reply, cancel, max_bytes, done = std::move(done)] {
        reply->deleteLater();
        if (cancel->load())
            return;
        const QNetworkReply::NetworkError error = reply->error();
        // The last bytes may come with the end: what is here counts too.
        if (reply->property("orvaneRefusal").isValid() || reply->bytesAvailable() > max_bytes) {
            deliver(done, QByteArray(), PictureFailure::TooLarge,
                    std::string(DiagnosticNetwork::kReplyTooLargeText));
            return;
        }
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            deliver(done, QByteArray(), PictureFailure::Timeout, reply_error_text(reply));
            return;
        }
        if (error != QNetworkReply::NoError) {
            deliver(done, QByteArray(), PictureFailure::Network, reply_error_text(reply));
            return;
        }
        deliver(done, reply->readAll(), PictureFailure::None, std::string());
    });
    return cancel;
}

}  // namespace orvane::transport
