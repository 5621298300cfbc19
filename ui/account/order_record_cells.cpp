/*
 * Turns one order record into the texts of a table row and adds up a page of records.
 * order_record_cells builds the row and calls the type and duration functions for their columns.
 * tally_order_page counts and sums, and order_paid_text words the result. The functions keep no
 * state, and a value that can't be shown becomes an empty string.
 */
#include "ui/account/order_record_cells.h"

#include "ui/account/settings_rows.h"

#include <QDateTime>

#include <cmath>

namespace orvane::ui {

namespace {

// Shared by the type column and the paid sum, so a pay way added here is both named as a purchase
// or renewal and counted as money paid.
bool paid_online(const std::string& pay_way)
{
    return pay_way == "wechat" || pay_way == "alipay" || pay_way == "apple";
}

bool is_share(const core::OrderRecord& record)
{
    return record.record_type == "share_sent" || record.record_type == "share_received";
}

// The 'g' format drops trailing zeros: 2.0 gives "2" and 1.5 gives "1.5". From twelve digits on it
// would switch to exponent form.
QString number_text(double value)
{
    return QString::number(value, 'g', 12);
}

}  // namespace

QString order_type_text(const core::OrderRecord& record)
{
    if (record.record_type == "share_sent")
        return QStringLiteral("授予授权");
    if (record.record_type == "share_received")
        return QStringLiteral("收到授权");
    static const struct {
        const char* pay_way;
        const char* text;
    } kinds[] = {
        {"activateCode", "激活码激活"}, {"activateRenewPay", "激活码续费"}, {"translatePhone", "转出设备"},
        {"receivePhone", "收到设备"},   {"newUserGift", "新用户赠送"},
    };
    for (const auto& kind : kinds) {
        if (record.pay_way == kind.pay_way)
            return QString::fromUtf8(kind.text);
    }
    if (paid_online(record.pay_way))
        return record.renewal ? QStringLiteral("续费") : QStringLiteral("购买");
    // An unknown pay way is shown as received rather than hidden.
    return QString::fromStdString(record.pay_way);
}

QString order_duration_text(const core::OrderRecord& record)
{
    if (is_share(record)) {
        const QDateTime start = QDateTime::fromString(QString::fromStdString(record.start_at), Qt::ISODate);
        const QDateTime end = QDateTime::fromString(QString::fromStdString(record.end_at), Qt::ISODate);
        if (!start.isValid() || !end.isValid())
            return QString();
        // Milliseconds to hours: 09:00 to 10:30 is 5400000 ms, which gives 1.5.
        return QStringLiteral("%1 小时").arg(number_text(double(start.msecsTo(end)) / 3600000.0));
    }
    if (record.days <= 0 || record.pay_way == "translatePhone" || record.pay_way == "receivePhone")
        return QString();
    QString unit = QStringLiteral("天");
    // For activation codes period_code sets the unit of `days`: 12 with code 0 reads "12 小时", with
    // code 1 "12 天". Other codes give no text, since the unit is unknown.
    if (record.pay_way == "activateCode" || record.pay_way == "activateRenewPay") {
        if (record.period_code != 0 && record.period_code != 1)
            return QString();
        if (record.period_code == 0)
            unit = QStringLiteral("小时");
    }
    return QStringLiteral("%1 %2").arg(number_text(record.days), unit);
}

bool order_record_failed(const core::OrderRecord& record)
{
    return QString::fromStdString(record.status_name).contains(QStringLiteral("失败"));
}

QStringList order_record_cells(const core::OrderRecord& record, std::int64_t number)
{
    const bool order = record.record_type == "order";
    QString order_number = QString::fromStdString(record.order_number);
    if (!order && order_number.isEmpty())
        order_number = QStringLiteral("授权时订单号未留存");
    QString designation;
    if (order) {
        QStringList all;
        for (const std::string& d : record.device_designations)
            all << QString::fromStdString(d);
        designation = all.join(QStringLiteral("、"));
    } else {
        designation = QString::fromStdString(record.device_designation);
    }
    const std::string& account = order ? record.target_phone : record.counterparty_phone;
    const QString price =
        record.has_total_price ? QStringLiteral("¥%1").arg(record.total_price, 0, 'f', 2) : QString();
    // The order is fixed: the table matches these texts to its titles by index and picks out price
    // at 8 and status at 9.
    return {QString::number(number),
            order_number,
            order_type_text(record),
            designation,
            QString::fromStdString(record.plan_name),
            QString::fromStdString(record.configuration),
            mask_phone_number(QString::fromStdString(account)),
            order_duration_text(record),
            price,
            QString::fromStdString(record.status_name),
            QString::fromStdString(record.record_time)};
}

OrderPageTally tally_order_page(const std::vector<core::OrderRecord>& records)
{
    OrderPageTally tally;
    for (const core::OrderRecord& record : records) {
        // Success needs an order with status 6, while failure is read from the status text of a
        // record of whatever type. The two counts need not add up to the page's rows.
        const bool success = record.record_type == "order" && record.status == 6;
        if (success)
            ++tally.success;
        if (order_record_failed(record))
            ++tally.failed;
        if (!success || !paid_online(record.pay_way))
            continue;
        // Rounding matters because 0.29 * 100.0 comes out just below 29 and truncation would lose
        // a cent.
        if (record.has_total_price)
            tally.paid_cents += std::llround(record.total_price * 100.0);
        else
            tally.paid_incomplete = true;
    }
    return tally;
}

QString order_paid_text(const OrderPageTally& tally)
{
    // One missing price replaces the whole sum with the notice, as a partial sum would look
    // complete.
    if (tally.paid_incomplete)
        return QStringLiteral("本页已支付金额不完整：接口缺少金额");
    // Yuan and cents of the magnitude, the sign in front: -150 is "-1.50",
    // not "-1.-50".
    const std::int64_t cents = tally.paid_cents;
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
    // counterpart does not fit the signed type.
    const std::uint64_t magnitude =
        cents < 0 ? std::uint64_t(0) - std::uint64_t(cents) : std::uint64_t(cents);
    return QStringLiteral("本页已支付 ¥%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(int(magnitude % 100), 2, 10, QLatin1Char('0'));
}

}  // namespace orvane::ui
