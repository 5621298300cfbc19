#pragma once

// What the order-records table shows of one record, and what a page of
// records adds up to.

#include "core/commerce.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace orvane::ui {

// The record's kind as the "类型" column names it.
QString order_type_text(const core::OrderRecord& record);
// "1.5 小时", "30 天", or empty when the record has no meaningful duration.
QString order_duration_text(const core::OrderRecord& record);
// The eleven cell texts of a row, `number` being its running number over
// all pages; empty texts stay empty here (the table shows them as "—").
QStringList order_record_cells(const core::OrderRecord& record, std::int64_t number);
bool order_record_failed(const core::OrderRecord& record);

// Successful orders, failures and what was paid on one page. The paid sum is
// kept in whole cents so that 0.1 + 0.2 reads 0.30.
struct OrderPageTally {
    int success = 0;
    int failed = 0;
    std::int64_t paid_cents = 0;
    bool paid_incomplete = false;  // a paid order without a price
};
OrderPageTally tally_order_page(const std::vector<core::OrderRecord>& records);
// "本页已支付 ¥0.30", or the incomplete-sum notice.
QString order_paid_text(const OrderPageTally& tally);

}  // namespace orvane::ui
