// The wall's device list: group selector refresh, group loads and reloads,
// the new-user state, and applying a list by updating rows, cards and tiles in
// place or by rebuilding them around the devices that stay.

#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "transport/api/real_api_client.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/home_anchored.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/phone_frame.h"

#include <QBoxLayout>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

namespace orvane::ui {

// Fetches the device inventory and groups, narrows the list to the selected group and puts it on
// screen. Group refreshes and reloads both lead into load_group_devices, then apply_inventory,
// which removes duplicates and filters, then apply_device_list, which updates rows in place or
// rebuilds them. Replies arrive through callbacks, so each load takes a number from a counter and
// a reply whose number is no longer current is dropped. Cards, outlines, tick boxes, hosts, tiles,
// slots and builders sit in parallel vectors that share the index of devices_, so they must be
// filled together and in the same order.
bool same_device(const core::DeviceSummary& a, const core::DeviceSummary& b)
{
    // The share id counts only when both entries are shared; two own entries that differ in
    // nothing but share_id are still the same device. Online state and nickname are left out, so a
    // change there does not force a rebuild.
    return a.rent_id == b.rent_id && a.phone_id == b.phone_id && a.phone_identify == b.phone_identify &&
           a.is_shared == b.is_shared && (!a.is_shared || a.share_id == b.share_id);
}

std::string device_phone_key(const core::DeviceSummary& device)
{
    // The first non-empty id wins: phone_id, then phone_identify, then rent_id. The result keys
    // route_states_ and route_generations_, so changing this order would orphan the entries
    // already stored.
    if (!device.phone_id.empty())
        return device.phone_id;
    if (!device.phone_identify.empty())
        return device.phone_identify;
    return device.rent_id;
}

bool device_in_group(const core::DeviceSummary& device, const core::GroupSummary& group)
{
    // A received share belongs to no group here, even if its phone_id appears among the members.
    if (device.is_shared)
        return false;
    const auto& members = group.member_phone_ids;
    return std::find(members.begin(), members.end(), device.phone_id) != members.end();
}

void toggle_checked_id(std::vector<std::string>& ids, const std::string& id)
{
    // New ids go to the end, so the vector keeps the order of ticking. A caller that wants only to
    // add or only to remove must check membership first.
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found != ids.end())
        ids.erase(found);
    else
        ids.push_back(id);
}

void retain_listed_ids(std::vector<std::string>& ids, const std::vector<core::DeviceSummary>& devices)
{
    // Matches by rent_id alone and keeps the order of the ids that remain. An empty device list
    // clears them all.
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const std::string& id) {
                                 return std::none_of(devices.begin(), devices.end(),
                                                     [&](const core::DeviceSummary& d) { return d.rent_id == id; });
                             }),
              ids.end());
}

std::uint64_t DeviceWall::route_generation(const std::string& phone_key) const
{
    // A phone whose generation was never raised reads as 0. The lookup uses find so that asking
    // does not create an entry.
    const auto found = route_generations_.find(phone_key);
    return found == route_generations_.end() ? 0 : found->second;
}

void DeviceWall::refresh_groups(const QString& name, std::vector<std::string> previous_ids)
{
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    api_->fetch_groups(session_, [self, name, previous_ids = std::move(previous_ids)](
                                     std::vector<core::GroupSummary> groups, std::string error) {
        if (!self || !self->group_selector_)
            return;
        if (!error.empty()) {
            self->apply_group_list({}, error);
            return;
        }
        HomeGroupSelector* selector = self->group_selector_;
        // The selection is read when the reply arrives, so a group the user picked while waiting
        // is kept. It has to be read before apply_group_list clears the selector.
        std::string target = selector->currentData(Qt::UserRole).toString().toStdString();
        if (!name.isEmpty()) {
            const std::string wanted = name.toStdString();
            for (const auto& group : groups) {
                // Names may repeat, so the id must also be new. With previous_ids {3} and two
                // groups of the wanted name, ids 3 and 9, the target becomes 9.
                if (group.name == wanted &&
                    std::find(previous_ids.begin(), previous_ids.end(), group.id) == previous_ids.end()) {
                    target = group.id;
                    break;
                }
            }
        }
        self->apply_group_list(std::move(groups), std::string());
        if (!self || !self->group_selector_)
            return;
        {
            // The index change stays silent, so the load is started once, by the explicit
            // select_group call after this block. A target that is gone from the list falls back
            // to index 0, the entry for all groups.
            const QSignalBlocker blocker(selector);
            const int index = selector->findData(QString::fromStdString(target), Qt::UserRole);
            selector->setCurrentIndex(index < 0 ? 0 : index);
        }
        // The id is read back from the selector instead of reusing target, because the fallback
        // above may have chosen the entry with the empty id.
        self->select_group(selector->currentData(Qt::UserRole).toString().toStdString());
    });
}

