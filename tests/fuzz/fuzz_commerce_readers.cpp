// The commerce readers (plans, payments, order status, activation, order
// pages) and the share readers on any reply body.
#include "transport/api/catalogue_readers.h"
#include "transport/api/commerce_readers.h"
#include "transport/api/share_readers.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace orvane::transport;

// One body is offered in several shapes. document.array() is empty for an object and inner is
// empty for an array, so a single input exercises either the list readers or the object readers in
// depth.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = orvane::fuzz::bytes(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject top = document.object();
    const QJsonObject inner = top.value(QStringLiteral("data")).toObject();
    const auto vips = parse_purchase_vips(document.array());
    for (const auto& vip : vips)
        plan_hardware_text(vip);
    parse_purchase_systems(document.array());
    // One default device gives the plan texts something to be applied to, whatever the body holds.
    std::vector<orvane::core::DeviceSummary> devices(1);
    apply_plan_texts(devices, vips);
    read_purchase_payment(inner);
    read_order_status(inner);
    // The input's length sets the flags here and in the share check below: size 4 sets only this
    // one, size 3 only the owner side, and size 6 both.
    read_activation_reply(top, size % 2 == 0, "message");
    orvane::core::OrderRecordsSummary summary;
    read_order_summary(document, &summary);
    for (const auto& share : parse_device_shares(body))
        FUZZ_CHECK(!share.id.empty(), "every share has an id");
    for (const auto& share : parse_device_share_array(document.array(), size % 3 == 0))
        FUZZ_CHECK(!share.id.empty() && share.is_owner == (size % 3 == 0), "every share has an id and its side");
    read_share_heartbeat(inner);
    return 0;
}
