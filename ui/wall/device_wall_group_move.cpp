// Moving the ticked devices between groups: the "移动分组" dialog, then every
// group's members read and the changed groups updated strictly one after
// another, the target group first: a device is added to its new group before
// it leaves the old ones, so a failure never leaves it in no group. Every
// step holds the wall weakly; the first failure stops the move, reloads the
// groups and tells which devices moved and which did not.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/wall/device_dialogs.h"
#include "ui/wall/group_list_dialog.h"
#include "ui/wall/home_group_selector.h"

#include <QDebug>
#include <QLabel>

#include <algorithm>
#include <memory>
#include <set>

namespace orvane::ui {

// One move: what moves where, what is known of the groups so far, and the
// groups left to update.
struct DeviceWall::GroupMove {
    QString target_id;
    std::vector<core::DeviceSummary> moving;
    QStringList left_out;  // ticked devices without a phone id: never sent
    std::vector<core::GroupSummary> groups;
    std::vector<std::vector<core::DeviceSummary>> members;
    // The target group's update first (when there is one), then the groups
    // the moving devices leave.
    std::vector<std::pair<core::GroupSummary, std::vector<core::DeviceSummary>>> updates;
    // The moving devices each update takes out of its group.
    std::vector<std::vector<std::string>> leaving;
    bool target_first = false;
    // The updates are known (every group's members were read).
    bool planned = false;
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
        fail_group_move(move, error, 0);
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
                                          self->fail_group_move(move, error, 0);
                                          return;
                                      }
                                      move->members.push_back(std::move(members));
                                      self->group_move_step(move, index + 1);
                                  });
        return;
    }
    // Every group's members are known: each loses the moving devices, the
    // target gains them; changed groups (and the target) are sent, the
    // target first.
    move->updates.clear();
    move->leaving.clear();
    move->target_first = false;
    const std::string target = move->target_id.toStdString();
    // Without its target the devices would only leave their groups.
    if (!target.empty() && std::none_of(move->groups.begin(), move->groups.end(),
                                        [&](const core::GroupSummary& g) { return g.id == target; })) {
        fail_group_move(move, "分组已不存在，请刷新列表", 0);
        return;
    }
    move->planned = true;
    for (std::size_t i = 0; i < move->groups.size(); ++i) {
        const core::GroupSummary& group = move->groups[i];
        std::vector<core::DeviceSummary> kept;
        std::vector<std::string> leaving;
        for (const core::DeviceSummary& member : move->members[i]) {
            const auto moving = std::find_if(move->moving.begin(), move->moving.end(),
                                             [&](const core::DeviceSummary& d) { return same_member(d, member); });
            if (moving == move->moving.end())
                kept.push_back(member);
            else
                leaving.push_back(moving->rent_id);
        }
        const bool is_target = !target.empty() && group.id == target;
        if (is_target) {
            leaving.clear();
            for (const core::DeviceSummary& device : move->moving) {
                if (std::none_of(kept.begin(), kept.end(),
                                 [&](const core::DeviceSummary& d) { return same_member(d, device); }))
                    kept.push_back(device);
            }
            move->updates.emplace(move->updates.begin(), group, std::move(kept));
            move->leaving.emplace(move->leaving.begin());
            move->target_first = true;
        } else if (kept.size() != move->members[i].size()) {
            move->updates.emplace_back(group, std::move(kept));
            move->leaving.push_back(std::move(leaving));
        }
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
                self->fail_group_move(move, message, index);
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

void DeviceWall::fail_group_move(const std::shared_ptr<GroupMove>& move, const std::string& error,
                                 std::size_t failed_update)
{
    // Updates before `failed_update` went through: the target took every
    // moving device when it came first; a device a failed or unsent update
    // was to take out of its group is still there.
    std::set<std::string> held;
    for (std::size_t i = failed_update; i < move->leaving.size(); ++i)
        held.insert(move->leaving[i].begin(), move->leaving[i].end());
    const bool added = move->planned && move->target_first && failed_update > 0;
    QStringList moved;
    QStringList still_held;
    QStringList unmoved;
    for (const core::DeviceSummary& device : move->moving) {
        const QString name = QString::fromStdString(device.nick_name.empty() ? device.rent_id : device.nick_name);
        if (!move->planned || (!move->target_id.isEmpty() && !added))
            unmoved << name;
        else if (!held.count(device.rent_id))
            moved << name;
        else if (added)
            still_held << name;
        else
            unmoved << name;
    }
    QStringList parts{QString::fromStdString(error)};
    const QString comma = QStringLiteral("、");
    if (!moved.isEmpty())
        parts << QStringLiteral("已移动：%1").arg(moved.join(comma));
    if (!still_held.isEmpty())
        parts << QStringLiteral("已加入目标分组，但仍在原分组：%1").arg(still_held.join(comma));
    if (!unmoved.isEmpty())
        parts << QStringLiteral("未移动：%1").arg(unmoved.join(comma));
    if (!move->left_out.isEmpty())
        parts << QStringLiteral("没有设备编号，未移动：%1").arg(move->left_out.join(comma));
    qWarning().noquote() << "[wall] group move failed moved=" << moved.size() << "partly=" << still_held.size()
                         << "unmoved=" << unmoved.size();
    // The groups are read again from the service (what it holds after a
    // failure is not what this client last read), and the wall's list with
    // them; the text stays over those loads.
    keep_list_notice(parts.join(QStringLiteral("；")));
    if (api_)
        api_->invalidate_inventory(session_);
    refresh_groups(QString(), {});
}

}  // namespace orvane::ui
