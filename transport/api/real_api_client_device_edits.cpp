// Device names, groups, wall order, swap and transfer.
#include "transport/api/api_envelope.h"
#include "transport/api/real_api_client_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QtDebug>

#include <algorithm>

namespace orvane::transport {

namespace {

// A query whose values reach the service exactly as typed: "+", "&" and
// "%" are encoded too, which QUrlQuery would leave alone.
QUrl with_query(QUrl url, const std::vector<std::pair<const char*, std::string>>& items)
{
    QByteArray query;
    for (const auto& [key, value] : items) {
        // The separator goes only before the second and later pairs, so {rent_id: 7, nick_name:
        // a+b} becomes rent_id=7&nick_name=a%2Bb. An empty value still leaves "key=" in the query.
        // Keys are appended as they stand and must already be fit for a URL.
        if (!query.isEmpty())
            query += '&';
        query += key;
        query += '=';
        query += percent_encode_all(QByteArray::fromStdString(value));
    }
    // StrictMode takes the text as already encoded. The Latin-1 conversion loses nothing, because
    // percent encoding leaves only ASCII in the values.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// Parses the whole text or nothing: "42" gives 42, while "" and "12a" both give 0 with no sign to
// the caller that parsing failed.
double number_or_zero(const std::string& text)
{
    bool ok = false;
    const double value = QString::fromStdString(text).toDouble(&ok);
    return ok ? value : 0.0;
}

// Keeps an id exact when it does not fit a 32-bit int: "2147483647" goes out as a JSON number,
// "2147483648" as a JSON string. Base 10 is fixed, so "007" becomes 7 and "0x10" stays text.
QJsonValue int32_or_text(const std::string& text)
{
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok, 10);
    return ok ? QJsonValue(value) : QJsonValue(QString::fromStdString(text));
}

}  // namespace

// Common path of the rename and the three group edits: it sends the request, judges the reply and
// passes one result to the callback. When check_session_error claims the reply, the callback is
// not called at all, so callers must not count on an answer once the sign-in has ended.
void RealApiClient::send_inventory_edit(const core::UserSession& session, const QByteArray& verb,
                                        const QNetworkRequest& request, const QByteArray& body,
                                        const std::string& success_text, ResultCallback callback)
{
    // A bodiless POST goes as a custom request: post() would add a form
    // Content-Type the service must not see.
    QNetworkReply* reply = verb == "POST" && body.isEmpty() ? network()->sendCustomRequest(request, verb)
                                                             : send(verb, request, body);
    on_finished(reply, [this, session, success_text, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        // Success needs both a clean transport and code 200 inside the envelope. An HTTP 200 reply
        // whose body says code 500 is therefore reported as a failure, with the service's own
        // message where it sent one.
        const bool ok = !r.network_error && json_int(r.top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(r.top, ok ? success_text : r.error_string);
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        if (ok)
            inventory_entry(session).loaded = false;  // a load in flight still fills the entry
        deliver(callback, ok, message);
    });
}

// Sends the new name as a query value on a GET, so with_query's full encoding is what keeps a name
// such as "A&B" from splitting into a second parameter.
void RealApiClient::rename_device(const core::UserSession& session, const std::string& rent_id,
                                  const std::string& name, ResultCallback callback)
{
    const QUrl url = with_query(api_url(QStringLiteral("/api/app/rent/updateNickName")),
                                {{"rent_id", rent_id}, {"nick_name", name}});
    send_inventory_edit(session, "GET", authorized_request(url, session), {}, "设备名称已更新", std::move(callback));
}

// Both values travel in the query and the body stays empty, which puts this POST on the
// sendCustomRequest branch of send_inventory_edit.
void RealApiClient::add_group(const core::UserSession& session, const std::string& name, ResultCallback callback)
{
    const QUrl url = with_query(api_url(QStringLiteral("/api/app/group/add")),
                                {{"group_name", name}, {"user_id", session.user_id}});
    send_inventory_edit(session, "POST", authorized_request(url, session), {}, "分组已创建", std::move(callback));
}

// Sends the group's name together with the member map built from the given devices. The caller
// passes the membership it wants sent; nothing is merged in from the cached inventory here.
void RealApiClient::update_group(const core::UserSession& session, const core::GroupSummary& group,
                                 const std::vector<core::DeviceSummary>& members, ResultCallback callback)
{
    // Maps phone_id to the device's expiry text. Two members with the same phone_id collapse into
    // one key and the later expiry wins; with no usable members the object is sent empty.
    QJsonObject phones;
    for (const core::DeviceSummary& device : members) {
        if (!device.phone_id.empty())
            phones.insert(QString::fromStdString(device.phone_id), QString::fromStdString(device.expiry));
    }
    QJsonObject body;
    body.insert(QStringLiteral("id"), user_id_json(group.id));
    body.insert(QStringLiteral("group_phone"), phones);
    body.insert(QStringLiteral("group_name"), QString::fromStdString(group.name));
    body.insert(QStringLiteral("user_id"), user_id_json(session.user_id));
    QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/app/group/update")), session);
    // The body is JSON, so its type is set here; the edits that put everything in the query have
    // no body to describe.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    send_inventory_edit(session, "PUT", request, QJsonDocument(body).toJson(QJsonDocument::Compact), "分组已更新",
                        std::move(callback));
}

void RealApiClient::delete_group(const core::UserSession& session, const std::string& group_id,
                                 ResultCallback callback)
{
    const QUrl url = with_query(api_url(QStringLiteral("/api/app/group/del")),
                                {{"group_id", group_id}, {"userid", session.user_id}});
    send_inventory_edit(session, "DELETE", authorized_request(url, session), {}, "分组已删除", std::move(callback));
}

// Moves one device to the position of another in the cached wall order and sends the complete new
// order. The callback gets an empty string on success and otherwise the text to show. The cached
// devices keep their old order, since only a copy of the ids is rearranged.
void RealApiClient::save_preview_order(const core::UserSession& session, const std::string& moved_rent_id,
                                       const std::string& target_rent_id, std::function<void(std::string)> callback)
{
    static const std::string kChanged = "设备清单已变化，请刷新后重新拖动";
    // No entry yet means the wall never loaded this session's devices:
    // refuse like an unloaded entry rather than guess an order.
    const auto found = inventory_.find({session.user_id, session.token});
    if (found == inventory_.end() || !found->second.loaded) {
        deliver(callback, kChanged);
        return;
    }
    const InventoryEntry& entry = found->second;
    std::vector<std::string> order;
    for (const core::DeviceSummary& device : entry.devices)
        order.push_back(device.rent_id);
    // Either id can be missing if the list was reloaded while the user was dragging. Nothing is
    // sent then, because a position in the old list means nothing in the new one.
    const auto moved = std::find(order.begin(), order.end(), moved_rent_id);
    const auto target = std::find(order.begin(), order.end(), target_rent_id);
    if (moved == order.end() || target == order.end()) {
        deliver(callback, kChanged);
        return;
    }
    // The index is taken before the erase, which invalidates both iterators. The moved id ends up
    // at the target's old index in either direction: in [a,b,c], a dropped on c gives [b,c,a], and
    // c dropped on a gives [c,a,b]. After the erase that index is at most the new size, so the
    // insert stays in range.
    const auto target_index = target - order.begin();
    order.erase(moved);
    order.insert(order.begin() + target_index, moved_rent_id);

    QJsonArray rent_ids;
    for (const std::string& id : order)
        rent_ids.append(number_or_zero(id));
    QJsonObject body;
    body.insert(QStringLiteral("id"), number_or_zero(session.user_id));
    // The revision sent is the one cached along with the list this order was computed from, so the
    // two belong together.
    body.insert(QStringLiteral("preview_order"),
                QJsonObject {{QStringLiteral("rent_ids"), rent_ids},
                             {QStringLiteral("revision"), entry.preview_order_revision}});
    QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/app/clientUser/update")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const bool ok = envelope_ok(r.top, reply);
        const std::string error = ok ? std::string() : msg_or(r.top, r.error_string);
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        deliver(callback, error);
    });
}

