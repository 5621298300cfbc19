// The per-session device inventory cache, the device views served from it,
// the status poll and the devices the wall still shows.
#include "transport/api/api_envelope.h"
#include "transport/api/device_readers.h"
#include "transport/api/real_api_client.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/rtc_warm_pool.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace orvane::transport {

// The key holds the token as well as the user id, so a new sign-in of the same user starts with
// its own entry. The first lookup creates a blank entry; code that must not create one uses
// inventory_.find, as save_preview_order does.
RealApiClient::InventoryEntry& RealApiClient::inventory_entry(const core::UserSession& session)
{
    return inventory_[{session.user_id, session.token}];
}

// Gate in front of every cached view: it answers at once from a loaded entry and otherwise queues
// the waiter behind a single request per session. The waiter receives only a request error; the
// data, and any error about the device list's shape, are read from the entry afterwards.
void RealApiClient::load_inventory(const core::UserSession& session, bool refresh,
                                   std::function<void(std::string)> waiter)
{
    InventoryEntry& entry = inventory_entry(session);
    if (!refresh && entry.loaded) {
        deliver(waiter, std::string());
        return;
    }
    // Queued before the loading check, so callers that arrive during a request share its answer.
    entry.waiters.push_back(std::move(waiter));
    if (entry.loading) {
        if (refresh)
            ++entry.generation;  // the reply in flight is discarded and asked again
        return;
    }
    entry.loaded = false;
    entry.loading = true;
    // The request carries this number with it. When the reply comes back and the entry has moved
    // on, finish_inventory_load knows the answer is out of date.
    const std::uint64_t generation = ++entry.generation;

    QUrl url = api_url(QStringLiteral("/api/app/rent/allPhone"));
    set_query_items(url, {{QStringLiteral("user_id"), QString::fromStdString(session.user_id)}});
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    // The snapshot, or why the list's shape is refused.
    using Read = std::pair<InventorySnapshot, std::string>;
    // Tells two kinds of bad reply apart. A missing group list or membership refuses the whole
    // reply through the second member of the pair; a bad device list only sets snapshot.error and
    // leaves the groups usable.
    const auto read = [](const ReplyBody& body) -> Read {
        const QJsonValue data_value = body.top().value(QLatin1String("data"));
        const QJsonObject data = data_value.toObject();
        if (!data_value.isObject() || !data.value(QLatin1String("group")).isArray())
            return {{}, "设备清单响应结构异常"};
        for (const QJsonValue& group : data.value(QLatin1String("group")).toArray()) {
            const QJsonValue members = group.toObject().value(QLatin1String("group_phone"));
            // Null counts as a group without members. An absent group_phone is undefined, not
            // null, and so refuses the reply.
            if (!members.isObject() && !members.isNull())
                return {{}, "设备接口缺少分组成员关系"};
        }
        InventorySnapshot snapshot;
        snapshot.groups = parse_device_groups(body.document);
        snapshot.preview_order_revision = json_string(data.value(QLatin1String("preview_order_revision")));
        if (auto devices = parse_inventory_devices(data.value(QLatin1String("wallData")))) {
            snapshot.all_devices = std::move(*devices);
            // all_devices keeps the shared ones too, while devices holds only those that are not
            // shared. Both stay in the order the service sent.
            for (const core::DeviceSummary& device : snapshot.all_devices)
                if (!device.is_shared)
                    snapshot.devices.push_back(device);
        } else {
            snapshot.error = "设备清单响应结构异常";
        }
        return {std::move(snapshot), std::string()};
    };
    on_finished(reply, read, [this, session, generation](QNetworkReply* reply, Read read) {
        const QJsonObject top = reply_body(reply).top();
        const int http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && json_int(top.value(QLatin1String("code"))) == 200;
        const std::string message = msg_or(top, reply_error_text(reply));
        reply->deleteLater();

        if (!ok) {
            if (check_session_error(http_status, top)) {
                // The sign-in has ended: nobody is answered, and a later
                // fetch of this session asks again instead of waiting.
                InventoryEntry& entry = inventory_entry(session);
                if (entry.generation == generation) {
                    entry.loading = false;
                    entry.loaded = false;
                    entry.waiters.clear();
                }
                return;
            }
            finish_inventory_load(session, generation, {}, message);
            return;
        }
        // The envelope was fine here, but read.second may still carry a refusal of the shape,
        // which is then treated like a failed request.
        finish_inventory_load(session, generation, std::move(read.first), read.second);
    });
}

