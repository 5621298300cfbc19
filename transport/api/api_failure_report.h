#pragma once

#include "app/platform/runtime_event.h"

#include <QNetworkReply>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace orvane::transport {

// True when a reply to this URL is watched: the API host (exact, decoded)
// and a path under "/api/".
bool is_watched_api_url(const QUrl& url, const QUrl& api_origin);
// 1 allPhone, 2 streamBatch, 3 share, 4 viewer, 5 "/api/config…", else 6.
std::int64_t api_operation_of(const QString& path);
// Judges a finished reply without consuming its body: the "api_request"
// event of a failed watched reply, none otherwise.
std::optional<RuntimeDiagnosticEvent> judge_api_reply(QNetworkReply* reply, const QUrl& api_origin);

}  // namespace orvane::transport
