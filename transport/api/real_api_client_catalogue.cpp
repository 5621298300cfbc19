// The purchase catalogue and the plan texts of devices.
#include "transport/api/api_envelope.h"
#include "transport/api/catalogue_readers.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"

#include <QJsonArray>

namespace orvane::transport {
namespace {

// A catalogue reply's data array read by `parse` (off the GUI thread when
// the reply is large).
template <typename Parse>
auto read_catalogue(Parse parse)
{
    // parse is captured by value, since the returned reader runs after this function has ended. A
    // "data" that is missing or no array becomes an empty array, so parse needs no check of its
    // own.
    return [parse](const ReplyBody& body) { return parse(body.top().value(QLatin1String("data")).toArray()); };
}

// Answers with the catalogue read, or the error text.
template <typename List, typename Callback>
void answer_catalogue(RealApiClient* client, QNetworkReply* reply, List list, const Callback& callback)
{
    // The list was parsed before this point whatever the reply said, so the reply itself still has
    // to be judged here.
    const ReplyData data = read_reply(reply);
    // Both are needed: a transfer without network error, and a "code" of 200 inside the JSON.
    const bool ok = !data.network_error && json_int(data.top.value(QLatin1String("code"))) == 200;
    const std::string error = msg_or(data.top, data.error_string);
    reply->deleteLater();
    // On a session error neither the list nor the error reaches the callback.
    if (client->check_session_error(data.http_status, data.top))
        return;
    // A list parsed from a failed reply is thrown away, so a list with entries never comes
    // together with an error.
    if (!ok) {
        deliver(callback, List(), error);
        return;
    }
    deliver(callback, std::move(list), std::string());
}

}  // namespace

// Also serves attach_plan_texts() below and the order records, which both need the plans to
// complete their own data. Those callers inherit its rule that a session error brings no callback.
void RealApiClient::fetch_purchase_vips(const core::UserSession& session,
                                        std::function<void(std::vector<core::PurchaseVip>, std::string)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/package/vip")), session));
    // The reader turns the body into the vector first; the handler then receives the reply and
    // that vector together.
    on_finished(reply, read_catalogue(parse_purchase_vips),
                [this, callback = std::move(callback)](QNetworkReply* reply, std::vector<core::PurchaseVip> vips) {
                    answer_catalogue(this, reply, std::move(vips), callback);
                });
}

void RealApiClient::fetch_purchase_systems(
    const core::UserSession& session, int plan_id,
    std::function<void(std::vector<core::PurchaseSystem>, std::string)> callback)
{
    QUrl url = api_url(QStringLiteral("/api/package/get"));
    // Plan 7 gives vipid=7 and side=2; side is the same for every plan.
    set_query_items(url, {{QStringLiteral("vipid"), QString::number(plan_id)}, {QStringLiteral("side"), QStringLiteral("2")}});
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, read_catalogue(parse_purchase_systems),
                [this, callback = std::move(callback)](QNetworkReply* reply, std::vector<core::PurchaseSystem> systems) {
                    answer_catalogue(this, reply, std::move(systems), callback);
                });
}

// Takes the devices by value, fetches the plan catalogue and completes the devices from it. The
// result is all or nothing: any error text replaces the whole list with an empty one.
void RealApiClient::attach_plan_texts(const core::UserSession& session, std::vector<core::DeviceSummary> devices,
                                      DevicesCallback callback)
{
    // With no devices there is nothing to complete, so the catalogue request is saved and the
    // empty list counts as success.
    if (devices.empty()) {
        deliver(callback, std::vector<core::DeviceSummary>(), std::string());
        return;
    }
    // The lambda owns the devices while the request runs. It is mutable because it moves them out
    // at the end.
    fetch_purchase_vips(session, [devices = std::move(devices), callback = std::move(callback)](
                                     std::vector<core::PurchaseVip> vips, std::string error) mutable {
        // Applied only when the catalogue arrived; otherwise the fetch error is kept and passed
        // on.
        if (error.empty())
            error = apply_plan_texts(devices, vips);
        if (!error.empty()) {
            deliver(callback, std::vector<core::DeviceSummary>(), error);
            return;
        }
        deliver(callback, std::move(devices), std::string());
    });
}

}  // namespace orvane::transport
