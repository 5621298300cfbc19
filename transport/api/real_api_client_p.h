/*
 * Holds back the handler of a network reply until the transfer has finished and its body has been
 * read.
 */
#pragma once

// Helpers shared by the topic files of RealApiClient.

#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client.h"
#include "transport/api/reply_body.h"

#include <QNetworkReply>

namespace orvane::transport {

// The read step of replies that may announce a screen take-over.
inline bool read_screen_takeover(const ReplyBody& body)
{
    return is_screen_takeover(body.top());
}

// With the client as connection context, Qt drops the connection when the client is destroyed, so
// handler does not run on a dead object.
template <typename Handler>
void RealApiClient::on_finished(QNetworkReply* reply, Handler handler)
{
    connect(reply, &QNetworkReply::finished, this, [this, reply, handler = std::move(handler)]() mutable {
        when_body_read(reply, this, [reply, handler = std::move(handler)]() mutable { handler(reply); });
    });
}

// The result of read is moved into handler as its second argument; with read_screen_takeover this
// is the takeover flag.
template <typename Read, typename Handler>
void RealApiClient::on_finished(QNetworkReply* reply, Read read, Handler handler)
{
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, read = std::move(read), handler = std::move(handler)]() mutable {
                read_body_then(reply, this, std::move(read), [reply, handler = std::move(handler)](auto result) mutable {
                    handler(reply, std::move(result));
                });
            });
}

}  // namespace orvane::transport
