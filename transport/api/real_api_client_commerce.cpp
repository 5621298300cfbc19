// Commerce: payment orders, order state, activation codes, the new-user
// gift and the order records.
#include "transport/api/api_envelope.h"
#include "transport/api/commerce_readers.h"
#include "transport/api/real_api_client_p.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QUrlQuery>

namespace orvane::transport {

namespace {

// The unnamed namespace keeps this helper local to its source file, so the function of the same
// name used for the account calls does not clash with it.
QNetworkRequest json_request(const QUrl& url, const core::UserSession& session)
{
    QNetworkRequest request = authorized_request(url, session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

// Gives the JSON text that all order and activation posts here send as their body.
QByteArray compact(const QJsonObject& body) { return QJsonDocument(body).toJson(QJsonDocument::Compact); }

}  // namespace

// Shares its whole path with renew_devices(): both build the body with build_purchase_json() and
// hand it to post_order_json(). Only the endpoint and the last flag differ, false for a new
// purchase.
void RealApiClient::create_purchase_order(const core::UserSession& session, const core::PurchaseRequest& request,
                                          PaymentCallback callback)
{
    post_order_json(session, api_url(QStringLiteral("/api/app/pay/genCode")),
                    build_purchase_json(request, session.user_id, false), std::move(callback));
}

// The flag true makes build_purchase_json() produce the renewal form of the body.
void RealApiClient::renew_devices(const core::UserSession& session, const core::PurchaseRequest& request,
                                  PaymentCallback callback)
{
    post_order_json(session, api_url(QStringLiteral("/api/app/rent/RenewRentPhone")),
                    build_purchase_json(request, session.user_id, true), std::move(callback));
}

// Posts either kind of order and turns the reply into a PurchasePayment. Callers get a callback
// for a session error too, unlike with the other order calls, so a payment view waiting for it is
// told to stop.
void RealApiClient::post_order_json(const core::UserSession& session, const QUrl& url, const QJsonObject& body,
                                    PaymentCallback callback)
{
    QNetworkReply* reply = send("POST", json_request(url, session), compact(body));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        // HTTP success alone does not count; the "code" inside the reply must be 200 as well.
        const bool ok = !r.network_error && json_int(r.top.value(QLatin1String("code"))) == 200;
        const std::string error = msg_or(r.top, r.error_string);
        const QJsonObject data = r.top.value(QLatin1String("data")).toObject();
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top)) {
            // The message is built anew from the HTTP status, the reply's code and its msg. The
            // network error string is left out, as msg_or() gets an empty fallback here.
            const core::ApiError session_error =
                make_api_error(r.http_status, json_int(r.top.value(QLatin1String("code"))), msg_or(r.top, {}));
            deliver(callback, core::PurchasePayment {}, session_error.message);
            return;
        }
        if (ok)
            deliver(callback, read_purchase_payment(data), std::string());
        else
            deliver(callback, core::PurchasePayment {}, error);
    });
}

// One call asks once; repeating it until an order is paid is up to the caller. A session error
// ends the call without a callback, so a repeating caller must not rely on an answer to stop.
void RealApiClient::fetch_order_status(const core::UserSession& session, const std::string& order_number,
                                       OrderStatusCallback callback)
{
    QUrl url = api_url(QStringLiteral("/api/app/orderClient/getOrder"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("orderNum"), QString::fromStdString(order_number));
    url.setQuery(query);
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const bool ok = !r.network_error && json_int(r.top.value(QLatin1String("code"))) == 200;
        const std::string error = msg_or(r.top, r.error_string);
        // Read before the outcome is judged. A missing "data" becomes an empty object, and what
        // was read is delivered only if ok holds.
        const core::PurchaseOrderStatus status = read_order_status(r.top.value(QLatin1String("data")).toObject());
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        if (ok)
            deliver(callback, status, std::string());
        else
            deliver(callback, core::PurchaseOrderStatus {}, error);
    });
}

