#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::core {

// One plan on sale (the service calls it a VIP).
struct PurchaseVip {
    std::int32_t id = 0;
    std::string plan_name;
    std::string device_json;  // a JSON object in text form with "memory" and "storage"
};

// One package of a system entry: a period with a price table.
struct PurchasePackage {
    std::int64_t actual_package_id = 0;
    std::string title;
    std::string tag;
    std::string activation_name;
    double days = 0;
    double list_price = 0;
    bool renewable = false;
    // (quantity range key, unit price) in key order: "n" means n and more,
    // "a~b" (or the full-width tilde) from a up to but not including b.
    std::vector<std::pair<std::string, double>> price_table;
};

// One plan and Android version on sale.
struct PurchaseSystem {
    std::int32_t id = 0;
    std::int32_t plan_id = 0;
    std::string plan_level;
    std::string android_version;
    std::vector<PurchasePackage> packages;
};

}  // namespace orvane::core