void DeviceWall::apply_group_list(std::vector<core::GroupSummary> groups, const std::string& error)
{
    if (!group_selector_)
        return;
    // On failure groups_ and the selector entries stay as they were; only the message changes.
    if (!error.empty()) {
        if (status_label_) {
            status_label_->setText(QString::fromStdString(error));
            status_label_->show();
        }
        show_list_notice(error);
        return;
    }
    groups_ = std::move(groups);
    const QSignalBlocker blocker(group_selector_.data());
    group_selector_->clear();
    // The empty id of this entry is what load_group_devices takes as "no group filter". It also
    // shifts the rest by one: groups_[0] sits at selector index 1.
    group_selector_->addItem(QStringLiteral("全部分组"), QString());
    for (const auto& group : groups_)
        group_selector_->addItem(QString::fromStdString(group.name), QString::fromStdString(group.id));
}

void DeviceWall::select_group(const std::string& group_id)
{
    // Passing no preloaded list makes the load fetch both inventory and groups itself.
    load_group_devices(group_id, nullptr, std::string());
}

void DeviceWall::reload_devices()
{
    if (!api_ || !reload_handler_)
        return;
    // With two quick calls numbered 5 and 6, the reply to 5 finds 6 in load_generation_ and is
    // dropped, whichever order they arrive in.
    const std::uint64_t generation = ++load_generation_;
    QPointer<DeviceWall> self(this);
    api_->fetch_inventory(
        session_,
        [self, generation](std::vector<core::DeviceSummary> devices, std::vector<core::GroupSummary>,
                           std::string error) {
            if (!self || self->load_generation_ != generation)
                return;
            // Raising the number once more retires this request, so a second delivery of the same
            // reply would be ignored.
            ++self->load_generation_;
            // The new-user state is read again even when the inventory failed, since the error is
            // only passed on to the handler below.
            self->load_new_user_state();
            if (self && self->reload_handler_)
                self->reload_handler_(devices, error);
        },
        true);
}

void DeviceWall::apply_reloaded_devices(const std::vector<core::DeviceSummary>& devices, const std::string& error)
{
    // The group is taken at this moment, not when the reload began, so the list is filtered by
    // what the selector shows now. Without a selector the whole list is applied.
    const std::string group =
        group_selector_ ? group_selector_->currentData(Qt::UserRole).toString().toStdString() : std::string();
    load_group_devices(group, &devices, error);
}

void DeviceWall::load_new_user_state()
{
    if (!api_)
        return;
    // Only the reply to the latest request may set the flags.
    const std::uint64_t generation = ++gift_generation_;
    QPointer<DeviceWall> self(this);
    api_->fetch_new_user_state(session_, [self, generation](bool is_new_user, std::string error) {
        if (!self || self->gift_generation_ != generation)
            return;
        // A failed read leaves gift_known_ and gift_eligible_ at their last values. The text is
        // set without changing whether the label is visible.
        if (!error.empty()) {
            if (self->status_label_)
                self->status_label_->setText(
                    QStringLiteral("新人福利信息读取失败：%1").arg(QString::fromStdString(error)));
            return;
        }
        self->gift_known_ = true;
        self->gift_eligible_ = is_new_user;
        self->relayout_grid();
    });
}

void DeviceWall::log_gift_step(const char* step, bool ok, bool last)
{
    // Steps are logged only while the stopwatch runs. The last step invalidates it, so later list
    // loads log nothing until it is started again.
    if (!gift_stopwatch_.isValid())
        return;
    qInfo().noquote() << "[gift]" << step << "elapsed_ms=" << gift_stopwatch_.elapsed()
                      << "ok=" << (ok ? "true" : "false");
    if (last)
        gift_stopwatch_.invalidate();
}

