#pragma once

#include <QNetworkReply>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::transport {

// What the "api_request" runtime event of a failed service reply carries.
struct ApiFailureFacts {
    std::int32_t event_code = 1;  // 1 request failed, 2 reply not a JSON object
    std::int64_t http_status = 0;
    std::int64_t network_error = 0;
    std::int64_t view_kind = 0;
    std::optional<std::int64_t> api_code;
    std::int64_t operation = 6;
    std::string message_hash;  // of the decoded path
};

// True when a reply to this URL is watched: the API host (exact, decoded)
// and a path under "/api/".
bool is_watched_api_url(const QUrl& url, const QUrl& api_origin);
// 1 allPhone, 2 streamBatch, 3 share, 4 viewer, 5 "/api/config…", else 6.
std::int64_t api_operation_of(const QString& path);
// Judges a finished reply without consuming its body; none when it did not
// fail or is not watched.
std::optional<ApiFailureFacts> judge_api_reply(QNetworkReply* reply, const QUrl& api_origin);
// Writes the runtime event for a failed reply.
void report_api_failure_event(const ApiFailureFacts& facts);

}  // namespace orvane::transport
