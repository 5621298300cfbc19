#pragma once

#include "core/device_summary.h"
#include "core/purchase_catalogue.h"

#include <QJsonArray>
#include <QString>

#include <string>
#include <vector>

namespace orvane::transport {

std::vector<core::PurchaseVip> parse_purchase_vips(const QJsonArray& data);
std::vector<core::PurchaseSystem> parse_purchase_systems(const QJsonArray& data);
// "8+128G" from a plan's device_json; empty when memory or storage is missing.
QString plan_hardware_text(const core::PurchaseVip& vip);
// Fills plan name, hardware text and plan label of every device from its
// plan; returns the first failure's text, empty when all were filled.
std::string apply_plan_texts(std::vector<core::DeviceSummary>& devices, const std::vector<core::PurchaseVip>& vips);

}  // namespace orvane::transport
