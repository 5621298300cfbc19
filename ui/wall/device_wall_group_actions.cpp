// The wall's groups as the selector's popup offers them: each entry's device
// count, and creating, renaming and deleting a group with the name prompt,
// the danger message and the group toast. Every reply holds the wall weakly.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/combo_box.h"
#include "ui/wall/device_dialogs.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_group_selector.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace orvane::ui {

// Fills the group popup's device counts and runs creating, renaming and deleting from the user's
// choice to the service's reply. Counts are requested when the popup's entries are handed in and
// written back through weak pointers. An action resolves its entry to a group, reads that group's
// members for a rename or delete, then prompts or confirms. The submit methods report to the
// prompt through a done callback, and the list is refreshed only after a change went through.
void DeviceWall::load_group_counts(components::Menu* popup)
{
    if (!popup || !api_)
        return;
    std::vector<QPointer<QWidget>> entries;
    std::vector<std::string> ids;
    for (int i = 0; i < popup->entries.size(); ++i) {
        QWidget* entry = popup->entries[i];
        // Stands in for the count until the reply arrives.
        entry->setProperty("groupCount", QStringLiteral("—"));
        entry->update();
        entries.emplace_back(entry);
        // Entry 0 stands for all devices and entry i for groups_[i - 1], so entry 2 takes the id
        // of groups_[1]. An entry beyond the known groups gets an empty id, which never matches a
        // group later.
        ids.push_back(i == 0 || std::size_t(i) > groups_.size() ? std::string() : groups_[std::size_t(i) - 1].id);
    }
    api_->fetch_inventory(
        session_,
        [self = QPointer<DeviceWall>(this), entries, ids](std::vector<core::DeviceSummary> devices,
                                                          std::vector<core::GroupSummary> groups, std::string error) {
            if (self)
                self->apply_group_counts(entries, ids, devices, groups, error);
        },
        false);
}

// Expects ids to run parallel to entries, as load_group_counts() builds them. Counts come from the
// devices and groups of the same reply, not from the wall's current lists.
void DeviceWall::apply_group_counts(const std::vector<QPointer<QWidget>>& entries, const std::vector<std::string>& ids,
                                    const std::vector<core::DeviceSummary>& devices,
                                    const std::vector<core::GroupSummary>& groups, const std::string& error)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QWidget* entry = entries[i];
        // The popup may have been destroyed before the reply came.
        if (!entry)
            continue;
        // The failure text is the default: it also stays for an entry whose group is absent from
        // the reply.
        QString text = QStringLiteral("读取失败");
        if (error.empty()) {
            if (i == 0) {
                text = QString::number(devices.size());
            } else {
                const auto group = std::find_if(groups.begin(), groups.end(),
                                                [&](const core::GroupSummary& g) { return g.id == ids[i]; });
                if (!ids[i].empty() && group != groups.end())
                    text = QString::number(std::count_if(devices.begin(), devices.end(), [&](const auto& device) {
                        return device_in_group(device, *group);
                    }));
            }
        }
        entry->setProperty("groupCount", text);
        entry->update();
    }
}

// Finds the group by the id stored in the selector's item, not by position. An index out of range,
// an empty id or an unknown id leaves the group unset, which run_group_action() refuses for a
// rename or delete.
void DeviceWall::request_group_action(int action, int index)
{
    std::optional<core::GroupSummary> group;
    if (group_selector_ && index >= 0 && index < group_selector_->count()) {
        const std::string id = group_selector_->itemData(index, Qt::UserRole).toString().toStdString();
        const auto found =
            std::find_if(groups_.begin(), groups_.end(), [&](const core::GroupSummary& g) { return g.id == id; });
        if (!id.empty() && found != groups_.end())
            group = *found;
    }
    run_group_action(action, std::move(group));
}

// Action 0 creates, 1 renames and 2 deletes; other values do nothing. Creating needs no group, so
// it is handled before the group is checked.
void DeviceWall::run_group_action(int action, std::optional<core::GroupSummary> group)
{
    QPointer<DeviceWall> self(this);
    if (action == 0) {
        // The ids are collected before the prompt opens, so that refresh_groups() receives the
        // groups as they were before the new one existed.
        std::vector<std::string> previous_ids;
        for (const core::GroupSummary& known : groups_)
            previous_ids.push_back(known.id);
        const QString name = prompt_group_name(
            this, QStringLiteral("新建分组"), QString(),
            [self](QString text, DeviceInputDone done) {
                // The prompt waits for done, so it must be called even when the wall is gone.
                if (self)
                    self->submit_group_create(text, std::move(done));
                else
                    done(false, "分组未能提交");
            },
            {});
        // The prompt may outlast the wall, so self is tested before the refresh. An empty name
        // means there is no new group to load.
        if (self && !name.isEmpty())
            self->refresh_groups(name, std::move(previous_ids));
        return;
    }
    if (action != 1 && action != 2)
        return;
    if (!group) {
        show_group_toast(action == 1 ? QStringLiteral("「全部分组」不能重命名") : QStringLiteral("「全部分组」不能删除"),
                         false);
        return;
    }
    if (!api_)
        return;
    // A copy, because the reply runs after this call and its parameter have ended.
    const core::GroupSummary target = *group;
    api_->fetch_group_devices(session_, target,
                              [self, action, target](std::vector<core::DeviceSummary> members, std::string error) {
                                  if (self)
                                      self->continue_group_action(action, target, members, error);
                              });
}

