#pragma once

#include "core/realtime_plan.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QUrl>

#include <optional>
#include <string>
#include <utility>

namespace orvane::transport {

// Reads a realtime ticket reply (or one batch element): a valid plan whose
// endpoint is the formal ticket address, rewritten to the full-session
// path; or no plan and the text for the user. Exactly one is set.
std::pair<std::optional<core::RealtimePlan>, std::string> parse_realtime_plan(const QByteArray& body);
// The same for a body read already (a null document: not JSON).
std::pair<std::optional<core::RealtimePlan>, std::string> parse_realtime_plan(const QJsonDocument& document);

// The media node of an authorized plan: https on the endpoint's host and
// port (443 when it names none), with the given path.
QUrl media_node_url(const core::RealtimePlan& plan, const QString& path);
// The endpoint a media node is told about: wss, "/rtc/secure/<device id>",
// host, port and query kept.
QString media_node_endpoint(const core::RealtimePlan& plan);
// "host:port" of the plan's endpoint (just the host without a port).
std::string endpoint_authority(const core::RealtimePlan& plan);

}  // namespace orvane::transport
