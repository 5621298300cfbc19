#pragma once

#include "core/device_summary.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace orvane::transport {

// Readers that turn the service's device JSON into core records. They never
// throw; a list reader that refuses its input says so by its result.
core::DeviceSummary read_device_summary(const QJsonObject& object, const QString& route, const QString& expiry);
// The "wallData" list: accepted whole or refused (none).
std::optional<std::vector<core::DeviceSummary>> parse_inventory_devices(const QJsonValue& wall_data);
std::vector<core::DeviceSummary> parse_activation_devices(const QByteArray& document);
std::vector<core::RouteNode> read_device_nodes(const QJsonValue& nodes);
// "8+128G" from "memory_mb" and "storage_size_gb"; empty (with one warning
// per process) when they do not qualify.
QString hardware_text_of(const QJsonObject& object);
std::vector<core::GroupSummary> parse_device_groups(const QByteArray& body);
std::vector<core::GroupSummary> parse_device_groups(const QJsonDocument& document);
// One status poll entry; none when it is not valid.
std::optional<core::DeviceStatus> read_device_status(const QJsonObject& item);
void apply_device_statuses(const std::vector<core::DeviceStatus>& statuses, std::vector<core::DeviceSummary>& devices);
// Stable sort, latest expiry first. A lease end in either of the service's
// time forms counts as its local time in the service's own form, so a device
// the status poll rewrote sorts among the others by time; other texts are
// compared byte by byte.
void sort_by_expiry(std::vector<core::DeviceSummary>& devices);

// Reading conventions shared with the other readers.
QString json_text(const QJsonValue& value);    // strings, numbers as digits, bools as words
QString json_string(const QJsonValue& value);  // strings only
int json_whole_int(const QJsonValue& value);   // whole 32-bit numbers only, else 0

}  // namespace orvane::transport