// Stores the result of one request, then answers everyone who waited for it. Results that the
// entry has outgrown are dropped and the request repeated.
void RealApiClient::finish_inventory_load(const core::UserSession& session, std::uint64_t generation,
                                          InventorySnapshot snapshot, const std::string& request_error)
{
    InventoryEntry& entry = inventory_entry(session);
    entry.loading = false;
    if (entry.generation != generation) {
        // Stale: a refresh or an invalidation came meanwhile; the waiters
        // are answered by the fresh request.
        load_inventory(session, true, [](std::string) {});
        return;
    }
    // A malformed device list still counts as loaded: its error stays in the entry and is reported
    // to later fetches without asking again, until a refresh or an invalidation.
    entry.loaded = request_error.empty();
    const bool complete = request_error.empty() && snapshot.error.empty();
    // Only a complete list can show that a device is gone. After a failure the snapshot is empty,
    // and comparing against it would cancel the streams of every device.
    if (complete) {
        std::vector<std::string> gone;
        for (const core::DeviceSummary& old : entry.devices) {
            // All three ids must match. A rental that kept its rent_id but now has another
            // phone_id counts as gone, since its open stream requests concern the previous phone.
            const bool kept = std::any_of(snapshot.devices.begin(), snapshot.devices.end(), [&](const auto& d) {
                return d.rent_id == old.rent_id && d.phone_id == old.phone_id && d.phone_identify == old.phone_identify;
            });
            if (!kept)
                gone.push_back(old.rent_id);
        }
        for (const std::string& rent_id : gone)
            cancel_stream_requests(rent_id);
    }
    // Looked up again by key, so the writes do not rest on the reference taken before the
    // cancellations.
    InventoryEntry& current = inventory_entry(session);
    current.devices = std::move(snapshot.devices);
    current.all_devices = std::move(snapshot.all_devices);
    current.groups = std::move(snapshot.groups);
    current.error = std::move(snapshot.error);
    current.preview_order_revision = std::move(snapshot.preview_order_revision);
    current.plan_texts_filled = snapshot.plan_texts_filled;
    // Directly connected slots run here, before any waiter is answered, and see the new lists
    // already in place.
    if (complete)
        emit device_inventory_loaded(current.devices);
    // The list is taken out of the entry before any waiter is called. A waiter that starts another
    // load then queues on an empty list and not on the one being walked.
    std::vector<std::function<void(std::string)>> waiters = std::move(inventory_entry(session).waiters);
    inventory_entry(session).waiters.clear();
    for (auto& waiter : waiters)
        deliver(waiter, request_error);
}

