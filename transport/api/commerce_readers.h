#pragma once

#include "core/commerce.h"
#include "core/purchase_catalogue.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

// Bodies and reply readers of the commerce calls: orders and payment,
// activation codes and order records.
namespace orvane::transport {

// The one body of both order calls; renewal adds id_list, renew_way, groups.
QJsonObject build_purchase_json(const core::PurchaseRequest& request, const std::string& user_id, bool renewal);

// The four texts of a payment reply's "data" (strings only).
core::PurchasePayment read_purchase_payment(const QJsonObject& data);
core::PurchaseOrderStatus read_order_status(const QJsonObject& data);

// The short result text of an activation reply.
std::string activation_result_text(bool ok, const std::string& raw_text);
// Builds the reply from the top-level object; ok and message as judged.
core::ActivationReply read_activation_reply(const QJsonObject& top, bool ok, const std::string& message);

// Reads one page reply's data. False with one of the fixed texts when the
// reply is refused. `needs_plans` gets the positions of order records whose
// texts must come from the plan list.
bool read_order_records_page(const QJsonDocument& document, int page, int page_size, core::OrderRecordsPage* out,
                             std::vector<std::size_t>* needs_plans, std::string* error);
// Completes the marked records from the plan list; false with the text.
bool complete_order_records(core::OrderRecordsPage& page, const std::vector<std::size_t>& marked,
                            const std::vector<core::PurchaseVip>& vips, std::string* error);
bool read_order_summary(const QJsonDocument& document, core::OrderRecordsSummary* out);

}  // namespace orvane::transport
