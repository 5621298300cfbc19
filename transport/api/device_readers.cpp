/*
 * Turns the service's JSON into device, group and status records, in functions that share no
 * state. The inventory and activation readers both build on read_device_summary, which takes route
 * and expiry from its caller because the two replies look them up differently. Values that are
 * missing or of the wrong type come out of the small json helpers as empty text or 0, and the list
 * readers skip or refuse entries on that basis. Status entries are laid over finished devices and
 * rewrite their expiry, so an order made by sort_by_expiry holds only until the next status
 * update.
 */
#include "transport/api/device_readers.h"

#include "core/service_time.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>

namespace orvane::transport {

QString json_text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    // Null, missing keys, arrays and objects end here as empty text, which the activation and
    // group readers take as "no id".
    return {};
}

QString json_string(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

int json_whole_int(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. So 3.0 gives 3, while 3.5, 2147483648 and the string "3" all give 0.
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

core::DeviceSummary read_device_summary(const QJsonObject& object, const QString& route, const QString& expiry)
{
    core::DeviceSummary device;
    // A missing flag counts as online, but one that is present and not a boolean counts as
    // offline.
    device.online = object.contains(QLatin1String("online_status"))
        ? object.value(QLatin1String("online_status")).toBool(false)
        : true;
    const std::string plan = json_string(object.value(QLatin1String("vip_level"))).trimmed().toStdString();
    device.rent_id = json_text(object.value(QLatin1String("id"))).toStdString();
    device.nick_name = json_string(object.value(QLatin1String("nick_name"))).toStdString();
    device.status_label = device.online ? "在线" : "离线";
    device.phone_id = json_text(object.value(QLatin1String("phone_id"))).toStdString();
    device.phone_identify = json_string(object.value(QLatin1String("phone_identify"))).toStdString();
    device.consul_id = route.toStdString();
    device.nodes = read_device_nodes(object.value(QLatin1String("nodes")));
    device.android_version = json_string(object.value(QLatin1String("android_version"))).toStdString();
    device.expiry = expiry.toStdString();
    // Label and name start out equal; the inventory reader appends the hardware to the label
    // alone, so the name stays the bare plan.
    device.plan_label = plan;
    device.plan_name = plan;
    device.device_designation = json_string(object.value(QLatin1String("device_designation"))).toStdString();
    device.plan_id = json_whole_int(object.value(QLatin1String("vip_id")));
    return device;
}

// An empty array gives an empty list, not a refusal, so the caller can tell "no devices" from a
// reply it must not use.
std::optional<std::vector<core::DeviceSummary>> parse_inventory_devices(const QJsonValue& wall_data)
{
    if (!wall_data.isArray())
        return std::nullopt;
    std::vector<core::DeviceSummary> devices;
    std::set<std::string> seen;
    for (const QJsonValue& element : wall_data.toArray()) {
        // An element that is not an object becomes an empty object, reads as rent id 0 and so
        // refuses the whole list.
        const QJsonObject object = element.toObject();
        const int rent_id = json_whole_int(object.value(QLatin1String("rent_id")));
        if (rent_id < 1)
            return std::nullopt;
        const QJsonValue shared = object.value(QLatin1String("is_shared"));
        if (!shared.isBool() || !object.value(QLatin1String("online_status")).isBool())
            return std::nullopt;
        core::DeviceSummary device = read_device_summary(object, json_string(object.value(QLatin1String("consul_id"))),
                                                         json_string(object.value(QLatin1String("over_time"))));
        // Replaces the text read from "id" with the checked "rent_id", the value
        // apply_device_statuses later matches on.
        device.rent_id = std::to_string(rent_id);
        // A repeated rent id refuses the list, so a rent id names one device in the result.
        if (!seen.insert(device.rent_id).second)
            return std::nullopt;
        // The full-width plus sign becomes an ASCII one, so both spellings of a tier give the same
        // text.
        const QString tier = json_string(object.value(QLatin1String("configuration_tier")))
                                 .trimmed()
                                 .replace(QChar(0xFF0B), QLatin1Char('+'));
        device.hardware_text = tier.toStdString();
        // The separator appears only between two texts: plan "A" with tier "8+128G" gives "A ·
        // 8+128G", and an empty plan gives just "8+128G".
        if (!tier.isEmpty())
            device.plan_label += (device.plan_name.empty() ? "" : " · ") + device.hardware_text;
        device.is_shared = shared.toBool();
        if (device.is_shared) {
            const int share_id = json_whole_int(object.value(QLatin1String("share_id")));
            if (share_id <= 0)
                return std::nullopt;
            device.share_id = std::to_string(share_id);
            device.owner_phone = json_string(object.value(QLatin1String("owner_phone"))).toStdString();
            device.share_end_at = json_string(object.value(QLatin1String("end_at"))).toStdString();
            // For a shared device the expiry shown and sorted by is the end of the share, not the
            // "over_time" read above.
            device.expiry = device.share_end_at;
            const QJsonValue remaining = object.value(QLatin1String("remaining_seconds"));
            // A missing or non-numeric remainder leaves the share inactive instead of refusing the
            // list.
            device.share_active = remaining.isDouble() && remaining.toDouble() > 0;
            device.control_status = json_whole_int(object.value(QLatin1String("control_status")));
            device.status_label += " · 授权";
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<core::DeviceSummary> parse_activation_devices(const QByteArray& document)
{
    std::vector<core::DeviceSummary> devices;
    const QJsonArray items = QJsonDocument::fromJson(document).object().value(QLatin1String("data")).toArray();
    for (const QJsonValue& element : items) {
        const QJsonObject object = element.toObject();
        QString expiry;
        // The order of the keys is their priority. The first one holding a string wins, even an
        // empty string; a null or a number passes on to the next key.
        for (const char* key : {"over_time", "expire_time", "expireTime", "expire"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString()) {
                expiry = value.toString();
                break;
            }
        }
        QString route = json_string(object.value(QLatin1String("consul_id")));
        // The fallback depends on the type, not the content: an empty "consul_id" string is kept
        // as the route.
        if (!object.value(QLatin1String("consul_id")).isString())
            route = json_string(object.value(QLatin1String("route_address")));
        core::DeviceSummary device = read_device_summary(object, route, expiry);
        // Unlike the inventory reader, this one drops an entry without an id and keeps the rest.
        if (!device.rent_id.empty())
            devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<core::RouteNode> read_device_nodes(const QJsonValue& nodes)
{
    std::vector<core::RouteNode> out;
    for (const QJsonValue& element : nodes.toArray()) {
        const QJsonObject object = element.toObject();
        // Each key is a node's name and its value the address, so one object may yield several
        // nodes. Addresses that are not strings read as empty and are skipped.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString name = it.key().trimmed();
            const QString address = json_string(it.value()).trimmed();
            if (!name.isEmpty() && !address.isEmpty())
                out.emplace_back(name.toStdString(), address.toStdString());
        }
    }
    return out;
}

QString hardware_text_of(const QJsonObject& object)
{
    bool memory_ok = false;
    bool storage_ok = false;
    const double memory = object.value(QLatin1String("memory_mb")).toVariant().toDouble(&memory_ok);
    const double storage = object.value(QLatin1String("storage_size_gb")).toVariant().toDouble(&storage_ok);
    // Written as !(x > 0) so that NaN is rejected along with zero and negative values.
    if (!memory_ok || !storage_ok || !(memory > 0) || !(storage > 0)) {
        static std::atomic<bool> warned{false};
        // The atomic exchange returns false to one caller only, so the warning appears once even
        // when threads arrive together.
        if (!warned.exchange(true))
            qWarning().noquote() << "[api] device hardware fields missing; keys=" << object.keys().join(QLatin1Char(','));
        return {};
    }
    // Whole numbers print without decimals and others with one: 8 gives "8", 1.5 gives "1.5".
    auto format = [](double v) { return QString::number(v, 'f', v == std::floor(v) ? 0 : 1); };
    return QStringLiteral("%1+%2G").arg(format(memory), format(storage));
}

std::vector<core::GroupSummary> parse_device_groups(const QByteArray& body)
{
    return parse_device_groups(QJsonDocument::fromJson(body));
}

std::vector<core::GroupSummary> parse_device_groups(const QJsonDocument& document)
{
    std::vector<core::GroupSummary> groups;
    const QJsonObject data = document.object().value(QLatin1String("data")).toObject();
    for (const QJsonValue& element : data.value(QLatin1String("group")).toArray()) {
        const QJsonObject object = element.toObject();
        const QString id = json_text(object.value(QLatin1String("id")));
        const QString name = json_string(object.value(QLatin1String("group_name")));
        if (id.isEmpty() || name.isEmpty())
            continue;
        core::GroupSummary group{id.toStdString(), name.toStdString(), {}};
        // The member ids are the keys of "group_phone"; its values are not read. A group without
        // that object is kept with no members.
        for (const QString& member : object.value(QLatin1String("group_phone")).toObject().keys())
            group.member_phone_ids.push_back(member.toStdString());
        groups.push_back(std::move(group));
    }
    return groups;
}

std::optional<core::DeviceStatus> read_device_status(const QJsonObject& item)
{
    auto whole = [](const QJsonValue& v) {
        return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble());
    };
    const QJsonValue rent_id = item.value(QLatin1String("rent_id"));
    const QJsonValue id = item.value(QLatin1String("id"));
    const QJsonValue online = item.value(QLatin1String("online"));
    const QJsonValue remain = item.value(QLatin1String("remain_seconds"));
    if (!whole(rent_id) || rent_id.toDouble() <= 0)
        return std::nullopt;
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    if (!online.isBool())
        return std::nullopt;
    // Zero is valid and means the lease ends now; only negative or fractional seconds are refused.
    if (!whole(remain) || remain.toDouble() < 0)
        return std::nullopt;
    return core::DeviceStatus{json_text(rent_id).toStdString(), id.toString().toStdString(), online.toBool(),
                              remain.toVariant().toLongLong()};
}

void apply_device_statuses(const std::vector<core::DeviceStatus>& statuses, std::vector<core::DeviceSummary>& devices)
{
    for (core::DeviceSummary& device : devices) {
        // Shared devices keep the share end and the label suffix set by the inventory reader,
        // which the lines below would overwrite.
        if (device.is_shared)
            continue;
        // Both ids must agree, so a status whose rent id matches but whose device id differs
        // changes nothing. With duplicates the first entry wins.
        const auto status = std::find_if(statuses.begin(), statuses.end(), [&](const core::DeviceStatus& s) {
            return s.rent_id == device.rent_id && s.id == device.phone_identify;
        });
        if (status == statuses.end())
            continue;
        device.online = status->online;
        device.status_label = status->online ? "在线" : "离线";
        // The poll gives a remainder, not an end time, so the end is counted from this machine's
        // clock: 3600 seconds taken at 10:00:00 UTC end in "T11:00:00Z".
        device.expiry = QDateTime::currentDateTimeUtc()
                            .addSecs(status->remain_seconds)
                            .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                            .toStdString();
    }
}

void sort_by_expiry(std::vector<core::DeviceSummary>& devices)
{
    // Keys are worked out once per device, so times are not parsed again at every comparison.
    std::vector<std::pair<std::string, core::DeviceSummary>> keyed;
    keyed.reserve(devices.size());
    for (core::DeviceSummary& device : devices) {
        const QDateTime time = core::parse_service_time(device.expiry);
        // Fixed-width fields from year down to second make text order equal time order. On a UTC+8
        // machine an end of 04:00:00Z gets a key ending in "12:00:00". The key must be built
        // before the device is moved away.
        std::string key = time.isValid()
                              ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()
                              : device.expiry;
        keyed.emplace_back(std::move(key), std::move(device));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The devices were moved out above, so every slot has to be refilled here.
    for (std::size_t i = 0; i < devices.size(); ++i)
        devices[i] = std::move(keyed[i].second);
}

}  // namespace orvane::transport
