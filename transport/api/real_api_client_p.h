#pragma once

// Helpers shared by the topic files of RealApiClient.

#include "transport/api/real_api_client.h"

#include <QNetworkReply>

namespace orvane::transport {

template <typename Handler>
void RealApiClient::on_finished(QNetworkReply* reply, Handler handler)
{
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)]() mutable {
        handler(reply);
    });
}

}  // namespace orvane::transport
