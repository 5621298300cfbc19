/*
 * Builds the body of a purchase or renewal request and reads the replies for payment, order
 * status, activation and order history. Payment and status readers are lenient and report missing
 * fields as empty or zero, while the history readers refuse malformed data. A history page may
 * take two steps: read_order_records_page marks orders whose plan texts are missing, and
 * complete_order_records then fills them from the plan catalogue. Activation replies return their
 * devices together with a separate text saying what was wrong with the device data.
 */
#include "transport/api/commerce_readers.h"

#include "transport/api/api_envelope.h"
#include "transport/api/catalogue_readers.h"
#include "transport/api/device_readers.h"

#include <QJsonArray>
#include <QVariant>

#include <cmath>

namespace orvane::transport {

namespace {

// Takes JSON strings only: a number gives an empty text and is not converted.
std::string string_of(const QJsonValue& value) { return value.isString() ? value.toString().toStdString() : std::string(); }

// JSON integers are signed in Qt, so ids must fit in a qint64 to keep their value.
QJsonArray id_array(const std::vector<std::uint64_t>& ids)
{
    QJsonArray array;
    for (const std::uint64_t id : ids)
        array.append(static_cast<qint64>(id));
    return array;
}

// The texts built here add the prefix themselves, so it is removed first to avoid doubling it:
// both "安卓13" and "13" give "13".
QString without_android_prefix(QString version)
{
    version = version.trimmed();
    if (version.startsWith(QStringLiteral("安卓")))
        version = version.mid(2);
    return version;
}

// Six significant digits without trailing zeros: 128.0 gives "128" and 1.5 gives "1.5".
QString general_number(double value) { return QString::number(value, 'g', 6); }

// Texts of one order record from its package's groups. False when a group
// is malformed.
bool fill_order_texts(core::OrderRecord& record, const QJsonObject& package)
{
    // With "groups" each entry must be complete; without it the package itself acts as the only
    // group, and gaps are filled from the record or by placeholder texts.
    const bool group_mode = package.contains(QStringLiteral("groups"));
    QJsonArray groups;
    if (group_mode)
        groups = package.value(QStringLiteral("groups")).toArray();
    else
        groups.append(package);
    QStringList names;
    QStringList configurations;
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        int plan_id = record.plan_id;
        QString version;
        const QJsonValue count_value = group.value(QStringLiteral("buy_number"));
        const int count = count_value.toVariant().toInt();
        if (group_mode) {
            const QJsonValue plan_value = group.value(QStringLiteral("vip_level"));
            // The cast cuts off a fraction, so 3.5 becomes 3; the comparison below then finds 3.5
            // != 3 and refuses the group. The count is checked in the same way, and a count sent
            // as text is refused too.
            plan_id = plan_value.isDouble() ? static_cast<int>(plan_value.toDouble()) : 0;
            version = group.value(QStringLiteral("system_version_name")).toString();
            const bool whole_plan = plan_value.isDouble() && plan_value.toDouble() == plan_id;
            const bool whole_count = count_value.isDouble() && count_value.toDouble() == count;
            if (!value.isObject() || plan_id <= 0 || count <= 0 || !whole_plan || !whole_count || version.isEmpty())
                return false;
        } else {
            const QJsonValue own = group.value(QStringLiteral("android_version"));
            // An Android version in the package wins over the one in the order's detail.
            version = own.isString() ? own.toString() : QString::fromStdString(record.android_version);
        }
        QString name = group.value(QStringLiteral("vip_name")).toString().trimmed();
        if (name.isEmpty())
            name = plan_id > 0 ? QStringLiteral("ID %1（接口未返回名称）").arg(plan_id) : QStringLiteral("接口未返回名称");
        names << name;

        version = without_android_prefix(version);
        const QString config = group.value(QStringLiteral("config_text")).toString().trimmed();
        // The four cases name exactly what the reply lacked. Version "13", config "8+128G" and
        // count 2 in group mode give "安卓13 8+128G（2 台）".
        QString text;
        if (!version.isEmpty() && !config.isEmpty())
            text = QStringLiteral("安卓%1 %2").arg(version, config);
        else if (!version.isEmpty())
            text = QStringLiteral("安卓%1（接口未返回内存、存储）").arg(version);
        else if (!config.isEmpty())
            text = QStringLiteral("接口未返回安卓版本 %1").arg(config);
        else
            text = QStringLiteral("接口未返回安卓版本、内存、存储");
        if (group_mode)
            text += QStringLiteral("（%1 台）").arg(count);
        configurations << text;
    }
    // Texts that came with the order are kept; only empty ones are replaced. The record is first
    // written here, after the loop, so a refused group leaves it unchanged.
    if (record.plan_name.empty())
        record.plan_name = names.join(QStringLiteral("、")).toStdString();
    if (record.configuration.empty())
        record.configuration = configurations.join(QStringLiteral("、")).toStdString();
    return true;
}

}  // namespace