// Swaps a device the user holds for another one. The checks run on the summary passed in and fail
// through the callback before any request is made.
void RealApiClient::replace_device(const core::UserSession& session, const core::DeviceSummary& device,
                                   ResultCallback callback)
{
    // The prefix comparison is case-sensitive, and a shared device is refused whatever its
    // designation.
    if (device.is_shared || device.device_designation.size() < 3 || device.device_designation.compare(0, 3, "TZM") != 0) {
        deliver(callback, false, std::string("仅支持更换本人持有的 TZM 云机"));
        return;
    }
    QJsonObject body;
    body.insert(QStringLiteral("rent_id"), user_id_json(device.rent_id));
    body.insert(QStringLiteral("phone_id"), user_id_json(device.phone_id));
    QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/app/rent/swap")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, session, device, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const bool ok = envelope_ok(r.top, reply);
        const std::string message = msg_or(r.top, ok ? std::string("更换云机成功") : r.error_string);
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        // Local state is brought up to date before the signal and the callback. A directly
        // connected slot or the callback that fetches devices again thus finds the cache already
        // invalidated and the device's stream requests cancelled.
        if (ok) {
            invalidate_inventory(session);
            ++device_generations_[device.rent_id];
            cancel_stream_requests(device.rent_id);
            const std::string rent_id = device.rent_id;
            const std::string phone_id = device.phone_id;
            // Matches on the pair of ids, so a request that names the same rental with a different
            // phone_id is not selected by this predicate.
            cancel_stream_requests_where([&](const StreamTicketRequest& request) {
                return request.device.rent_id == rent_id && request.device.phone_id == phone_id;
            });
            emit device_replaced(QString::fromStdString(rent_id), QString::fromStdString(phone_id));
        }
        deliver(callback, ok, message);
    });
}

