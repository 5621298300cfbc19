/*
 * Turns the plan and system lists of the purchase catalogue from JSON into core records, and
 * writes plan texts onto devices. Reading is lenient: a missing or wrongly typed field becomes
 * zero or empty text, while an entry without a usable id is dropped. A parsed plan keeps its
 * device_json as raw text, which is decoded only when a memory and storage text is wanted. The
 * plans must therefore be parsed before apply_plan_texts can match devices to them by plan id.
 */
#include "transport/api/catalogue_readers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <algorithm>

namespace orvane::transport {
namespace {

QString string_of(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

// Going through a variant accepts both 7 and "7". Text such as "abc" gives 0, which the parsers
// below treat as "no id".
int variant_int(const QJsonValue& value)
{
    bool ok = false;
    const int v = value.toVariant().toInt(&ok);
    return ok ? v : 0;
}

qint64 variant_int64(const QJsonValue& value)
{
    bool ok = false;
    const qint64 v = value.toVariant().toLongLong(&ok);
    return ok ? v : 0;
}

double variant_double(const QJsonValue& value)
{
    bool ok = false;
    const double v = value.toVariant().toDouble(&ok);
    return ok ? v : 0.0;
}

core::PurchasePackage read_package(const QJsonObject& object)
{
    core::PurchasePackage package;
    package.actual_package_id = variant_int64(object.value(QLatin1String("actually_package_id")));
    package.title = string_of(object.value(QLatin1String("title"))).toStdString();
    package.tag = string_of(object.value(QLatin1String("tag"))).toStdString();
    package.activation_name = string_of(object.value(QLatin1String("activate_name"))).toStdString();
    package.days = variant_double(object.value(QLatin1String("day")));
    package.list_price = variant_double(object.value(QLatin1String("origin_price")));
    package.renewable = object.value(QLatin1String("renew_display")).toBool(false);
    const QJsonObject prices = object.value(QLatin1String("price")).toObject();
    // QJsonObject iterates in key order, so the table is sorted by key and not by the order in the
    // reply. A price that cannot be read stays in the table as 0.0 under its key.
    for (auto it = prices.begin(); it != prices.end(); ++it)
        package.price_table.emplace_back(it.key().toStdString(), variant_double(it.value()));
    return package;
}

}  // namespace

std::vector<core::PurchaseVip> parse_purchase_vips(const QJsonArray& data)
{
    std::vector<core::PurchaseVip> vips;
    for (const QJsonValue& element : data) {
        const QJsonObject object = element.toObject();
        const int id = variant_int(object.value(QLatin1String("id")));
        // An element that is not an object reads as an empty object, so it also ends up here with
        // id 0.
        if (id == 0)
            continue;
        vips.push_back({id, string_of(object.value(QLatin1String("vip_name"))).toStdString(),
                        string_of(object.value(QLatin1String("device_json"))).toStdString()});
    }
    return vips;
}

std::vector<core::PurchaseSystem> parse_purchase_systems(const QJsonArray& data)
{
    std::vector<core::PurchaseSystem> systems;
    for (const QJsonValue& element : data) {
        const QJsonObject object = element.toObject();
        core::PurchaseSystem system;
        system.id = variant_int(object.value(QLatin1String("id")));
        if (system.id == 0)
            continue;
        system.plan_id = variant_int(object.value(QLatin1String("vip_id")));
        system.plan_level = string_of(object.value(QLatin1String("vip_level"))).toStdString();
        // Read through a variant because the version may come as a number: 13 and "13" both give
        // "13".
        system.android_version = object.value(QLatin1String("system_version_name")).toVariant().toString().toStdString();
        // A package is kept only with a nonzero actual id and at least one price entry.
        for (const QJsonValue& package_value : object.value(QLatin1String("activate_package")).toArray()) {
            core::PurchasePackage package = read_package(package_value.toObject());
            if (package.actual_package_id != 0 && !package.price_table.empty())
                system.packages.push_back(std::move(package));
        }
        // The system is kept even when none of its packages qualified, so users of the list must
        // cope with empty packages.
        systems.push_back(std::move(system));
    }
    return systems;
}

QString plan_hardware_text(const core::PurchaseVip& vip)
{
    // Malformed device_json gives an empty object, so both conversions below fail and the result
    // is empty.
    const QJsonObject spec = QJsonDocument::fromJson(QByteArray::fromStdString(vip.device_json)).object();
    bool memory_ok = false;
    bool storage_ok = false;
    const double memory = spec.value(QLatin1String("memory")).toVariant().toDouble(&memory_ok);
    const double storage = spec.value(QLatin1String("storage")).toVariant().toDouble(&storage_ok);
    // Writing the test as !(x > 0) also refuses NaN, which x <= 0 would let through.
    if (!memory_ok || !storage_ok || !(memory > 0) || !(storage > 0))
        return {};
    // Format 'g' drops trailing zeros: 8 and "128" give "8+128G", 0.5 and 64 give "0.5+64G".
    return QStringLiteral("%1+%2G").arg(QString::number(memory, 'g', 12), QString::number(storage, 'g', 12));
}

std::string apply_plan_texts(std::vector<core::DeviceSummary>& devices, const std::vector<core::PurchaseVip>& vips)
{
    // Works in place and stops at the first device that fails. Devices before it are already
    // filled and those after it keep their old texts, so a nonempty result means a partly updated
    // list.
    for (core::DeviceSummary& device : devices) {
        // With duplicate plan ids the first entry wins.
        const auto vip = std::find_if(vips.begin(), vips.end(),
                                      [&](const core::PurchaseVip& v) { return v.id == device.plan_id; });
        if (vip == vips.end())
            return QStringLiteral("设备 %1 的套餐 %2 未在套餐接口中返回")
                .arg(QString::fromStdString(device.rent_id))
                .arg(device.plan_id)
                .toStdString();
        const QString hardware = plan_hardware_text(*vip);
        if (hardware.isEmpty())
            return QStringLiteral("套餐 %1 的 device_json 缺少有效内存或存储参数").arg(vip->id).toStdString();
        device.plan_name = vip->plan_name;
        device.hardware_text = hardware.toStdString();
        device.plan_label = vip->plan_name + " · " + device.hardware_text;
    }
    return {};
}

}  // namespace orvane::transport