void DeviceWall::load_group_devices(const std::string& group_id, const std::vector<core::DeviceSummary>* preloaded,
                                    const std::string& error)
{
    // The counter rises before any early return, so even a call that goes no further makes earlier
    // pending replies stale.
    const std::uint64_t load = ++list_load_counter_;
    if (!status_label_ || !grid_ref_)
        return;
    qInfo().noquote() << "[wall] loading device list group=" << QString::fromStdString(group_id);
    // A kept notice must survive the loading text; it stays on the label until show_list_notice
    // uses it up.
    if (list_notice_.isEmpty()) {
        status_label_->setText(QStringLiteral("正在加载真实设备列表..."));
        status_label_->hide();
    }

    QPointer<DeviceWall> self(this);
    if (!preloaded) {
        if (!api_)
            return;
        api_->fetch_inventory(session_, [self, load, group_id](std::vector<core::DeviceSummary> devices,
                                                               std::vector<core::GroupSummary> groups,
                                                               std::string reply_error) {
            if (self)
                self->apply_inventory(load, group_id, std::move(devices), groups, reply_error);
        });
        return;
    }
    // Without a group no membership is needed, and with an error the group is not looked at, so
    // both cases finish within this call. Only a preloaded list that must be filtered waits for
    // the groups.
    if (group_id.empty() || !error.empty()) {
        apply_inventory(load, group_id, *preloaded, {}, error);
        return;
    }
    if (!api_)
        return;
    // The list is copied into the callback because the pointer belongs to the caller and the reply
    // may come after it is gone. The lambda is mutable so that the copy can be moved on.
    api_->fetch_groups(session_, [self, load, group_id, devices = *preloaded](std::vector<core::GroupSummary> groups,
                                                                              std::string reply_error) mutable {
        if (self)
            self->apply_inventory(load, group_id, std::move(devices), groups, reply_error);
    });
}

void DeviceWall::apply_inventory(std::uint64_t load, const std::string& group_id,
                                 std::vector<core::DeviceSummary> devices,
                                 const std::vector<core::GroupSummary>& groups, const std::string& error)
{
    // This check comes before any member is written, so a late reply cannot overwrite the state of
    // a newer load.
    if (list_load_counter_ != load)
        return;
    log_gift_step("inventory", error.empty(), false);
    if (!error.empty()) {
        apply_device_list(load, group_id, {}, error);
        return;
    }
    // A device the reply lists twice keeps its first entry: two entries of
    // one identity would share one card and leave another slot empty.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The reference stays valid while duplicates are erased, because only elements behind it
        // move. For A, B, A the first pass drops the last A and the loop goes on with two entries.
        const core::DeviceSummary& kept = devices[i];
        const auto first_duplicate = std::remove_if(devices.begin() + std::ptrdiff_t(i) + 1, devices.end(),
                                                    [&](const core::DeviceSummary& d) { return same_device(kept, d); });
        // After remove_if the tail holds leftover values, so the loop uses it only to count and
        // logs the id of the entry that was kept.
        for (auto it = first_duplicate; it != devices.end(); ++it)
            qWarning().noquote() << "[wall] duplicate device in list ignored rent=" << QString::fromStdString(kept.rent_id);
        devices.erase(first_duplicate, devices.end());
    }
    // Set before the group filter: it describes the whole inventory, so a group without devices
    // does not make the list count as empty.
    list_empty_ = devices.empty();
    own_devices_.clear();
    shared_device_keys_.clear();
    for (const auto& device : devices) {
        // The received shares in force, as the share markers compare them.
        if (device.is_shared && device.share_active)
            shared_device_keys_.insert(device.share_id + "|" + device.phone_identify);
        else if (!device.is_shared)
            own_devices_.push_back(device);
    }
    // The group is looked up in the groups of this reply, not in groups_. One that has disappeared
    // ends as an error, though own_devices_ and the share keys already hold the new inventory.
    if (!group_id.empty()) {
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&](const core::GroupSummary& g) { return g.id == group_id; });
        if (group == groups.end()) {
            apply_device_list(load, group_id, {}, "分组已不存在，请刷新列表");
            return;
        }
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [&](const core::DeviceSummary& d) { return !device_in_group(d, *group); }),
                      devices.end());
    }
    apply_device_list(load, group_id, std::move(devices), std::string());
    QPointer<DeviceWall> self(this);
    // Applying the list may have let a newer load begin; the markers are then left to that one.
    if (self && list_load_counter_ == load)
        load_share_markers(true, false);
}

