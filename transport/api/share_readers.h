#pragma once

#include "core/device_share.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

namespace orvane::transport {

core::DeviceShareSummary read_device_share(const QJsonObject& object);
// The body's "data" array read entry by entry (anything else: empty).
std::vector<core::DeviceShareSummary> parse_device_shares(const QByteArray& body);
std::vector<core::DeviceShareSummary> parse_device_shares(const QJsonDocument& document);
std::vector<core::DeviceShareSummary> parse_device_share_array(const QJsonArray& array, bool owner);
core::DeviceShareHeartbeat read_share_heartbeat(const QJsonObject& data);
// {"share_id": 42} for a 32-bit decimal id, else {"share_id": "text"}.
QJsonObject share_id_object(const std::string& share_id);
// A number for a 32-bit decimal text, else the text.
QJsonValue share_id_value(const std::string& id);

}  // namespace orvane::transport
