// The wall's device menu: the entries a device offers by its ownership and
// share state, and what each entry starts. A right click on a sidebar row
// and on a preview tile both end here.

#include "ui/wall/device_wall.h"

#include "ui/components/app_message.h"
#include "ui/components/context_menu.h"
#include "ui/shares/grant_dialog.h"
#include "ui/wall/device_dialogs.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/wall_icons.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace orvane::ui {

namespace {

// Entry ids of the device menu, kept as each entry's action data (12 is
// not used).
enum DeviceMenuAction {
    // Values start at 1 because open_device_menu uses 0 for a menu closed without a choice.
    MenuDetails = 1,
    MenuRestart = 2,
    MenuFactoryReset = 3,
    MenuRename = 4,
    MenuCopyNumber = 5,
    MenuMoveGroup = 6,
    MenuGrantOrRequest = 7,
    MenuRenew = 8,
    MenuEnterDevice = 9,
    MenuWithdrawRequest = 10,
    MenuEndControl = 11,
    MenuBatchPaste = 13,
    MenuReplace = 14,
};

void add_device_menu_entry(components::ContextMenu& menu, const QString& text, int id)
{
    // The id does double duty: it selects the icon here and comes back through the action's data
    // when the entry is chosen.
    QAction* action = menu.add_entry(text, context_menu_icon_svg(id));
    action->setData(id);
}

// The sharing entries of an own device: granting it, or the owner's
// temporary control of it once it is granted out.
void add_share_entries(components::ContextMenu& menu, const core::DeviceSummary& device)
{
    if (device.is_shared)
        return;
    if (!device.shared_out) {
        add_device_menu_entry(menu, QStringLiteral("授权给他人"), MenuGrantOrRequest);
        return;
    }
    // The status matters only for a device granted out. For example, status 2 with
    // owner_may_operate set gives two entries, enter and end control; without it the owner can
    // only request control. Status 3 adds nothing.
    switch (device.control_status) {
    case 1:
        add_device_menu_entry(menu, QStringLiteral("撤回申请"), MenuWithdrawRequest);
        break;
    case 2:
        if (device.owner_may_operate) {
            add_device_menu_entry(menu, QStringLiteral("进入设备"), MenuEnterDevice);
            add_device_menu_entry(menu, QStringLiteral("结束临时控制"), MenuEndControl);
        } else {
            add_device_menu_entry(menu, QStringLiteral("申请临时控制"), MenuGrantOrRequest);
        }
        break;
    case 3:
        break;
    default:
        add_device_menu_entry(menu, QStringLiteral("申请临时控制"), MenuGrantOrRequest);
        break;
    }
}

}  // namespace

bool DeviceWall::resolve_ticked(std::vector<core::DeviceSummary>& targets) const
{
    targets.clear();
    for (const std::string& id : ticked_ids_) {
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const core::DeviceSummary& d) { return d.rent_id == id; });
        // One missing device fails the whole call. The targets may then be partly filled, so the
        // caller must not use them after false. With no ticks the result is true and an empty
        // list.
        if (found == devices_.end())
            return false;
        targets.push_back(*found);
    }
    return true;
}