void DeviceWall::apply_device_list(std::uint64_t load, const std::string& group_id,
                                   std::vector<core::DeviceSummary> devices, const std::string& error)
{
    if (!status_label_ || !grid_ref_ || list_load_counter_ != load)
        return;
    // A dropped card whose new place is being saved keeps that place on
    // screen; which devices it swaps is found again in the new list.
    std::string dropped_source;
    std::string dropped_target;
    const int count = int(devices_.size());
    if (order_save_in_flight_ && !order_drag_active() && drag_source_index_ >= 0 && drag_source_index_ < count &&
        drag_target_index_ >= 0 && drag_target_index_ < count) {
        // The drop is remembered by rent_id because positions can shift. With A dropped on C in A,
        // B, C, the indexes are 0 and 2; in a new list D, A, B, C they become 1 and 3.
        dropped_source = devices_[std::size_t(drag_source_index_)].rent_id;
        dropped_target = devices_[std::size_t(drag_target_index_)].rent_id;
    }
    // The drag indexes point into the old devices_, so they are dropped before that list is
    // replaced.
    if (order_drag_active() || drag_source_index_ >= 0)
        finish_order_drag(false);
    if (!error.empty()) {
        // Reset means "not known", which differs from an empty inventory. The cards and devices_
        // stay as they were after a failed load.
        list_empty_.reset();
        relayout_grid();
        status_label_->setText(QString::fromStdString(error));
        status_label_->show();
        show_list_notice(error);
        log_gift_step("list", false, true);
        return;
    }
    // Only the unfiltered list is handed over; a group's subset would leave out devices the user
    // still has.
    if (group_id.empty() && api_)
        api_->retain_devices(session_, devices);

    // Order matters as well as content: A, B against B, A fails at index 0 and rebuilds. An empty
    // devices_ rebuilds too, even if the new list is empty.
    bool rebuild = devices_.empty() || devices_.size() != devices.size();
    for (std::size_t i = 0; !rebuild && i < devices.size(); ++i)
        rebuild = !same_device(devices_[i], devices[i]);

    if (rebuild) {
        rebuild_device_list(std::move(devices));
    } else {
        bool online_changed = false;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // The old online value must be compared before devices_ is replaced below. Here index
            // i names the same device in both lists, as the loop above has established.
            online_changed = online_changed || devices_[i].online != devices[i].online;
            update_device_row(i, devices[i]);
        }
        devices_ = std::move(devices);
        if (online_changed)
            restart_group_session();
        apply_list_filter();
        qInfo().noquote() << "[wall] device metadata updated without rebuilding previews count=" << devices_.size();
        if (status_label_)
            status_label_->setText(QStringLiteral("已加载 %1 台设备").arg(devices_.size()));
    }
    // Runs after both branches because the ids are searched in the new devices_.
    if (!dropped_source.empty())
        restore_dropped_order(dropped_source, dropped_target);
    show_list_notice(std::string());
    log_gift_step("list", true, true);
    retry_failed_tiles();
}

void DeviceWall::restore_dropped_order(const std::string& source_id, const std::string& target_id)
{
    const auto index_of = [this](const std::string& id) {
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const core::DeviceSummary& d) { return d.rent_id == id; });
        return found == devices_.end() ? -1 : int(found - devices_.begin());
    };
    const int source = index_of(source_id);
    const int target = index_of(target_id);
    // A device that left the list takes the dropped place with it.
    drag_source_index_ = source < 0 || target < 0 ? -1 : source;
    drag_target_index_ = source < 0 || target < 0 ? -1 : target;
    relayout_grid();
}

void DeviceWall::keep_list_notice(const QString& text)
{
    // The text outlives the next load's own messages and is shown once more when that load ends,
    // by show_list_notice.
    list_notice_ = text;
    if (status_label_) {
        status_label_->setText(text);
        status_label_->show();
    }
}

void DeviceWall::show_list_notice(const std::string& error)
{
    // Without a kept notice nothing is touched, so the text the caller has just set stands.
    if (list_notice_.isEmpty() || !status_label_)
        return;
    QString text = list_notice_;
    if (!error.empty())
        text += QLatin1Char('\n') + QString::fromStdString(error);
    // Cleared after copying, so the notice appears with one list result and not with the next.
    list_notice_.clear();
    status_label_->setText(text);
    status_label_->show();
}