// Copies the request's values as they are, without checking or recomputing prices. The package is
// described twice: as fields of the body and as JSON text in origin_package.
QJsonObject build_purchase_json(const core::PurchaseRequest& request, const std::string& user_id, bool renewal)
{
    QJsonObject price;
    for (const auto& [key, value] : request.price_table)
        price.insert(QString::fromStdString(key), value);
    QJsonObject package;
    package.insert(QStringLiteral("id"), request.package_id);
    package.insert(QStringLiteral("actually_package_id"), static_cast<qint64>(request.actual_package_id));
    package.insert(QStringLiteral("title"), QString::fromStdString(request.title));
    package.insert(QStringLiteral("day"), request.days);
    package.insert(QStringLiteral("origin_price"), request.list_price);
    package.insert(QStringLiteral("price"), price);
    package.insert(QStringLiteral("renew_display"), renewal);
    package.insert(QStringLiteral("tag"), QString::fromStdString(request.tag));
    package.insert(QStringLiteral("activate_name"), QString::fromStdString(request.activation_name));
    package.insert(QStringLiteral("system_version_name"), QString::fromStdString(request.android_version));
    package.insert(QStringLiteral("vip_level"), request.plan_id);

    QJsonObject body;
    body.insert(QStringLiteral("total_price"), request.total_price);
    body.insert(QStringLiteral("origin_price"), request.list_price);
    body.insert(QStringLiteral("time_type"), QString::fromStdString(request.period_unit));
    body.insert(QStringLiteral("type_pay"), QStringLiteral("wechat"));
    body.insert(QStringLiteral("buy_day"), request.days);
    body.insert(QStringLiteral("user_id"), user_id_json(user_id));
    body.insert(QStringLiteral("package_id"), request.package_id);
    body.insert(QStringLiteral("actually_package_id"), static_cast<qint64>(request.actual_package_id));
    body.insert(QStringLiteral("tag_sides"), 2);
    // Sent as an explicit null, so the key is present in the body.
    body.insert(QStringLiteral("coupon_id"), QJsonValue::Null);
    body.insert(QStringLiteral("buy_number"), request.quantity);
    body.insert(QStringLiteral("vip_level"), request.plan_id);
    body.insert(QStringLiteral("android_version"), QString::fromStdString(request.android_version));
    body.insert(QStringLiteral("activate_name"), QString::fromStdString(request.activation_name));
    // The package goes in as a string holding compact JSON and not as a nested object. The history
    // reader below decodes a field of the same name in the same way.
    body.insert(QStringLiteral("origin_package"),
                QString::fromUtf8(QJsonDocument(package).toJson(QJsonDocument::Compact)));
    // These keys are absent from a first purchase, not sent empty.
    if (renewal) {
        // The overall list and the lists inside the groups come from separate request fields, so
        // the caller has to fill both.
        body.insert(QStringLiteral("id_list"), id_array(request.renewal_device_ids));
        body.insert(QStringLiteral("renew_way"), true);
        QJsonArray groups;
        for (const core::PurchaseRenewalGroup& g : request.renewal_groups) {
            QJsonObject group;
            group.insert(QStringLiteral("package_id"), g.package_id);
            group.insert(QStringLiteral("actually_package_id"), static_cast<qint64>(g.actual_package_id));
            group.insert(QStringLiteral("vip_level"), g.plan_id);
            group.insert(QStringLiteral("android_version"), QString::fromStdString(g.android_version));
            group.insert(QStringLiteral("buy_day"), g.days);
            group.insert(QStringLiteral("total_price"), g.total_price);
            group.insert(QStringLiteral("id_list"), id_array(g.device_ids));
            groups.append(group);
        }
        body.insert(QStringLiteral("groups"), groups);
    }
    return body;
}

