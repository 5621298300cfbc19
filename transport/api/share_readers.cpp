/*
 * Reads device shares and share heartbeats from JSON into core records, and turns share ids back
 * into JSON for requests. Reading is lenient: a field that is missing or of the wrong type gets a
 * default value instead of failing the record. The list functions all end in the overload that
 * takes a document, so its rule that an entry needs an id holds for each of them.
 */
#include "transport/api/share_readers.h"

#include "transport/api/device_readers.h"

#include <QJsonDocument>
#include <QVariant>

namespace orvane::transport {

namespace {

// Used for "id", "rent_id" and "share_id"; the other text fields go through string_of. The two
// call different readers, so choose deliberately when adding a field.
std::string text_of(const QJsonObject& o, const char* key) { return json_text(o.value(QLatin1String(key))).toStdString(); }
std::string string_of(const QJsonObject& o, const char* key)
{
    return json_string(o.value(QLatin1String(key))).toStdString();
}
std::int32_t int_of(const QJsonObject& o, const char* key) { return json_whole_int(o.value(QLatin1String(key))); }
// Only a JSON true counts: 1 and "true" both read as false.
bool bool_of(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toBool(false); }
// Going through QVariant accepts numbers sent as text: "2048" reads as 2048.0, while "2 GB" fails
// to convert and gives 0.0.
double variant_double(const QJsonObject& o, const char* key)
{
    bool ok = false;
    const double v = o.value(QLatin1String(key)).toVariant().toDouble(&ok);
    return ok ? v : 0.0;
}
// Numeric text is accepted here as well: "86400" reads as 86400 and "1d" as 0. The 64-bit range
// leaves room for millisecond values.
std::int64_t variant_int64(const QJsonObject& o, const char* key)
{
    bool ok = false;
    const qlonglong v = o.value(QLatin1String(key)).toVariant().toLongLong(&ok);
    return ok ? v : 0;
}

}  // namespace

core::DeviceShareSummary read_device_share(const QJsonObject& o)
{
    core::DeviceShareSummary s;
    s.id = text_of(o, "id");
    s.rent_id = text_of(o, "rent_id");
    s.device_name = string_of(o, "device_name");
    s.device_identify = string_of(o, "device_identify");
    s.device_designation = string_of(o, "device_designation");
    s.consul_id = string_of(o, "consul_id");
    s.nodes = read_device_nodes(o.value(QLatin1String("nodes")));
    s.counterparty_phone = string_of(o, "counterparty_phone");
    s.counterparty_nick = string_of(o, "counterparty_nick");
    s.grantee_remark = string_of(o, "grantee_remark");
    s.start_at = string_of(o, "start_at");
    s.end_at = string_of(o, "end_at");
    s.rent_over_time = string_of(o, "rent_over_time");
    s.android_version = string_of(o, "android_version");
    s.vip_name = string_of(o, "vip_name");
    s.memory_mb = variant_double(o, "memory_mb");
    s.storage_size_gb = variant_double(o, "storage_size_gb");
    s.cpu_core_count = int_of(o, "cpu_core_count");
    s.vip_id = int_of(o, "vip_id");
    s.hardware_text = hardware_text_of(o).toStdString();
    s.status = int_of(o, "status");
    s.control_requested_at = string_of(o, "control_requested_at");
    s.control_approved_at = string_of(o, "control_approved_at");
    s.control_last_active_at = string_of(o, "control_last_active_at");
    s.control_idle_timeout_ms = variant_int64(o, "control_idle_timeout_ms");
    s.control_status = int_of(o, "control_status");
    s.remaining_seconds = variant_int64(o, "remaining_seconds");
    s.online_status = bool_of(o, "online_status");
    s.is_owner = bool_of(o, "is_owner");
    s.grantee_may_operate = bool_of(o, "grantee_may_operate");
    s.owner_may_operate = bool_of(o, "owner_may_operate");
    const QJsonValue active = o.value(QLatin1String("active"));
    // A real boolean wins; otherwise the status decides, so status must be read before this line.
    // With "active" missing, status 1 gives true and status 2 gives false. A numeric "active" is
    // ignored like a missing one.
    s.active = active.isBool() ? active.toBool() : s.status == 1;
    return s;
}

std::vector<core::DeviceShareSummary> parse_device_shares(const QByteArray& body)
{
    // Broken JSON gives a null document, which the other overload reads as an empty list; the
    // caller cannot tell it from a reply without shares.
    return parse_device_shares(QJsonDocument::fromJson(body));
}

std::vector<core::DeviceShareSummary> parse_device_shares(const QJsonDocument& document)
{
    std::vector<core::DeviceShareSummary> shares;
    for (const QJsonValue& element : document.object().value(QLatin1String("data")).toArray()) {
        // A share without an id cannot be acted on: it is no share. (A
        // hostile list of a million empty entries then costs no records.)
        const QJsonObject object = element.toObject();
        if (!json_text(object.value(QLatin1String("id"))).isEmpty())
            shares.push_back(read_device_share(object));
    }
    return shares;
}

std::vector<core::DeviceShareSummary> parse_device_share_array(const QJsonArray& array, bool owner)
{
    // The array is wrapped as {"data": [...]} and sent through the common reader, so entries
    // without an id are dropped here too.
    std::vector<core::DeviceShareSummary> shares =
        parse_device_shares(QJsonDocument(QJsonObject {{QStringLiteral("data"), array}}).toJson(QJsonDocument::Compact));
    // The caller knows which list it asked for, so its flag replaces whatever "is_owner" the
    // entries carried.
    for (core::DeviceShareSummary& share : shares)
        share.is_owner = owner;
    return shares;
}

core::DeviceShareHeartbeat read_share_heartbeat(const QJsonObject& data)
{
    core::DeviceShareHeartbeat h;
    h.share_id = text_of(data, "share_id");
    h.end_at = string_of(data, "end_at");
    h.control_status = int_of(data, "control_status");
    h.remaining_seconds = variant_int64(data, "remaining_seconds");
    h.grantee_may_operate = bool_of(data, "grantee_may_operate");
    h.owner_may_operate = bool_of(data, "owner_may_operate");
    return h;
}

// "42" becomes the number 42 and "2147483647" is the largest id sent as a number; "2147483648"
// overflows int and stays text, as does "a1".
QJsonValue share_id_value(const std::string& id)
{
    bool ok = false;
    const int number = QString::fromStdString(id).toInt(&ok, 10);
    return ok ? QJsonValue(number) : QJsonValue(QString::fromStdString(id));
}

QJsonObject share_id_object(const std::string& share_id)
{
    return QJsonObject {{QStringLiteral("share_id"), share_id_value(share_id)}};
}

}  // namespace orvane::transport