void DeviceWall::rebuild_device_list(std::vector<core::DeviceSummary> devices)
{
    qInfo().noquote() << "[wall] rebuilding device list previous=" << devices_.size() << "next=" << devices.size()
                      << "error= false";
    // Kept to tell later whether devices that left took ticks with them; only then is the
    // selection applied again.
    const std::vector<std::string> ticked_before = ticked_ids_;
    std::vector<core::DeviceSummary> old_devices = std::move(devices_);
    auto old_boxes = std::move(tick_boxes_);
    auto old_cells = std::move(cells_);
    auto old_outlines = std::move(outlines_);
    auto old_hosts = std::move(preview_hosts_);
    auto old_tiles = std::move(tiles_);
    auto old_slots = std::move(tile_slots_);
    auto old_builders = std::move(tile_builders_);
    // A moved-from vector has no guaranteed content, so each one is cleared before it is filled
    // again.
    devices_.clear();
    tick_boxes_.clear();
    cells_.clear();
    outlines_.clear();
    preview_hosts_.clear();
    tiles_.clear();
    tile_slots_.clear();
    tile_builders_.clear();

    auto empty_layout = [](QLayout* layout) {
        if (!layout)
            return;
        // Deletes the layout items only. The widgets live on and are placed again below, or
        // deleted with their device.
        while (QLayoutItem* item = layout->takeAt(0))
            delete item;
    };
    empty_layout(grid_layout_);
    empty_layout(sidebar_list_ ? sidebar_list_->layout() : nullptr);

    auto find_same = [](const std::vector<core::DeviceSummary>& list, const core::DeviceSummary& device) {
        for (std::size_t j = 0; j < list.size(); ++j)
            if (same_device(list[j], device))
                return int(j);
        return -1;
    };

    for (std::size_t i = 0; i < old_devices.size(); ++i) {
        const core::DeviceSummary& old = old_devices[i];
        if (find_same(devices, old) >= 0)
            continue;
        const std::string key = device_phone_key(old);
        // A phone without an entry goes from 0 to 1, so route_generation gives a different answer
        // from the one before the device left.
        ++route_generations_[key];
        route_states_.erase(key);
        if (api_)
            api_->cancel_stream_requests(old.rent_id);
        // A device that led group control ends it by leaving.
        if (!group_leader_id_.empty() && group_leader_id_ == old.rent_id) {
            group_leader_id_.clear();
            if (group_control_)
                group_control_->stop();
        }
        // The toggle serves as a removal here; without the membership check it would tick a device
        // that is going away.
        if (std::find(ticked_ids_.begin(), ticked_ids_.end(), old.rent_id) != ticked_ids_.end())
            toggle_checked_id(ticked_ids_, old.rent_id);
        delete old_outlines[i].data();
        delete old_cells[i].data();
        // The box is a child of its sidebar row, so deleting the row takes the box with it.
        if (old_boxes[i])
            delete old_boxes[i]->parentWidget();
    }
    retain_listed_ids(ticked_ids_, devices);
    // Copied, not moved, because the loop that places the widgets still reads devices.
    devices_ = devices;
    if (ticked_ids_ != ticked_before)
        apply_selection();
    else
        update_summary();
    restart_group_session();
    sync_select_all();
    if (status_label_)
        status_label_->setText(QStringLiteral("已加载 %1 台设备").arg(devices_.size()));

    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Each old index is used at most once, since apply_inventory left no duplicates. That
        // matters because slots and builders are moved out of the old vectors.
        const int j = find_same(old_devices, devices[i]);
        if (j < 0) {
            build_device_widgets(devices[i], int(i) + 1);
            continue;
        }
        cells_.push_back(old_cells[j]);
        outlines_.push_back(old_outlines[j]);
        tick_boxes_.push_back(old_boxes[j]);
        tiles_.push_back(old_tiles[j]);
        tile_slots_.push_back(std::move(old_slots[j]));
        tile_builders_.push_back(std::move(old_builders[j]));
        preview_hosts_.push_back(old_hosts[j]);
        if (old_boxes[j] && sidebar_list_) {
            QWidget* row = old_boxes[j]->parentWidget();
            // The sidebar layout was emptied above, so adding rows in list order gives the new
            // order. The number label is rewritten too: a row moving from fifth to second place
            // now shows 2.
            sidebar_list_->layout()->addWidget(row);
            if (auto* index = row->findChild<QLabel*>(QStringLiteral("deviceListIndex")))
                index->setText(QString::number(i + 1));
        }
        // Must follow the push_backs, because the update reaches the widgets through index i.
        update_device_row(i, devices[i]);
    }

    search_text_ = search_input_ ? search_input_->text().trimmed().toLower() : QString();
    apply_list_filter();
}

