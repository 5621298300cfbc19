// Batch paste from the wall: the one dialog for the ticked devices, their
// tiles kept streaming while it is open, and the send operation that types
// one step through a device's tile control-job queue.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/batch_paste_dialog.h"

#include <algorithm>

namespace orvane::ui {

// Opens a single paste dialog for the ticked devices and turns its steps into control messages
// queued on each device's tile. The dialog calls send_control_messages, which hands the tile
// request_batch_control_plan as the way to get a plan, and the outcome returns through the step's
// done callback. Calls along this path can run code that destroys the wall, the dialog or a tile,
// so these are held in QPointers and tested again afterwards.
components::BatchPasteDialog* DeviceWall::batch_paste_dialog() const
{
    return batch_paste_dialog_.data();
}

void DeviceWall::open_batch_paste(std::vector<std::string> ticked_ids)
{
    // A second request only brings the open dialog forward; the newly ticked ids are dropped.
    if (batch_paste_dialog_) {
        batch_paste_dialog_->raise();
        batch_paste_dialog_->activateWindow();
        return;
    }
    std::vector<components::BatchPasteTarget> targets;
    // One id no longer in devices_ calls off the whole paste: with three ticked and one gone,
    // nothing is sent to the other two.
    for (const std::string& id : ticked_ids) {
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const core::DeviceSummary& d) { return d.rent_id == id; });
        if (found == devices_.end()) {
            show_app_message(this, AppMessageDanger, QStringLiteral("批量粘贴"),
                             QStringLiteral("所选设备信息已变化，请重新选择。"), QStringLiteral("确定"));
            return;
        }
        targets.push_back({id, QString::fromStdString(found->nick_name),
                           QString::fromStdString(found->device_designation)});
    }
    if (targets.empty())
        return;

    QPointer<DeviceWall> self(this);
    // The dialog's own pointer, filled once it exists.
    auto holder = std::make_shared<QPointer<components::BatchPasteDialog>>();
    auto* dialog = new components::BatchPasteDialog(
        this, std::move(targets),
        [self, holder](const components::BatchPasteTarget& target, const std::vector<std::string>& messages,
                       std::function<void(QString)> done) {
            // With the wall or the dialog gone, the step still reports an error through done, so
            // its caller is not left waiting.
            if (self && *holder)
                self->send_control_messages(target.id, messages, std::move(done));
            else if (done)
                done(QStringLiteral("设备已移出列表"));
        });
    *holder = dialog;
    batch_paste_dialog_ = dialog;
    // Set before update_visible_previews() below, so the pinned devices are already known when it
    // runs.
    pinned_ids_ = std::set<std::string>(ticked_ids.begin(), ticked_ids.end());
    dialog->set_run_finished([self] {
        if (self)
            self->cancel_pinned_control_jobs();
    });
    connect(dialog, &QDialog::finished, this, [self] {
        if (self)
            self->release_batch_targets();
    });
    update_visible_previews();
    if (!self || !*holder)
        return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DeviceWall::send_control_messages(const std::string& rent_id, const std::vector<std::string>& messages,
                                       std::function<void(QString)> done)
{
    // fail reads only the local done and no member, so it still works after the wall is gone. It
    // must not be called once done has been moved into the queue at the end.
    const auto fail = [&done](const char* text) {
        if (done)
            done(QString::fromUtf8(text));
    };
    if (!api_ || !api_->realtime_active())
        return fail("当前账号控制已停止");
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    if (found == devices_.end())
        return fail("设备已移出列表");
    if (!found->online)
        return fail("设备离线");
    // A copy, because build_tile() may change devices_ and leave found dangling before the route
    // switch needs the device.
    const core::DeviceSummary device = *found;
    const auto slot = std::find_if(tile_slots_.begin(), tile_slots_.end(),
                                   [&](const TileSlot& s) { return s.device_id == rent_id; });
    if (slot == tile_slots_.end())
        return fail("设备已移出列表");
    // Sharing the cell keeps it readable if tile_slots_ is rebuilt; the tile is read from it only
    // after build_tile(), which may have filled it.
    const std::shared_ptr<QPointer<DevicePreview>> cell = slot->tile;
    QPointer<DeviceWall> self(this);
    build_tile(std::size_t(slot - tile_slots_.begin()));
    // Building the tile or switching its route may take the wall or the
    // tile away; the step still completes, or the dialog would wait on it.
    if (!self)
        return fail("设备已移出列表");
    QPointer<DevicePreview> tile = cell ? *cell : nullptr;
    if (!tile)
        return fail("预览尚未建立");
    if (!tile->has_stream()) {
        switch_preview_route(device, {});
        if (!self)
            return fail("设备已移出列表");
        if (!tile)
            return fail("预览尚未建立");
    }
    // The dialog open now is remembered with the step: if it is gone when the plan is asked for,
    // the plan is refused, even if a newer dialog is open.
    QPointer<components::BatchPasteDialog> dialog = batch_paste_dialog_;
    tile->queue_control_messages(
        messages,
        [self, rent_id, dialog, tile](DevicePreview::PlanCompletion plan_done) {
            if (self)
                self->request_batch_control_plan(rent_id, dialog, tile, std::move(plan_done));
            else if (plan_done)
                plan_done(std::nullopt, "批量粘贴已取消");
        },
        std::move(done));
}

void DeviceWall::request_batch_control_plan(const std::string& rent_id, QPointer<components::BatchPasteDialog> dialog,
                                            QPointer<DevicePreview> tile,
                                            std::function<void(std::optional<core::RealtimePlan>, std::string)> done)
{
    // Looked up afresh, since the list may have changed after the step was queued. A missing
    // dialog, tile, device or api gives no plan and the same cancelled text.
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    if (!dialog || !tile || found == devices_.end() || !api_) {
        if (done)
            done(std::nullopt, "批量粘贴已取消");
        return;
    }
    api_->request_control_plan(session_, *found, tile->winner_endpoint_authority(), std::move(done));
}

void DeviceWall::cancel_pinned_control_jobs()
{
    // Completions run inside the cancel: take the tiles first.
    std::vector<QPointer<DevicePreview>> tiles;
    for (const TileSlot& slot : tile_slots_)
        if (pinned_ids_.count(slot.device_id) && slot.tile && *slot.tile)
            tiles.push_back(*slot.tile);
    // A completion may delete a later tile or the wall itself, so the loop tests each pointer and
    // touches only the local list.
    for (const QPointer<DevicePreview>& tile : tiles)
        if (tile)
            tile->cancel_control_jobs();
}

void DeviceWall::release_batch_targets()
{
    QPointer<DeviceWall> self(this);
    // Jobs are cancelled while pinned_ids_ still names the ticked devices. Clearing
    // batch_paste_dialog_ afterwards lets the next open_batch_paste() build a new dialog.
    cancel_pinned_control_jobs();
    if (!self)
        return;
    batch_paste_dialog_ = nullptr;
    set_kept_streaming({});
}

}  // namespace orvane::ui