// Nothing is refused here: a missing field is an empty text, and the caller has to check the ones
// it needs.
core::PurchasePayment read_purchase_payment(const QJsonObject& data)
{
    return {string_of(data.value(QStringLiteral("orderNum"))), string_of(data.value(QStringLiteral("code_url"))),
            string_of(data.value(QStringLiteral("expires_at"))), string_of(data.value(QStringLiteral("server_time")))};
}

core::PurchaseOrderStatus read_order_status(const QJsonObject& data)
{
    const QJsonValue status = data.value(QStringLiteral("status"));
    // Only a whole JSON number counts: "2" and 2.5 both give 0, the same as an absent status.
    return {status.isDouble() ? status.toInt() : 0, string_of(data.value(QStringLiteral("paid_at"))),
            string_of(data.value(QStringLiteral("expires_at"))), string_of(data.value(QStringLiteral("server_time")))};
}

// Maps the service's answer to a short text, and the order of the tests decides. Success ignores
// the raw text, and "not found" is tested before "is used", so a text with both counts as a wrong
// code. An unrecognised text is returned unchanged.
std::string activation_result_text(bool ok, const std::string& raw_text)
{
    if (ok)
        return "激活成功";
    if (raw_text == "设备资源不足，请稍后重试")
        return "设备不足";
    if (raw_text.empty())
        return "激活失败";
    const QString raw = QString::fromStdString(raw_text);
    if (raw.contains(QLatin1String("not found"), Qt::CaseInsensitive))
        return "激活码错误";
    if (raw.contains(QLatin1String("is used"), Qt::CaseInsensitive) || raw.contains(QStringLiteral("已经被使用")))
        return "已使用";
    return raw_text;
}