// Uses a code without naming a rental. The difference from renew_with_code() is the endpoint and
// the missing renew_rent_id; send_activation() does the rest for both.
void RealApiClient::activate_code(const core::UserSession& session, const std::string& code,
                                  ActivationCallback callback)
{
    QJsonObject body;
    body.insert(QStringLiteral("user_id"), user_id_json(session.user_id));
    body.insert(QStringLiteral("activate_code"), QString::fromStdString(code));
    body.insert(QStringLiteral("tag_side"), 2);
    send_activation(session, QStringLiteral("/api/app/activateCode/activate"), body, std::move(callback));
}

// Applies a code to the rental given by rent_id, which is added to the fields that activate_code()
// sends.
void RealApiClient::renew_with_code(const core::UserSession& session, const std::string& code, std::int64_t rent_id,
                                    ActivationCallback callback)
{
    QJsonObject body;
    body.insert(QStringLiteral("user_id"), user_id_json(session.user_id));
    body.insert(QStringLiteral("activate_code"), QString::fromStdString(code));
    // As a double the id is exact up to 9007199254740992 (2 to the power of 53); larger ids could
    // lose their last digits.
    body.insert(QStringLiteral("renew_rent_id"), static_cast<double>(rent_id));
    body.insert(QStringLiteral("tag_side"), 2);
    send_activation(session, QStringLiteral("/api/app/activateCode/renew"), body, std::move(callback));
}

// Common end of both activation calls. Success and failure go through the same
// read_activation_reply(), which gets ok and the finished text, so the callback has one argument
// instead of a result and an error.
void RealApiClient::send_activation(const core::UserSession& session, const QString& path, const QJsonObject& body,
                                    ActivationCallback callback)
{
    QNetworkReply* reply = send("POST", json_request(api_url(path), session), compact(body));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const bool ok = !r.network_error && json_int(r.top.value(QLatin1String("code"))) == 200;
        // The server's msg wins if it is a non-empty string; otherwise the network error string is
        // used. activation_result_text() then makes the shown text from it.
        const QJsonValue msg = r.top.value(QLatin1String("msg"));
        const std::string raw =
            msg.isString() && !msg.toString().isEmpty() ? msg.toString().toStdString() : r.error_string;
        const std::string text = activation_result_text(ok, raw);
        reply->deleteLater();
        // The activation callback is not called in this case.
        if (check_session_error(r.http_status, r.top))
            return;
        deliver(callback, read_activation_reply(r.top, ok, text));
    });
}

// Checks the user id locally and leaves the request and its reply to post_json().
void RealApiClient::claim_new_user_gift(const core::UserSession& session, ResultCallback callback)
{
    bool ok = false;
    // The whole string must be a decimal int: "12a", an empty string and 3000000000 all fail to
    // convert. "0" and "-5" convert but are stopped by the test for a positive number.
    const int user_id = QString::fromStdString(session.user_id).toInt(&ok, 10);
    if (!ok || user_id <= 0) {
        deliver(callback, false, std::string("用户编号无效"));
        return;
    }
    post_json(session, QStringLiteral("/api/app/newUserGift/claim"),
              QJsonObject {{QStringLiteral("user_id"), user_id}, {QStringLiteral("tag_side"), 2}}, std::move(callback));
}