void DeviceWall::build_device_widgets(const core::DeviceSummary& device, int position)
{
    DeviceWidgets built =
        make_device_widgets(device, position, this, sidebar_list_, grid_, density_, gpu_devices_ != nullptr);
    const std::string id = device.rent_id;
    QPointer<DeviceWall> self(this);
    QObject::connect(built.tick_box, &QCheckBox::toggled, this, [self, id](bool checked) {
        if (self)
            self->set_device_ticked(id, checked);
    });
    // The row's menu passes on nothing but the rent id; open_device_menu finds the current data
    // itself, so this closure does not go stale.
    QObject::connect(built.row, &QWidget::customContextMenuRequested, this,
                     [self, id, row = QPointer<QFrame>(built.row)](const QPoint& pos) {
                         if (!self || !row)
                             return;
                         core::DeviceSummary device;
                         device.rent_id = id;
                         self->open_device_menu(row, device, pos);
                     });
    const bool ticked = std::find(ticked_ids_.begin(), ticked_ids_.end(), id) != ticked_ids_.end();
    // The toggled handler is already connected, so ticking here calls set_device_ticked. It finds
    // the id in ticked_ids_ and returns, so no selection pass starts.
    built.tick_box->setChecked(ticked);
    built.row->setProperty("selected", ticked);
    built.card->setProperty("selected", ticked);
    built.outline->setProperty("selected", ticked);

    // Slot, open callback and tile builder share this one pointer. When place_tile stores a tile
    // in it, the callback made earlier sees that tile.
    auto cell = std::make_shared<QPointer<DevicePreview>>();
    TileSlot slot;
    slot.device_id = id;
    slot.device = device;
    slot.host = built.host;
    slot.tile = cell;
    slot.open = [self, id, cell] {
        if (!self)
            return;
        // The slot is searched by id at the time of the call, because a rebuild can move it to
        // another index and its device data can change.
        for (const auto& s : self->tile_slots_)
            if (s.device_id == id)
                self->open_device(s.device, *cell);
    };
    tick_boxes_.push_back(built.tick_box);
    cells_.push_back(built.card);
    outlines_.push_back(built.outline);
    preview_hosts_.push_back(built.host);
    // The null entry keeps tiles_ level with the other vectors until place_tile fills it.
    tiles_.push_back(nullptr);
    tile_slots_.push_back(std::move(slot));
    tile_builders_.push_back(make_tile_builder(cell));
    if (sidebar_list_)
        sidebar_list_->layout()->addWidget(built.row);
    update_device_row(tile_slots_.size() - 1, device);
}

void DeviceWall::set_device_ticked(const std::string& id, bool checked)
{
    const bool ticked = std::find(ticked_ids_.begin(), ticked_ids_.end(), id) != ticked_ids_.end();
    // toggle_checked_id flips the state, so a call that agrees with it already must stop here or
    // it would undo the tick.
    if (checked == ticked)
        return;
    toggle_checked_id(ticked_ids_, id);
    apply_selection();
}

void DeviceWall::place_tile(std::size_t index, DevicePreview* tile)
{
    if (index >= tile_slots_.size() || !tile)
        return;
    TileSlot& slot = tile_slots_[index];
    if (slot.tile)
        *slot.tile = tile;
    tile->setProperty("deviceId", QString::fromStdString(slot.device_id));
    tile->installEventFilter(this);
    if (index < tiles_.size())
        tiles_[index] = tile;
    if (slot.host && slot.host->layout())
        slot.host->layout()->addWidget(tile);
}

void DeviceWall::update_device_row(std::size_t index, const core::DeviceSummary& device)
{
    if (index >= tile_slots_.size())
        return;
    TileSlot& slot = tile_slots_[index];
    // Coming back online discards the stored route state. The slot still holds the previous device
    // data here, so this test must stay above the assignment.
    if (device.online && !slot.device.online)
        route_states_.erase(device_phone_key(device));
    slot.device = device;
    const QString search = search_text_for(device);
    QWidget* row = index < tick_boxes_.size() && tick_boxes_[index] ? tick_boxes_[index]->parentWidget() : nullptr;
    if (row)
        row->setProperty("deviceSearchText", search);
    if (index < cells_.size() && cells_[index])
        cells_[index]->setProperty("deviceSearchText", search);
    if (index < tick_boxes_.size() && tick_boxes_[index])
        tick_boxes_[index]->setAccessibleName(QString::fromStdString(device.nick_name));
    if (row)
        apply_row_texts(row, device);
    // A slot may have no tile yet; its device data is already stored above.
    if (index < tiles_.size() && tiles_[index])
        update_tile_device(tiles_[index], device);
}

}  // namespace orvane::ui