// ok and message are copied from the caller. Problems with the device data go to device_data_error
// and do not change ok, so an activation can succeed and still carry such an error.
core::ActivationReply read_activation_reply(const QJsonObject& top, bool ok, const std::string& message)
{
    core::ActivationReply reply;
    reply.ok = ok;
    reply.message = message;
    const QJsonObject data = top.value(QStringLiteral("data")).toObject();
    const QJsonArray elements = data.value(QStringLiteral("devices")).toArray();
    // The device parser takes a whole reply as bytes, so the array is wrapped in a "data" object
    // and serialised again.
    std::vector<core::DeviceSummary> devices =
        parse_activation_devices(QJsonDocument(QJsonObject {{QStringLiteral("data"), elements}}).toJson());
    reply.device_data_error = string_of(data.value(QStringLiteral("metadata_error")));

    const QJsonValue type_value = data.value(QStringLiteral("time_type"));
    const QJsonValue day_value = data.value(QStringLiteral("buy_day"));
    const int time_type = type_value.isDouble() ? static_cast<int>(type_value.toDouble()) : -1;
    const double days = day_value.isDouble() ? day_value.toDouble() : 0;
    // time_type 0 counts hours and 1 counts days: buy_day 3 with type 1 gives 259200 seconds, and
    // 1.5 with type 0 gives 5400. Other types give 0 and fail the test below.
    const double unit = time_type == 0 ? 3600.0 : (time_type == 1 ? 86400.0 : 0.0);
    const double seconds = days * unit;
    // Comparing the raw type with its cast refuses 0.5, which would otherwise pass as 0. The upper
    // bound is 2^53 - 1, up to which a double holds each whole number exactly, so the cast loses
    // nothing.
    if ((time_type == 0 || time_type == 1) && type_value.toDouble() == time_type && seconds > 0 &&
        seconds <= 9007199254740991.0 && seconds == std::floor(seconds)) {
        reply.granted_seconds = static_cast<std::int64_t>(seconds);
    } else if (ok && reply.device_data_error.empty()) {
        // Reported only for a successful activation, and only when the service did not send a
        // metadata_error of its own.
        reply.device_data_error = "激活响应未返回本次激活码时长";
    }

    // Different sizes mean that the parser dropped an element. The loop below pairs devices and
    // elements by index, so a gap could attach the hardware to the wrong device; the whole list is
    // discarded instead.
    if (devices.size() != static_cast<std::size_t>(elements.size())) {
        devices.clear();
        reply.device_data_error = "激活响应包含无效设备编号";
    } else {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            core::DeviceSummary& device = devices[i];
            // A temporary plan that carries only device_json, so plan_hardware_text can be reused.
            core::PurchaseVip hardware;
            hardware.device_json = elements.at(static_cast<int>(i))
                                       .toObject()
                                       .value(QStringLiteral("device_json"))
                                       .toString()
                                       .toStdString();
            device.hardware_text = plan_hardware_text(hardware).toStdString();
            // One incomplete device sets the error for the whole reply, yet the devices are still
            // returned.
            if (device.device_designation.empty() || device.nick_name.empty() || device.android_version.empty() ||
                device.expiry.empty() || device.plan_name.empty() || device.hardware_text.empty())
                reply.device_data_error = "激活响应的设备资料不完整";
        }
    }
    reply.devices = std::move(devices);
    // A reply without devices counts as incomplete on success and also when the message says that
    // the code was already used. Other failures have no devices to show, so they get no error
    // here.
    if (reply.devices.empty() && reply.device_data_error.empty()) {
        const QString text = QString::fromStdString(message);
        if (ok || text.contains(QStringLiteral("已被激活")) || text.contains(QStringLiteral("已被使用")))
            reply.device_data_error = "激活响应未返回本次设备资料";
    }
    return reply;
}

