// The device readers (inventory, activation, groups, status, nodes) on any
// reply body.
#include "transport/api/device_readers.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace orvane::transport;

// The readers' results are chained: activation and inventory devices join one list, the statuses
// are applied to it, and it is then sorted. No result is checked, so the run only shows whether
// the calls get through.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = orvane::fuzz::bytes(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that does not parse ends up as an empty object here, since only an array takes the
    // first branch.
    const QJsonValue top = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    auto devices = parse_activation_devices(body);
    parse_device_groups(body);
    // The inventory reader can return no list at all, so its result is tested before it is joined
    // on.
    if (auto wall = parse_inventory_devices(top))
        devices.insert(devices.end(), wall->begin(), wall->end());
    read_device_nodes(top);
    std::vector<orvane::core::DeviceStatus> statuses;
    for (const QJsonValue& item : document.array())
        if (const auto status = read_device_status(item.toObject()))
            statuses.push_back(*status);
    apply_device_statuses(statuses, devices);
    sort_by_expiry(devices);
    for (const QJsonValue& item : document.array())
        read_device_summary(item.toObject(), QStringLiteral("route"), QStringLiteral("2030-01-01"));
    return 0;
}