// Hands a set of devices to the account given by target_phone in a single request, so there is one
// result for the whole set and no answer per device.
void RealApiClient::transfer_device(const core::UserSession& session, const std::vector<std::string>& phone_ids,
                                    const std::string& target_phone, ResultCallback callback)
{
    QJsonArray ids;
    // Ids keep the order given, and each is typed separately, so one array may hold both numbers
    // and strings.
    for (const std::string& id : phone_ids)
        ids.append(int32_or_text(id));
    QJsonObject body;
    body.insert(QStringLiteral("phone_id"), ids);
    body.insert(QStringLiteral("target_user_Phone"), QString::fromStdString(target_phone));
    body.insert(QStringLiteral("user_id"), user_id_json(session.user_id));
    body.insert(QStringLiteral("tag_side"), 2);
    qInfo().noquote() << "[transfer] 请求 phone_id=" << QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))
                      << "target=" << QString::fromStdString(target_phone)
                      << "user_id=" << QString::fromStdString(session.user_id);
    QNetworkRequest request = authorized_request(api_url(QStringLiteral("/api/app/clientUser/translatePhone")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, session, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData r = read_reply(reply);
        const int code = json_int(r.top.value(QLatin1String("code")));
        const bool ok = !r.network_error && code == 200;
        const std::string message = msg_or(r.top, ok ? std::string("设备转移成功") : r.error_string);
        // The log line uses an empty fallback and so shows only what the service said; the
        // transport's error text reaches the callback alone.
        qInfo().noquote() << "[transfer] 响应 http=" << r.http_status << "code=" << code
                          << "msg=" << QString::fromStdString(msg_or(r.top, std::string()));
        reply->deleteLater();
        if (check_session_error(r.http_status, r.top))
            return;
        // Invalidated before the callback is answered, so a fetch made from there asks the service
        // again instead of serving the devices just given away.
        if (ok)
            invalidate_inventory(session);
        deliver(callback, ok, message);
    });
}

}  // namespace orvane::transport
