// Moving the ticked devices between groups: the "移动分组" dialog, then every
// group's members read and the changed groups updated strictly one after
// another. Every step holds the wall weakly and stops at the first failure.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/wall/device_dialogs.h"
#include "ui/wall/group_list_dialog.h"
#include "ui/wall/home_group_selector.h"

#include <QLabel>

#include <algorithm>
#include <memory>

namespace orvane::ui {

// One move: what moves where, what is known of the groups so far, and the
// groups left to update.
struct DeviceWall::GroupMove {
    QString target_id;
    std::vector<core::DeviceSummary> moving;
    QStringList left_out;  // ticked devices without a phone id: never sent
    std::vector<core::GroupSummary> groups;
    std::vector<std::vector<core::DeviceSummary>> members;
    std::vector<std::pair<core::GroupSummary, std::vector<core::DeviceSummary>>> updates;
};

namespace {

bool same_member(const core::DeviceSummary& a, const core::DeviceSummary& b)
{
    return !a.phone_id.empty() && a.phone_id == b.phone_id;
}

}  // namespace

void DeviceWall::open_group_move_dialog(const core::DeviceSummary& device)
{
    if (!group_selector_)
        return;
    const int count = int(std::count_if(devices_.begin(), devices_.end(), [&](const core::DeviceSummary& d) {
        return std::find(ticked_ids_.begin(), ticked_ids_.end(), d.rent_id) != ticked_ids_.end();
    }));
    const QString label =
        QString::fromStdString(device.nick_name) + QStringLiteral(" · ") + QString::fromStdString(device.device_designation);
    const QString text = count < 2 ? label : QStringLiteral("已选 %1 台 · %2").arg(count).arg(label);
    auto* dialog = new GroupListDialog(this, api_, session_, group_selector_->currentData(Qt::UserRole).toString(),
                                       device.rent_id, text, count);
    QPointer<DeviceWall> self(this);
    QPointer<GroupListDialog> guarded(dialog);
    QString target;
    const int result = run_dialog_modal(dialog, [guarded, &target](int) {
        if (guarded)
            target = guarded->selected_group_id();
    });
    if (result == QDialog::Accepted && self)
        move_ticked_to_group(target);
}

void DeviceWall::move_ticked_to_group(const QString& target_id)
{
    auto show_status = [this](const QString& text) {
        if (status_label_) {
            status_label_->setText(text);
            status_label_->show();
        }
    };
    if (ticked_ids_.empty()) {
        show_status(QStringLiteral("请先点击卡片选择设备。"));
        return;
    }
    auto move = std::make_shared<GroupMove>();
    move->target_id = target_id;
    for (const core::DeviceSummary& device : devices_) {
        if (std::find(ticked_ids_.begin(), ticked_ids_.end(), device.rent_id) == ticked_ids_.end())
            continue;
        // Group members go to the service by phone id: a device without one
        // cannot be moved, and is named instead of reported as moved.
        if (device.phone_id.empty())
            move->left_out << QString::fromStdString(device.nick_name.empty() ? device.rent_id : device.nick_name);
        else
            move->moving.push_back(device);
    }
    if (move->moving.empty() && move->left_out.isEmpty()) {
        show_status(QStringLiteral("所选设备已不在当前列表中。"));
        return;
    }
    if (move->moving.empty()) {
        show_status(QStringLiteral("所选设备没有设备编号，无法移动分组：%1").arg(move->left_out.join(QStringLiteral("、"))));
        return;
    }
    show_status(QStringLiteral("正在读取分组成员..."));
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    api_->fetch_groups(session_, [self, move](std::vector<core::GroupSummary> groups, std::string error) {
        if (self)
            self->plan_group_move(move, std::move(groups), error);
    });
}

void DeviceWall::plan_group_move(const std::shared_ptr<GroupMove>& move, std::vector<core::GroupSummary> groups,
                                 const std::string& error)
{
    if (!error.empty()) {
        if (status_label_)
            status_label_->setText(QString::fromStdString(error));
        return;
    }
    move->groups = std::move(groups);
    move->members.clear();
    group_move_step(move, 0);
}

void DeviceWall::group_move_step(const std::shared_ptr<GroupMove>& move, std::size_t index)
{
    if (index < move->groups.size()) {
        if (!api_)
            return;
        QPointer<DeviceWall> self(this);
        api_->fetch_group_devices(session_, move->groups[index],
                                  [self, move, index](std::vector<core::DeviceSummary> members, std::string error) {
                                      if (!self)
                                          return;
                                      if (!error.empty()) {
                                          if (self->status_label_)
                                              self->status_label_->setText(QString::fromStdString(error));
                                          return;
                                      }
                                      move->members.push_back(std::move(members));
                                      self->group_move_step(move, index + 1);
                                  });
        return;
    }
    // Every group's members are known: each loses the moving devices, the
    // target gains them; changed groups (and the target) are sent.
    move->updates.clear();
    const std::string target = move->target_id.toStdString();
    for (std::size_t i = 0; i < move->groups.size(); ++i) {
        const core::GroupSummary& group = move->groups[i];
        std::vector<core::DeviceSummary> kept;
        for (const core::DeviceSummary& member : move->members[i]) {
            if (std::none_of(move->moving.begin(), move->moving.end(),
                             [&](const core::DeviceSummary& d) { return same_member(d, member); }))
                kept.push_back(member);
        }
        const bool is_target = !target.empty() && group.id == target;
        if (is_target) {
            for (const core::DeviceSummary& device : move->moving) {
                if (std::none_of(kept.begin(), kept.end(),
                                 [&](const core::DeviceSummary& d) { return same_member(d, device); }))
                    kept.push_back(device);
            }
        }
        if (is_target || kept.size() != move->members[i].size())
            move->updates.emplace_back(group, std::move(kept));
    }
    group_update_step(move, 0);
}

void DeviceWall::group_update_step(const std::shared_ptr<GroupMove>& move, std::size_t index)
{
    if (index < move->updates.size()) {
        if (!api_)
            return;
        QPointer<DeviceWall> self(this);
        const auto& [group, members] = move->updates[index];
        api_->update_group(session_, group, members, [self, move, index](bool ok, std::string message) {
            if (!self)
                return;
            if (!ok) {
                if (self->status_label_)
                    self->status_label_->setText(QString::fromStdString(message));
                return;
            }
            self->group_update_step(move, index + 1);
        });
        return;
    }
    clear_ticked();
    QString text = move->target_id.isEmpty() ? QStringLiteral("已移出分组。") : QStringLiteral("已移动到目标分组。");
    if (!move->left_out.isEmpty())
        text += QStringLiteral("%1 台设备没有设备编号，未移动：%2")
                    .arg(move->left_out.size())
                    .arg(move->left_out.join(QStringLiteral("、")));
    if (status_label_) {
        status_label_->setText(text);
        status_label_->show();
    }
    if (!move->target_id.isEmpty())
        show_toast(QStringLiteral("已加入分组"));
    refresh_groups(QString(), {});
}

}  // namespace orvane::ui