// Second half of a rename or delete, entered with the members just read. Their number appears in
// the rename prompt and in the delete message; an error ends the action with only the status text.
void DeviceWall::continue_group_action(int action, const core::GroupSummary& group,
                                       const std::vector<core::DeviceSummary>& members, const std::string& error)
{
    if (!error.empty()) {
        if (status_label_) {
            status_label_->setText(QString::fromStdString(error));
            status_label_->show();
        }
        return;
    }
    QPointer<DeviceWall> self(this);
    const QString name = QString::fromStdString(group.name);
    if (action == 1) {
        const QString renamed = prompt_group_name(
            this, QStringLiteral("重命名分组"), name,
            [self, group](QString text, DeviceInputDone done) {
                if (self)
                    self->submit_group_rename(group, text, std::move(done));
                else
                    done(false, "分组未能提交");
            },
            {{QStringLiteral("当前名称"), name},
             {QStringLiteral("组内设备"), QStringLiteral("%1 台").arg(members.size())}});
        // No name and no earlier ids are passed here, unlike after a creation, since no group was
        // added.
        if (self && !renamed.isEmpty())
            self->refresh_groups(QString(), {});
        return;
    }
    const bool confirmed = show_app_message(
        this, 1, QStringLiteral("删除分组"), QStringLiteral("确定删除分组「%1」吗？").arg(name),
        QStringLiteral("删除分组"), QStringLiteral("取消"),
        QStringLiteral("组内 %1 台设备会移到「全部分组」，设备本身不会被删除。\n分组只是本机列表的归类，不影响云机上的任何数据。")
            .arg(members.size()));
    // The wall may have been destroyed while the message was open. self must be tested before
    // self->api_, and api_ is checked again because it may have gone in the meantime.
    if (!confirmed || !self || !self->api_)
        return;
    api_->delete_group(session_, group.id, [self](bool ok, std::string message) {
        if (self)
            self->finish_group_delete(ok, message);
    });
}

// Each path ends in done: at once without a client, through finish_group_create() while the wall
// lives, or directly from the reply after it is gone.
void DeviceWall::submit_group_create(const QString& name, GroupSubmitDone done)
{
    if (!api_) {
        done(false, "分组未能提交");
        return;
    }
    QPointer<DeviceWall> self(this);
    api_->add_group(session_, name.toStdString(), [self, done = std::move(done)](bool ok, std::string message) {
        if (self)
            self->finish_group_create(ok, message, done);
        else
            done(ok, message);
    });
}

void DeviceWall::submit_group_rename(const core::GroupSummary& group, const QString& name, GroupSubmitDone done)
{
    if (!api_) {
        done(false, "分组未能提交");
        return;
    }
    // Copying the group keeps its id and other fields, so only the name changes in the update.
    core::GroupSummary renamed = group;
    renamed.name = name.toStdString();
    QPointer<DeviceWall> self(this);
    // The update carries the members too: they are read afresh right before
    // it, so a membership change made while the prompt was open (here or by
    // another client) is kept. The members the prompt showed only count.
    api_->fetch_inventory(
        session_,
        [self, renamed, done = std::move(done)](std::vector<core::DeviceSummary> devices,
                                                std::vector<core::GroupSummary> groups, std::string error) {
            // Two requests run in sequence, so the wall and the client are checked again before
            // the second one is sent.
            if (!self || !self->api_) {
                done(false, "分组未能提交");
                return;
            }
            if (!error.empty()) {
                done(false, error);
                return;
            }
            const auto current = std::find_if(groups.begin(), groups.end(),
                                              [&](const core::GroupSummary& g) { return g.id == renamed.id; });
            // The group was removed while the prompt was open; the rename stops here and no update
            // is sent.
            if (current == groups.end()) {
                done(false, "分组已不存在，请刷新列表");
                return;
            }
            std::vector<core::DeviceSummary> members;
            // Membership is tested against the group as just read, not against the copy taken
            // before the prompt.
            for (const core::DeviceSummary& device : devices)
                if (device_in_group(device, *current))
                    members.push_back(device);
            self->api_->update_group(self->session_, renamed, members, [self, done](bool ok, std::string message) {
                if (self)
                    self->finish_group_rename(ok, message, done);
                else
                    done(ok, message);
            });
        },
        true);
}

// Only a success raises the toast. A failure reaches the user through done, which gets the result
// in both cases.
void DeviceWall::finish_group_create(bool ok, const std::string& message, const GroupSubmitDone& done)
{
    if (ok)
        show_group_toast(QString::fromStdString(message), true);
    done(ok, message);
}

// Like creation, a failure goes to the prompt alone, while a success also writes the status text.
void DeviceWall::finish_group_rename(bool ok, const std::string& message, const GroupSubmitDone& done)
{
    if (ok && status_label_) {
        status_label_->setText(QStringLiteral("分组已重命名。"));
        status_label_->show();
    }
    done(ok, message);
}

// There is no prompt to report to, so both outcomes go to the status label. After a failure the
// group list is left as it is.
void DeviceWall::finish_group_delete(bool ok, const std::string& message)
{
    if (status_label_) {
        status_label_->setText(ok ? QStringLiteral("分组已删除。") : QString::fromStdString(message));
        status_label_->show();
    }
    if (ok)
        refresh_groups(QString(), {});
}

void DeviceWall::show_group_toast(const QString& text, bool success)
{
    QLabel* toast = group_toast_;
    if (!toast)
        return;
    toast->setText(text);
    toast->setProperty("success", success);
    // The page style reads the property: polish again for the new colours.
    toast->style()->unpolish(toast);
    toast->style()->polish(toast);
    toast->show();
    // Starting a running QTimer restarts its interval, so a toast that replaces another gets the
    // full time.
    if (group_toast_timer_)
        group_toast_timer_->start();
}

}  // namespace orvane::ui