// Loads one page of orders, in two steps if needed. The reader turns the body into records and
// notes which of them need the plan catalogue; if there are any, fetch_purchase_vips() runs and
// complete_order_records() fills them in. The callback gets a complete page or an empty one with
// an error, not a half-filled page.
void RealApiClient::fetch_order_records(const core::UserSession& session, int page, int page_size,
                                        OrderRecordsCallback callback, const std::string& category,
                                        const std::string& keyword)
{
    QJsonObject body;
    body.insert(QStringLiteral("page"), page);
    body.insert(QStringLiteral("page_size"), page_size);
    body.insert(QStringLiteral("type"), QString::fromStdString(category));
    body.insert(QStringLiteral("keyword"), QString::fromStdString(keyword));
    QNetworkReply* reply =
        send("POST", json_request(api_url(QStringLiteral("/api/app/order/records")), session), compact(body));
    // Carries everything the reader found over to the finish handler, since the reader itself has
    // no access to the callback.
    struct Read {
        core::OrderRecordsPage records;
        // Positions of the records that still need the plan catalogue; empty means the page is
        // complete as it is.
        std::vector<std::size_t> marked;
        std::string refusal;  // empty when the page was read
    };
    // Touches only the body and its own copies of page and page_size, as a reader may run off the
    // GUI thread for a large reply.
    const auto read = [page, page_size](const ReplyBody& body) {
        Read read;
        // A failure without a text gets a general one, so that an empty refusal reliably means the
        // page was read.
        if (!read_order_records_page(body.document, page, page_size, &read.records, &read.marked, &read.refusal)
            && read.refusal.empty())
            read.refusal = "订单记录响应格式错误";
        return read;
    };
    // The session is copied into the handler because the second request below needs it after this
    // method has returned.
    on_finished(reply, read, [this, session, callback = std::move(callback)](QNetworkReply* reply, Read read) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool network_error = reply->error() != QNetworkReply::NoError;
        const bool ok = !network_error && json_int(top.value(QLatin1String("code"))) == 200;
        const QJsonValue msg = top.value(QLatin1String("msg"));
        const std::string error = msg.isString() && !msg.toString().isEmpty() ? msg.toString().toStdString()
                                                                              : reply_error_text(reply);
        reply->deleteLater();
        if (check_session_error(status, top))
            return;
        // Comes before the refusal check: a failed reply often has no readable page either, and
        // the server's message explains more than a format error.
        if (!ok) {
            deliver(callback, core::OrderRecordsPage {}, error);
            return;
        }
        if (!read.refusal.empty()) {
            deliver(callback, core::OrderRecordsPage {}, read.refusal);
            return;
        }
        core::OrderRecordsPage records = std::move(read.records);
        const std::vector<std::size_t> marked = std::move(read.marked);
        // No open records, so the second request is saved.
        if (marked.empty()) {
            deliver(callback, std::move(records), std::string());
            return;
        }
        // The records move into this lambda and wait there for the catalogue. It is mutable so
        // that they can be completed in place and moved out. If this second request meets a
        // session error, the callback is not called.
        fetch_purchase_vips(session, [records = std::move(records), marked, callback](
                                         std::vector<core::PurchaseVip> vips, std::string vip_error) mutable {
            // Without the catalogue the marked records would stay incomplete, so the whole page is
            // given up.
            if (!vip_error.empty()) {
                deliver(callback, core::OrderRecordsPage {}, vip_error);
                return;
            }
            std::string refusal;
            // Fills the marked records from the plans; if that fails, the refusal text replaces
            // the page.
            if (!complete_order_records(records, marked, vips, &refusal)) {
                deliver(callback, core::OrderRecordsPage {}, refusal);
                return;
            }
            deliver(callback, std::move(records), std::string());
        });
    });
}

// Uses the same endpoint as fetch_order_records(), but asks for the totals alone: summary_only is
// set, and page and page size are 1 to keep the reply small.
void RealApiClient::fetch_order_summary(const core::UserSession& session, OrderSummaryCallback callback)
{
    const QJsonObject body {{QStringLiteral("page"), 1},
                            {QStringLiteral("page_size"), 1},
                            {QStringLiteral("type"), QStringLiteral("all")},
                            {QStringLiteral("summary_only"), true}};
    QNetworkReply* reply =
        send("POST", json_request(api_url(QStringLiteral("/api/app/order/records")), session), compact(body));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        // Still usable after the deleteLater() below, since the reply is destroyed only when
        // control is back in the event loop.
        const QJsonDocument& document = reply_body(reply).document;
        const QJsonObject top = document.object();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && json_int(top.value(QLatin1String("code"))) == 200;
        const std::string error = msg_or(top, reply_error_text(reply));
        reply->deleteLater();
        if (check_session_error(status, top))
            return;
        if (!ok) {
            deliver(callback, core::OrderRecordsSummary {}, error);
            return;
        }
        core::OrderRecordsSummary summary;
        // A reply with code 200 can still lack a readable summary; the caller then gets a default
        // one with a format error.
        if (!read_order_summary(document, &summary)) {
            deliver(callback, core::OrderRecordsSummary {}, std::string("订单统计响应格式错误"));
            return;
        }
        deliver(callback, summary, std::string());
    });
}

}  // namespace orvane::transport
