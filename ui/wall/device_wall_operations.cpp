// What the API client tells the wall of its devices: a restart or factory
// reset running or ended, and a device swapped for a new one.

#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "transport/api/real_api_client.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"

#include <QLabel>

#include <algorithm>

namespace orvane::ui {

void DeviceWall::handle_device_operation_changed(const QString& rent_id, const QString& status)
{
    const std::string id = rent_id.toStdString();
    const auto listed = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const core::DeviceSummary& d) { return d.rent_id == id; });
    if (listed == devices_.end())
        return;
    const core::DeviceSummary device = *listed;
    // Plan replies asked before the change are for a stream that is gone.
    ++route_generations_[device_phone_key(device)];
    const QDateTime since = api_ ? api_->device_operation_started_at(id) : QDateTime();
    QPointer<DeviceWall> self(this);
    const std::vector<QPointer<DevicePreview>> tiles = tiles_;
    for (const QPointer<DevicePreview>& tile : tiles) {
        if (!tile || tile->property("deviceId").toString() != rent_id)
            continue;
        if (!status.isEmpty()) {
            tile->enter_operation_state(status, since);
        } else {
            tile->finish_operation();
            if (tile)
                update_tile_device(tile, device);
        }
        if (!self)
            return;
    }
    if (status.isEmpty())
        switch_preview_route(device, {});
}

void DeviceWall::handle_device_replaced(const QString& rent_id, const QString& old_phone_id)
{
    // A list load in flight is for the old device.
    ++list_load_counter_;
    const std::string id = rent_id.toStdString();
    const std::string old_phone = old_phone_id.toStdString();
    const auto listed = std::find_if(devices_.begin(), devices_.end(), [&](const core::DeviceSummary& d) {
        return !d.is_shared && d.rent_id == id && d.phone_id == old_phone;
    });
    if (listed == devices_.end())
        return;
    const std::size_t index = std::size_t(listed - devices_.begin());
    const std::string key = device_phone_key(*listed);
    if (order_drag_active() || drag_source_index_ >= 0)
        finish_order_drag(false);

    // Replies for the old device go nowhere, and its tile is never built.
    ++route_generations_[key];
    route_states_.erase(key);
    if (index < tile_builders_.size())
        tile_builders_[index] = nullptr;
    if (index < cells_.size() && cells_[index])
        cells_[index]->setEnabled(false);
    if (index < tick_boxes_.size() && tick_boxes_[index] && tick_boxes_[index]->parentWidget())
        tick_boxes_[index]->parentWidget()->setEnabled(false);
    if (group_leader_id_ == id)
        stop_group_control();
    if (index < tiles_.size() && tiles_[index]) {
        delete tiles_[index].data();
        tiles_[index] = nullptr;
    }
    const auto ticked = std::find(ticked_ids_.begin(), ticked_ids_.end(), id);
    if (ticked != ticked_ids_.end()) {
        ticked_ids_.erase(ticked);
        apply_selection();
    }
    if (status_label_) {
        status_label_->setText(QStringLiteral("云机已更换，正在读取新云机资料…"));
        status_label_->show();
    }
}

}  // namespace orvane::ui
