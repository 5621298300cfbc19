#pragma once

#include "core/device_summary.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::core {

// One set of renewed devices that share a plan and an Android version.
struct PurchaseRenewalGroup {
    std::int32_t package_id = 0;
    std::int64_t actual_package_id = 0;
    std::int32_t plan_id = 0;
    std::string android_version;
    double days = 0;
    double total_price = 0;
    std::vector<std::uint64_t> device_ids;
};

// What the purchase page hands to the two order calls.
struct PurchaseRequest {
    std::int32_t package_id = 0;
    std::int64_t actual_package_id = 0;
    std::int32_t plan_id = 0;
    std::string android_version;
    double days = 0;
    std::int32_t quantity = 0;
    double total_price = 0;
    double list_price = 0;
    std::string period_unit;  // "year", "month" or "day"
    std::string title;
    std::string tag;
    std::string activation_name;
    std::vector<std::pair<std::string, double>> price_table;
    std::vector<std::uint64_t> renewal_device_ids;
    std::vector<PurchaseRenewalGroup> renewal_groups;
    bool renew = false;  // renews rented devices rather than buying new ones
};

// A payment order: its number and the text to show as the QR code.
struct PurchasePayment {
    std::string order_number;
    std::string code_url;
    std::string expires_at;
    std::string server_time;
};

// 6 paid, 7 closed, 10 failed, 11 expired; anything else still waiting.
struct PurchaseOrderStatus {
    std::int32_t status = 0;
    std::string paid_at;
    std::string expires_at;
    std::string server_time;
};

// The answer to one activation code.
struct ActivationReply {
    bool ok = false;
    std::string message;
    std::vector<DeviceSummary> devices;
    std::string device_data_error;
    std::int64_t granted_seconds = 0;
};

// One entry of the account's order history.
struct OrderRecord {
    std::string record_type;  // "order" for purchases and renewals
    std::string record_time;
    std::string status_name;
    std::string pay_way;
    std::string order_number;
    double total_price = 0;
    bool has_total_price = false;
    std::int32_t status = -1;
    std::vector<std::string> device_names;
    std::int32_t plan_id = 0;
    std::string android_version;
    std::string plan_name;
    std::string configuration;
    std::string title;
    std::vector<std::string> device_designations;
    std::string uuid;
    std::string target_phone;
    bool renewal = false;
    double days = 0;
    std::int32_t period_code = -1;
    std::string device_name;
    std::string device_designation;
    std::string counterparty_phone;
    std::string start_at;
    std::string end_at;
};

struct OrderRecordsPage {
    std::int64_t total = 0;
    std::int32_t page = 0;
    std::int32_t page_size = 0;
    std::vector<OrderRecord> records;
};

struct OrderRecordsSummary {
    std::int64_t total = 0;
    std::int64_t success = 0;
    std::int64_t failed = 0;
};

}  // namespace orvane::core
