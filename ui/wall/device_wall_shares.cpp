// Share markers: which listed devices are shared with the account or granted
// out, from the service's active shares, with the rows' hearts and tool tips
// and the text of the owner's temporary control.

#include "ui/wall/device_wall.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"

#include <QDebug>
#include <QTime>

#include <algorithm>
#include <set>

namespace orvane::ui {

namespace {

// Whether the device may be driven as far as its share goes.
bool share_marker(const core::DeviceSummary& device)
{
    if (device.is_shared)
        return device.share_active && device.grantee_may_operate;
    return !device.shared_out || (device.control_status == 2 && device.owner_may_operate);
}

bool share_in_force(const core::DeviceShareSummary& share)
{
    return share.active && share.status == 1 && share.remaining_seconds > 0;
}

const core::DeviceShareSummary* share_of(const std::vector<core::DeviceShareSummary>& shares,
                                         const core::DeviceSummary& device)
{
    for (const auto& share : shares) {
        if (share.rent_id != device.rent_id || !share_in_force(share))
            continue;
        if (device.is_shared && (share.id != device.share_id || share.device_identify != device.phone_identify))
            continue;
        return &share;
    }
    return nullptr;
}

}  // namespace

QString temporary_control_text(const core::DeviceSummary& device, const QDateTime& now)
{
    if (device.control_status == 2)
        return QStringLiteral("已获准 · 双方可同时操作");
    if (device.control_status != 1 && device.control_status != 3)
        return QString();
    const QDateTime requested = core::parse_service_time(device.control_requested_at);
    qint64 left = 0;
    if (requested.isValid() && now.isValid()) {
        // A validity beyond any real one is cut so the sum cannot overflow.
        constexpr qint64 kLimit = qint64(1) << 53;
        const qint64 validity = std::clamp<qint64>(device.control_idle_timeout_ms, -kLimit, kLimit);
        left = std::max<qint64>(0, now.msecsTo(requested) + validity);
    }
    // A clock time from midnight: an hour or more wraps around.
    const QString clock = QTime(0, 0).addMSecs(int(left % 86400000)).toString(QStringLiteral("mm:ss"));
    return device.control_status == 1 ? QStringLiteral("等待同意 · 剩余 %1").arg(clock)
                                      : QStringLiteral("已拒绝 · %1 后可重新申请").arg(clock);
}

void DeviceWall::refresh_share_markers()
{
    load_share_markers(true, true);
}

void DeviceWall::load_share_markers(bool force, bool notify)
{
    if (!api_ || (share_markers_in_flight_ && !force))
        return;
    share_markers_in_flight_ = true;
    const std::uint64_t generation = ++share_generation_;
    const auto epoch = list_epoch();
    QPointer<DeviceWall> self(this);
    api_->fetch_active_shares(session_, [self, generation, epoch, notify](std::vector<core::DeviceShareSummary> sent,
                                                                          std::vector<core::DeviceShareSummary> received,
                                                                          std::string error) {
        if (self)
            self->apply_share_markers(generation, epoch, notify, std::move(sent), std::move(received), error);
    });
}

void DeviceWall::apply_share_markers(std::uint64_t generation, std::pair<std::uint64_t, std::uint64_t> epoch,
                                     bool notify, std::vector<core::DeviceShareSummary> sent,
                                     std::vector<core::DeviceShareSummary> received, const std::string& error)
{
    // A newer request is on its way; its reply clears the flag.
    if (generation != share_generation_)
        return;
    share_markers_in_flight_ = false;
    // A list loaded meanwhile asks for markers of its own.
    if (epoch != list_epoch())
        return;
    if (!error.empty()) {
        qWarning().noquote() << "[wall] share markers failed:" << QString::fromStdString(error);
        return;
    }
    QPointer<DeviceWall> self(this);
    apply_share_list(received, false);
    if (!self)
        return;
    apply_share_list(sent, true);
    if (self && notify && received_shares_changed(received))
        reload_devices();
}

bool DeviceWall::received_shares_changed(const std::vector<core::DeviceShareSummary>& received) const
{
    std::set<std::string> keys;
    for (const auto& share : received) {
        if (!share_in_force(share))
            continue;
        keys.insert(share.id + "|" + share.device_identify);
        for (const auto& device : devices_) {
            if (device.is_shared && device.share_id == share.id && device.phone_identify == share.device_identify &&
                device.online != share.online_status)
                return true;
        }
    }
    return keys != shared_device_keys_;
}

void DeviceWall::apply_share_list(const std::vector<core::DeviceShareSummary>& shares, bool owner_list)
{
    bool changed = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        core::DeviceSummary& device = devices_[i];
        // The sent list is about own devices, the received one about the rest.
        if (device.is_shared == owner_list)
            continue;
        const bool before = share_marker(device);
        const core::DeviceShareSummary* found = share_of(shares, device);
        if (!found && !device.is_shared && device.share_id.empty() && !device.shared_out)
            continue;
        core::DeviceShareSummary record = found ? *found : core::DeviceShareSummary{};
        if (device.is_shared) {
            // A received device keeps the share id, owner and end time its
            // list entry gave, whatever the active shares say of them: the
            // markers only decide whether the share is in force and what it
            // allows.
            record.id = device.share_id;
            record.counterparty_phone = device.owner_phone;
            record.end_at = device.share_end_at;
        }
        core::apply_share_state(device, record);
        changed = changed || share_marker(device) != before;

        if (i < tile_slots_.size())
            tile_slots_[i].device = device;
        if (i < tiles_.size() && tiles_[i])
            update_tile_device(tiles_[i], device);
        if (i < tick_boxes_.size() && tick_boxes_[i])
            apply_row_share_tooltip(tick_boxes_[i]->parentWidget(), device);
    }
    if (changed) {
        restart_group_session();
        if (passthrough_mode_)
            update_visible_previews();
    }
    if (shares_listener_) {
        auto listener = shares_listener_;
        listener(shares, owner_list);
    }
}

}  // namespace orvane::ui