// Serves the devices that are not shared, with their plan texts. The texts are fetched on the
// first call after a load and then kept in the entry, so later calls are answered from the cache.
void RealApiClient::fetch_devices(const core::UserSession& session, DevicesCallback callback, bool refresh)
{
    load_inventory(session, refresh, [this, session, callback = std::move(callback)](std::string error) {
        if (!error.empty()) {
            deliver(callback, std::vector<core::DeviceSummary>(), error);
            return;
        }
        InventoryEntry& entry = inventory_entry(session);
        if (!entry.error.empty()) {
            deliver(callback, std::vector<core::DeviceSummary>(), entry.error);
            return;
        }
        if (entry.plan_texts_filled) {
            deliver(callback, entry.devices, std::string());
            return;
        }
        // Remembered because the plan texts arrive later, when the entry may already hold a
        // different list.
        const std::uint64_t generation = entry.generation;
        attach_plan_texts(session, entry.devices,
                          [this, session, generation, callback](std::vector<core::DeviceSummary> filled,
                                                                std::string error) {
                              InventoryEntry& entry = inventory_entry(session);
                              // On an error or an outdated entry the caller still gets the list it
                              // asked about, but the cache is left alone.
                              if (!error.empty() || !entry.loaded || entry.generation != generation) {
                                  deliver(callback, std::move(filled), error);
                                  return;
                              }
                              // Merged by position, which relies on attach_plan_texts keeping the
                              // order it was given. Only the text fields are copied: a status poll
                              // may have updated entry.devices in the meantime, and replacing
                              // whole devices would undo that.
                              const size_t count = std::min(filled.size(), entry.devices.size());
                              for (size_t i = 0; i < count; ++i) {
                                  entry.devices[i].plan_name = filled[i].plan_name;
                                  entry.devices[i].plan_label = filled[i].plan_label;
                                  entry.devices[i].hardware_text = filled[i].hardware_text;
                              }
                              entry.plan_texts_filled = true;
                              deliver(callback, entry.devices, std::string());
                          });
    });
}

// Narrows fetch_devices to one group's members, sorted by expiry. An empty group id stands for no
// filter and returns the full list in its cached order.
void RealApiClient::fetch_group_devices(const core::UserSession& session, const core::GroupSummary& group,
                                        DevicesCallback callback)
{
    load_inventory(session, false, [this, session, group_id = group.id, callback = std::move(callback)](std::string error) {
        InventoryEntry& entry = inventory_entry(session);
        if (error.empty())
            error = entry.error;
        if (!error.empty()) {
            deliver(callback, std::vector<core::DeviceSummary>(), error);
            return;
        }
        if (group_id.empty()) {
            fetch_devices(session, callback, false);
            return;
        }
        const auto cached = std::find_if(entry.groups.begin(), entry.groups.end(),
                                         [&](const core::GroupSummary& g) { return g.id == group_id; });
        if (cached == entry.groups.end()) {
            deliver(callback, std::vector<core::DeviceSummary>(), std::string("分组已不存在，请刷新列表"));
            return;
        }
        fetch_devices(
            session,
            [members = cached->member_phone_ids, callback](std::vector<core::DeviceSummary> devices, std::string error) {
                if (!error.empty()) {
                    deliver(callback, std::vector<core::DeviceSummary>(), error);
                    return;
                }
                std::vector<core::DeviceSummary> chosen;
                for (core::DeviceSummary& device : devices)
                    if (std::find(members.begin(), members.end(), device.phone_id) != members.end())
                        chosen.push_back(std::move(device));
                sort_by_expiry(chosen);
                deliver(callback, std::move(chosen), std::string());
            },
            false);
    });
}

// Does not look at entry.error, so the groups remain available when only the device list was
// malformed.
void RealApiClient::fetch_groups(const core::UserSession& session, GroupsCallback callback)
{
    load_inventory(session, false, [this, session, callback = std::move(callback)](std::string error) {
        if (!error.empty()) {
            deliver(callback, std::vector<core::GroupSummary>(), error);
            return;
        }
        deliver(callback, inventory_entry(session).groups, std::string());
    });
}

// Returns shared devices as well, together with the groups, and does without the attach_plan_texts
// step of fetch_devices.
void RealApiClient::fetch_inventory(const core::UserSession& session, InventoryCallback callback, bool refresh)
{
    load_inventory(session, refresh, [this, session, callback = std::move(callback)](std::string error) {
        const InventoryEntry& entry = inventory_entry(session);
        if (error.empty())
            error = entry.error;
        if (!error.empty()) {
            deliver(callback, std::vector<core::DeviceSummary>(), std::vector<core::GroupSummary>(), error);
            return;
        }
        deliver(callback, entry.all_devices, entry.groups, std::string());
    });
}

