// The status poll that keeps online states and expiry times fresh, and the
// refresh button.

#include "ui/wall/device_wall.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/preview/device_preview.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::ui {

// Replaces the time source used by now_utc(); an empty function returns to the system clock.
void DeviceWall::set_clock(std::function<QDateTime()> now)
{
    clock_ = std::move(now);
}

// Converts whatever time zone the clock delivers, so callers can rely on UTC.
QDateTime DeviceWall::now_utc() const
{
    return (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC();
}

// Uses find() rather than indexing, so asking about an unknown phone adds no entry and answers
// false.
bool DeviceWall::preview_plan_failed(const std::string& phone_key) const
{
    const auto found = route_states_.find(phone_key);
    return found != route_states_.end() && found->second.failed;
}

// Indexing creates the entry if the phone has none yet. The mark stays until refresh_devices()
// clears it or the entry goes.
void DeviceWall::set_preview_plan_failed(const std::string& phone_key)
{
    route_states_[phone_key].failed = true;
}

// The failure marks are cleared before the reload, so previews built or updated from the new list
// are not held back by an old failure. Other route state in the entries is kept.
void DeviceWall::refresh_devices()
{
    for (auto& entry : route_states_)
        entry.second.failed = false;
    reload_devices();
    fetch_announcement();
}

void DeviceWall::poll_statuses()
{
    // A reply must not reload the list under a drag or an order being saved.
    if (!api_ || status_poll_in_flight_ || order_drag_active() || order_save_in_flight_)
        return;
    // One poll runs at a time; the reply clears the flag.
    status_poll_in_flight_ = true;
    // Remembers which list the request belongs to, so a reply that arrives after a reload is
    // dropped instead of being applied to other devices.
    const auto epoch = list_epoch();
    QPointer<DeviceWall> self(this);
    api_->fetch_device_statuses(session_, [self, epoch](std::vector<core::DeviceStatus> statuses, bool order_changed,
                                                        std::string error) {
        if (!self)
            return;
        // Cleared before the error and epoch tests: returning first would leave the flag set and
        // stop later polls.
        self->status_poll_in_flight_ = false;
        if (!error.empty() || self->list_epoch() != epoch)
            return;
        self->apply_statuses(statuses, order_changed);
    });
}

// Decides between a full reload and an update in place. A changed order, a different count or an
// unknown row means the list itself is out of date. With A and B listed, a reply of A and C has
// the right count but still reloads, because C matches no own device.
void DeviceWall::apply_statuses(const std::vector<core::DeviceStatus>& statuses, bool order_changed)
{
    // The service reports the account's own devices only: devices shared
    // with the account are neither counted nor matched.
    bool reload = order_changed || statuses.size() != own_devices_.size();
    for (std::size_t r = 0; !reload && r < statuses.size(); ++r) {
        const core::DeviceStatus& row = statuses[r];
        reload = std::none_of(own_devices_.begin(), own_devices_.end(), [&](const core::DeviceSummary& d) {
            // Both ids must agree, so a rent that has moved to another phone counts as a change of
            // the list.
            return d.rent_id == row.rent_id && d.phone_identify == row.id;
        });
    }
    if (reload) {
        reload_devices();
        return;
    }

    const QDateTime now = now_utc();
    bool online_changed = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // Works on a copy and stores it back before the row is updated, so both hold the same
        // record.
        core::DeviceSummary device = devices_[i];
        if (device.is_shared)
            continue;
        const auto row = std::find_if(statuses.begin(), statuses.end(),
                                      [&](const core::DeviceStatus& s) { return s.rent_id == device.rent_id; });
        if (row == statuses.end())
            continue;
        const QDateTime expiry = now.addSecs(row->remain_seconds);
        const QDateTime stored = core::parse_service_time(device.expiry);
        // The expiry is recomputed from the remaining seconds and shifts a little from poll to
        // poll. A stored 12:00:00 against a computed 12:00:40 differs by 40000 ms and is skipped
        // if the online state is the same. From 60000 ms on, or if the stored time cannot be
        // parsed, the record is rewritten.
        if (device.online == row->online && stored.isValid() && std::llabs(stored.msecsTo(expiry)) < 60000)
            continue;
        online_changed = online_changed || device.online != row->online;
        device.online = row->online;
        device.status_label = row->online ? "在线" : "离线";
        device.expiry = expiry.toString(Qt::ISODate).toStdString();
        devices_[i] = device;
        update_device_row(i, device);
    }
    // A changed expiry concerns its row alone. Counters, group session and previews depend on the
    // online state and are updated once after the loop, not per device.
    if (online_changed) {
        update_summary();
        restart_group_session();
        update_visible_previews();
    }
}

}  // namespace orvane::ui