// Reads one page of the history, all or nothing. needs_plans receives the indexes of records in
// out that still lack plan texts; when it is not empty, complete_order_records has to run on the
// same page.
bool read_order_records_page(const QJsonDocument& document, int page, int page_size, core::OrderRecordsPage* out,
                             std::vector<std::size_t>* needs_plans, std::string* error)
{
    *out = {};
    needs_plans->clear();
    // Each refusal goes through here, so indexes already collected cannot outlive the page they
    // point into.
    auto refuse = [&](const char* text) {
        *out = {};
        needs_plans->clear();
        *error = text;
        return false;
    };
    const QJsonValue data_value = document.object().value(QStringLiteral("data"));
    const QJsonObject data = data_value.toObject();
    const QJsonValue total = data.value(QStringLiteral("total"));
    // The reply must repeat the requested page and page size, so an answer to another request is
    // refused. The total has to be a JSON number, but page and page_size may also come as text.
    if (!document.isObject() || !data_value.isObject() || data.value(QStringLiteral("page")).toVariant().toInt() != page ||
        data.value(QStringLiteral("page_size")).toVariant().toInt() != page_size || !total.isDouble() ||
        total.toDouble() < 0 || !data.value(QStringLiteral("list")).isArray())
        return refuse("订单记录响应格式错误");

    core::OrderRecordsPage result;
    result.total = static_cast<std::int64_t>(total.toDouble());
    result.page = page;
    result.page_size = page_size;
    for (const QJsonValue& element : data.value(QStringLiteral("list")).toArray()) {
        const QJsonObject item = element.toObject();
        if (!element.isObject() || !item.value(QStringLiteral("record_type")).isString() ||
            !item.value(QStringLiteral("record_time")).isString() || !item.value(QStringLiteral("status_name")).isString())
            return refuse("订单记录字段格式错误");
        const QJsonObject detail = item.value(QStringLiteral("detail")).toObject();
        core::OrderRecord r;
        r.record_type = item.value(QStringLiteral("record_type")).toString().toStdString();
        r.record_time = item.value(QStringLiteral("record_time")).toString().toStdString();
        r.status_name = item.value(QStringLiteral("status_name")).toString().toStdString();
        const bool order = r.record_type == "order";
        r.pay_way = string_of(detail.value(QStringLiteral("pay_way")));
        r.order_number = string_of(detail.value(QStringLiteral("order_num")));
        const QJsonValue price = detail.value(QStringLiteral("total_price"));
        // An absent or null price leaves has_total_price unset, which keeps "unknown" apart from a
        // real 0. A price sent as text, such as "12.50", is accepted, but an unreadable, negative
        // or too large one refuses the page.
        if (!price.isUndefined() && !price.isNull()) {
            bool ok = false;
            const double value = price.toVariant().toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0 || value > 99999999.99)
                return refuse("订单金额字段格式错误");
            r.total_price = value;
            r.has_total_price = true;
        }
        const QJsonValue status = detail.value(QStringLiteral("status"));
        // Here -1 marks a status that is not a number, unlike read_order_status, where it is 0.
        r.status = status.isDouble() ? status.toInt() : -1;
        for (const QJsonValue& name : detail.value(QStringLiteral("device_names")).toArray())
            r.device_names.push_back(string_of(name));
        // Only orders refer to a plan; other record types keep 0 whatever the detail says.
        r.plan_id = order ? detail.value(QStringLiteral("vip")).toVariant().toInt() : 0;
        r.android_version = string_of(detail.value(QStringLiteral("android_version")));
        r.plan_name = string_of(detail.value(QStringLiteral("vip_name")));
        r.configuration = order ? string_of(detail.value(QStringLiteral("configuration"))) : std::string();
        // origin_package is JSON held in a string. Absent, null or malformed text gives an empty
        // object, and so an empty title.
        const QJsonObject package =
            QJsonDocument::fromJson(detail.value(QStringLiteral("origin_package")).toString().toUtf8()).object();
        r.title = string_of(package.value(QStringLiteral("title")));
        for (const QJsonValue& d : detail.value(QStringLiteral("device_designations")).toArray())
            r.device_designations.push_back(string_of(d));
        r.uuid = string_of(detail.value(QStringLiteral("uuid")));
        r.target_phone = string_of(detail.value(QStringLiteral("target_phone")));
        bool renew_ok = false;
        const QJsonValue renew = detail.value(QStringLiteral("is_renew"));
        // true, 1 and "1" mean a renewal; anything else, 2 included, does not.
        r.renewal = (renew.isBool() ? (renew.toBool() ? 1 : 0) : renew.toVariant().toInt(&renew_ok)) == 1;
        const QJsonValue days = detail.value(QStringLiteral("buy_day"));
        r.days = days.isDouble() ? days.toDouble() : 0;
        const QJsonValue period = detail.value(QStringLiteral("time_type"));
        r.period_code = period.isDouble() ? static_cast<int>(period.toDouble()) : -1;
        r.device_name = string_of(detail.value(QStringLiteral("device_name")));
        r.device_designation = string_of(detail.value(QStringLiteral("device_designation")));
        r.counterparty_phone = string_of(detail.value(QStringLiteral("counterparty_phone")));
        r.start_at = string_of(detail.value(QStringLiteral("start_at")));
        r.end_at = string_of(detail.value(QStringLiteral("end_at")));

        // Checked before fill_order_texts, which would read a wrong type or an empty array as no
        // groups and succeed with empty texts.
        if (order && package.contains(QStringLiteral("groups"))) {
            const QJsonValue groups = package.value(QStringLiteral("groups"));
            if (!groups.isArray() || groups.toArray().isEmpty())
                return refuse("订单分组配置字段格式错误");
        }
        // Records that are not orders have no package to describe, so their text is put together
        // from the detail. Either part may be missing, and the join then adds no stray space.
        if (!order) {
            QStringList parts;
            if (!r.android_version.empty())
                parts << QStringLiteral("安卓") + QString::fromStdString(r.android_version);
            const QJsonValue memory = detail.value(QStringLiteral("memory_mb"));
            const QJsonValue storage = detail.value(QStringLiteral("storage_size_gb"));
            if (memory.isDouble() && storage.isDouble())
                parts << QStringLiteral("%1+%2G").arg(general_number(memory.toDouble()), general_number(storage.toDouble()));
            r.configuration = parts.join(QLatin1Char(' ')).toStdString();
        } else if (detail.value(QStringLiteral("origin_package")).isNull() && r.plan_id > 0 && r.plan_name.empty() &&
                   r.configuration.empty()) {
            // Taken before the push below, so the current size is the index this record will get.
            // Only an explicit null origin_package leads here; an absent one goes to
            // fill_order_texts and gets placeholder texts.
            needs_plans->push_back(result.records.size());
        } else if (!fill_order_texts(r, package)) {
            return refuse("订单分组配置字段格式错误");
        }
        result.records.push_back(std::move(r));
    }
    *out = std::move(result);
    error->clear();
    return true;
}

