// The dialogs the device menu opens: details, rename of one or several
// devices and replacement.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/wall/device_dialogs.h"
#include "ui/wall/home_group_selector.h"

#include <algorithm>

namespace orvane::ui {

// Runs the device menu's dialogs and passes their outcome to the api. A rename or replacement can
// outlast the wall or the list entry it began with, so both work from copied ids and check a
// QPointer when control comes back. Renames end by reloading the selected group, while a
// replacement goes from request_replace_device to finish_replace_device and keeps its id in
// replacing_ids_ meanwhile.
bool is_replaceable_device(const core::DeviceSummary& device)
{
    // Case matters and the prefix must be whole: "TZM7" passes, "tzm7" and "TZ" do not, and a
    // shared device is refused whatever its designation.
    return !device.is_shared && device.device_designation.size() >= 3 &&
        device.device_designation.compare(0, 3, "TZM") == 0;
}

void DeviceWall::show_device_details(const core::DeviceSummary& device)
{
    open_device_details_dialog(this, api_, session_, device);
}

void DeviceWall::reload_current_group()
{
    // Without a selector the group id is an empty string.
    const QString group = group_selector_ ? group_selector_->currentData(Qt::UserRole).toString() : QString();
    load_group_devices(group.toStdString(), nullptr, std::string());
}

void DeviceWall::rename_device(const core::DeviceSummary& device)
{
    QPointer<DeviceWall> self(this);
    // Copies, so that submitting the name needs neither the wall nor the caller's device.
    transport::RealApiClient* api = api_;
    const core::UserSession session = session_;
    const std::string rent_id = device.rent_id;
    const QString name = prompt_device_rename(this, device, [api, session, rent_id](QString text, DeviceInputDone done) {
        if (!api) {
            done(false, "设备名称未能提交");
            return;
        }
        api->rename_device(session, rent_id, text.toStdString(), std::move(done));
    });
    if (!self || name.isEmpty())
        return;
    reload_current_group();
    show_toast(QStringLiteral("设备名称已更新"));
}

void DeviceWall::open_batch_rename(std::vector<core::DeviceSummary> devices)
{
    QPointer<DeviceWall> self(this);
    open_batch_rename_dialog(this, api_, session_, std::move(devices), [self] {
        if (!self)
            return;
        self->reload_current_group();
        self->show_toast(QStringLiteral("批量改名请求已完成，请查看逐台结果"));
    });
}

void DeviceWall::request_replace_device(const core::DeviceSummary& device)
{
    if (!is_replaceable_device(device) || replacing_ids_.count(device.rent_id) > 0)
        return;
    const std::string id = device.rent_id;
    // Marked before the question is shown, so a second request for this device returns at once
    // while the first is open. An early exit that leaves the wall alive has to erase the id, or
    // the device could not be requested again.
    replacing_ids_.insert(id);
    QPointer<DeviceWall> self(this);
    const bool confirmed = show_app_message(
        this, AppMessageDanger, QStringLiteral("更换云机"),
        QStringLiteral("将更换为同套餐、同安卓版本的 TZM 云机，保留剩余租期、备注和分组。\n\n"
                       "旧机数据将清除，应用和数据不迁移，此操作不可撤销。确定更换云机吗？"),
        QStringLiteral("确定更换"), QStringLiteral("取消"));
    if (!self)
        return;
    if (!confirmed) {
        replacing_ids_.erase(id);
        return;
    }
    // The list may have changed while the question was open; the request is sent with the current
    // entry, not the one passed in.
    const auto listed = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const core::DeviceSummary& d) { return d.rent_id == id; });
    if (listed == devices_.end()) {
        replacing_ids_.erase(id);
        show_app_message(this, AppMessageDanger, QStringLiteral("设备信息已变化"),
                         QStringLiteral("请重新选择需要更换的云机。"), QStringLiteral("确定"));
        return;
    }
    if (!api_) {
        replacing_ids_.erase(id);
        return;
    }
    api_->replace_device(session_, *listed, [self, id](bool ok, std::string message) {
        if (self)
            self->finish_replace_device(id, ok, message);
    });
}

void DeviceWall::finish_replace_device(const std::string& rent_id, bool ok, const std::string& message)
{
    // Erased on success and failure alike, so the id does not block a later request.
    replacing_ids_.erase(rent_id);
    if (ok) {
        reload_devices();
        show_app_message(this, AppMessageInformation, QStringLiteral("更换云机成功"),
                         QStringLiteral("旧机数据将清除，请从设备列表打开新云机。"), QStringLiteral("确定"));
    } else {
        show_app_message(this, AppMessageDanger, QStringLiteral("更换云机失败"), QString::fromStdString(message),
                         QStringLiteral("确定"));
    }
}

}  // namespace orvane::ui