void DeviceWall::open_device_menu(QWidget* anchor, const core::DeviceSummary& device, const QPoint& pos)
{
    // Only the rent id of the argument is used, as the sidebar row fills in nothing else. A device
    // no longer listed opens no menu.
    const auto listed = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const core::DeviceSummary& d) { return d.rent_id == device.rent_id; });
    if (listed == devices_.end())
        return;
    // A copy, because devices_ can be replaced while the menu is open.
    const core::DeviceSummary target = *listed;
    QPointer<DeviceWall> self(this);
    QWidget* owner = anchor ? anchor : this;
    const std::vector<std::string> kept_ticks = ticked_ids_;
    // The menu is about this device: it alone is ticked while the menu shows.
    if (std::find(ticked_ids_.begin(), ticked_ids_.end(), target.rent_id) == ticked_ids_.end()) {
        // Ticks A and B stay when the menu opens on A, so the batch commands cover both. Opened on
        // C, the ticks become C alone.
        ticked_ids_ = {target.rent_id};
        apply_selection();
    }

    int chosen = 0;
    {
        // The menu is a child of the owner and can be destroyed with it while popup runs. The
        // guarded pointer then reads null, and deleting null does nothing.
        QPointer<components::ContextMenu> menu = new components::ContextMenu(owner);
        if (target.shared_out)
            menu->set_note(temporary_control_text(target, now_utc()));
        add_device_menu_entry(*menu, QStringLiteral("设备详情"), MenuDetails);
        menu->add_separator();
        add_device_menu_entry(*menu, QStringLiteral("批量粘贴"), MenuBatchPaste);
        menu->add_separator();
        add_device_menu_entry(*menu, QStringLiteral("重启设备"), MenuRestart);
        add_device_menu_entry(*menu, QStringLiteral("恢复出厂"), MenuFactoryReset);
        if (is_replaceable_device(target))
            add_device_menu_entry(*menu, QStringLiteral("更换云机"), MenuReplace);
        menu->add_separator();
        if (!target.is_shared)
            add_device_menu_entry(*menu, QStringLiteral("重命名"), MenuRename);
        add_device_menu_entry(*menu, QStringLiteral("复制编号"), MenuCopyNumber);
        if (!target.is_shared)
            add_device_menu_entry(*menu, QStringLiteral("移动分组"), MenuMoveGroup);
        menu->add_separator();
        add_share_entries(*menu, target);
        menu->add_separator();
        add_device_menu_entry(*menu, QStringLiteral("续费"), MenuRenew);
        QAction* action = menu->popup(owner->mapToGlobal(pos));
        // The id is read before the menu is deleted, since the action goes with it.
        if (menu && action)
            chosen = action->data().toInt();
        delete menu.data();
    }
    // The wall itself may have been destroyed during popup, so no member is touched before this
    // check.
    if (!self)
        return;
    if (chosen == 0) {
        // Closing the menu without a choice brings back the earlier ticks. After a choice the
        // ticks stay as the menu set them.
        if (ticked_ids_ != kept_ticks) {
            ticked_ids_ = kept_ticks;
            apply_selection();
        }
        return;
    }

    // The commands that act on every ticked device work on the list as it
    // is now: the menu's loop may have let a reload through.
    std::vector<core::DeviceSummary> targets;
    // Only these four commands need full device data for every tick; the others use the copied
    // target or the ids.
    if (chosen == MenuRestart || chosen == MenuFactoryReset || chosen == MenuRename || chosen == MenuRenew) {
        if (!resolve_ticked(targets)) {
            show_app_message(this, AppMessageDanger, QStringLiteral("设备信息已变化"),
                             QStringLiteral("所选设备列表与当前设备信息不一致，请刷新后重试。"),
                             QStringLiteral("确定"));
            return;
        }
    }

    switch (chosen) {
    case MenuDetails:
        show_device_details(target);
        break;
    case MenuRestart:
        // One ticked device takes the single handler, several take the batch handler. The list can
        // be empty if a reload removed the ticks while the menu was open; the copy made at the
        // start then stands in.
        if (targets.size() > 1 && batch_restart_handler_)
            batch_restart_handler_(targets);
        else if (restart_handler_)
            restart_handler_(targets.empty() ? target : targets.front(), nullptr, {});
        break;
    case MenuFactoryReset:
        if (targets.size() > 1 && batch_factory_reset_handler_)
            batch_factory_reset_handler_(targets);
        else if (factory_reset_handler_)
            factory_reset_handler_(targets.empty() ? target : targets.front(), nullptr, {});
        break;
    case MenuRename:
        if (targets.size() < 2)
            rename_device(target);
        else
            open_batch_rename(std::move(targets));
        break;
    case MenuCopyNumber:
        QGuiApplication::clipboard()->setText(QString::fromStdString(target.device_designation),
                                              QClipboard::Clipboard);
        show_toast(QStringLiteral("已复制"));
        break;
    case MenuMoveGroup:
        open_group_move_dialog(target);
        break;
    case MenuGrantOrRequest:
        // Two entries share this id, so shared_out decides again which was meant: requesting
        // control of a granted device, or granting one that is not shared out.
        if (target.shared_out)
            open_temporary_control(target, false);
        else
            open_grant_dialog(this, api_, session_, target, ticked_ids_);
        break;
    case MenuRenew:
        request_batch_renewal(targets.empty() ? std::vector<core::DeviceSummary>{target} : std::move(targets));
        break;
    case MenuEnterDevice: {
        const auto slot = std::find_if(tile_slots_.begin(), tile_slots_.end(),
                                       [&](const TileSlot& s) { return s.device_id == target.rent_id; });
        if (slot != tile_slots_.end() && slot->open) {
            // The callback is copied out of the slot first, so it stays alive if opening the
            // device changes tile_slots_.
            const std::function<void()> open = slot->open;
            open();
        }
        break;
    }
    case MenuWithdrawRequest:
        withdraw_share_request(target);
        break;
    case MenuEndControl:
        open_temporary_control(target, true);
        break;
    case MenuBatchPaste:
        // Batch paste receives the ids as ticked now, without passing them through resolve_ticked.
        open_batch_paste(ticked_ids_);
        break;
    case MenuReplace:
        request_replace_device(target);
        break;
    default:
        break;
    }
}

}  // namespace orvane::ui