// Expects the page and indexes of one read_order_records_page call; the indexes are not checked
// against the page. It stops at the first plan that is missing or incomplete, and records filled
// before that stay filled.
bool complete_order_records(core::OrderRecordsPage& page, const std::vector<std::size_t>& marked,
                            const std::vector<core::PurchaseVip>& vips, std::string* error)
{
    for (const std::size_t index : marked) {
        core::OrderRecord& record = page.records[index];
        const core::PurchaseVip* plan = nullptr;
        for (const core::PurchaseVip& vip : vips) {
            if (vip.id == record.plan_id) {
                plan = &vip;
                break;
            }
        }
        if (!plan) {
            *error = "订单引用的套餐不存在";
            return false;
        }
        const QString hardware = plan_hardware_text(*plan);
        const QString version = without_android_prefix(QString::fromStdString(record.android_version));
        // Each part is required here, with no placeholder as in fill_order_texts: an empty name,
        // hardware or version fails the call.
        if (plan->plan_name.empty() || hardware.isEmpty() || version.isEmpty()) {
            *error = "订单引用的套餐资料不完整";
            return false;
        }
        record.plan_name = plan->plan_name;
        // Version "安卓13" and hardware "8+128G" give "安卓13 8+128G".
        record.configuration = QStringLiteral("安卓%1 %2").arg(version, hardware).toStdString();
    }
    error->clear();
    return true;
}

// *out is reset first and set only after the last check, so it stays at its defaults on false.
bool read_order_summary(const QJsonDocument& document, core::OrderRecordsSummary* out)
{
    *out = {};
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    if (!document.isObject() || !data.isObject())
        return false;
    std::int64_t counts[3] = {0, 0, 0};
    // The positions matter: the checks after the loop use index 0 as total, 1 as success and 2 as
    // failed.
    const char* keys[3] = {"total", "success", "failed"};
    for (int i = 0; i < 3; ++i) {
        const QJsonValue value = data.toObject().value(QLatin1String(keys[i]));
        if (!value.isDouble())
            return false;
        bool ok = false;
        const qlonglong n = value.toVariant().toLongLong(&ok);
        // Converting back and comparing refuses fractions: 2.5 becomes a whole number that no
        // longer equals 2.5.
        if (!ok || n < 0 || static_cast<double>(n) != value.toDouble())
            return false;
        counts[i] = n;
    }
    // The first test guarantees that total - success is not negative, and subtracting avoids the
    // overflow that success + failed could cause. With total 10 and success 7, failed 3 passes and
    // 4 is refused; 2 passes as well, so the two counts need not add up to the total.
    if (counts[1] > counts[0] || counts[2] > counts[0] - counts[1])
        return false;
    *out = {counts[0], counts[1], counts[2]};
    return true;
}

}  // namespace orvane::transport