// The old lists stay in the entry, but the next fetch asks the service again. Raising the
// generation also makes an inventory or status reply now in flight count as out of date.
void RealApiClient::invalidate_inventory(const core::UserSession& session)
{
    InventoryEntry& entry = inventory_entry(session);
    entry.loaded = false;
    ++entry.generation;
}

// Takes the full set of devices still shown, not a change to it. Does nothing without a warm pool.
void RealApiClient::retain_devices(const core::UserSession&, const std::vector<core::DeviceSummary>& devices)
{
    if (!warm_pool_)
        return;
    std::set<std::string> kept;
    for (const core::DeviceSummary& device : devices)
        kept.insert(device.rent_id);
    // Raises the generation of each device that was tracked before and is missing now; one that
    // stays keeps its number. This must run before tracked_devices_ is overwritten.
    for (const std::string& rent_id : tracked_devices_)
        if (!kept.count(rent_id))
            ++device_generations_[rent_id];
    tracked_devices_ = kept;
    warm_pool_->retain_only(kept);
}

// Polls the statuses and writes them into both cached device lists. The callback's flag says
// whether the wall order on the service differs from the cached one; the new revision is not
// stored, so the flag stays set until the inventory is loaded again.
void RealApiClient::fetch_device_statuses(const core::UserSession& session, StatusCallback callback)
{
    // Taken when the request leaves. If a load or an invalidation raises it from 4 to 5 before the
    // reply, the statuses may describe another list and are dropped.
    const std::uint64_t generation = inventory_entry(session).generation;
    QUrl url = api_url(QStringLiteral("/api/app/rent/statusList"));
    set_query_items(url, {{QStringLiteral("user_id"), QString::fromStdString(session.user_id)},
                          {QStringLiteral("preview_order"), QStringLiteral("1")}});
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, [this, session, generation, callback = std::move(callback)](QNetworkReply* reply) {
        const ReplyData data = read_reply(reply);
        const bool ok = envelope_ok(data.top, reply);
        const std::string message = msg_or(data.top, data.error_string);
        reply->deleteLater();
        if (check_session_error(data.http_status, data.top))
            return;
        auto fail = [&](const std::string& text) { deliver(callback, std::vector<core::DeviceStatus>(), false, text); };
        if (!ok) {
            fail(message);
            return;
        }
        const QJsonObject inner = data.top.value(QLatin1String("data")).toObject();
        const QString revision = json_string(inner.value(QLatin1String("preview_order_revision")));
        const QJsonValue items = inner.value(QLatin1String("items"));
        if (!items.isArray() || revision.size() != 64) {
            fail("设备状态响应结构异常");
            return;
        }
        InventoryEntry& entry = inventory_entry(session);
        if (entry.generation != generation) {
            fail("设备清单已更新，本次状态结果作废");
            return;
        }
        // Everything is read before anything is applied, so one bad or repeated item rejects the
        // whole reply and leaves the cached devices untouched.
        std::vector<core::DeviceStatus> statuses;
        std::set<std::string> seen;
        for (const QJsonValue& item : items.toArray()) {
            std::optional<core::DeviceStatus> status = read_device_status(item.toObject());
            if (!status) {
                fail("设备状态字段异常");
                return;
            }
            if (!seen.insert(status->rent_id).second) {
                fail("设备状态包含重复租约");
                return;
            }
            statuses.push_back(std::move(*status));
        }
        apply_device_statuses(statuses, entry.devices);
        apply_device_statuses(statuses, entry.all_devices);
        // Works on the entry's own revision, which belongs to the list the statuses were just
        // applied to.
        const bool order_changed = revision != entry.preview_order_revision;
        deliver(callback, std::move(statuses), order_changed, std::string());
    });
}

}  // namespace orvane::transport
