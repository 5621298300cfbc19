// The ticked devices: tick order, the views that follow every change, the
// footer's counters and the tick-all box.

#include "ui/wall/device_wall.h"

#include "ui/components/raw_text.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/phone_frame.h"

#include <QBoxLayout>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <set>

namespace orvane::ui {

namespace {

// 18 design px at the 1.32 scale, rounded down to 1/64 px.
constexpr double kCounterGap = 23.75;

// A linear search, because the ids are kept in tick order rather than sorted.
bool contains(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The first occurrence decides the place: a, b, a becomes a, b. The new ids come by value, so
// clearing the target cannot destroy the input even if the caller passed the same list. An id is
// moved out after its duplicate test, when its text is no longer needed.
void assign_unique_ids(std::vector<std::string>& ids, std::vector<std::string> new_ids)
{
    ids.clear();
    for (std::string& id : new_ids)
        if (!contains(ids, id))
            ids.push_back(std::move(id));
}

// An empty function switches the notification off.
void DeviceWall::set_selection_listener(std::function<void(std::vector<std::string>)> listener)
{
    selection_listener_ = std::move(listener);
}

// Brings the views in line with ticked_ids_. Code that changes the ticks calls this afterwards
// rather than touching boxes or cards itself. The set is a lookup copy for the loops; ticked_ids_
// keeps the order that the listener receives.
void DeviceWall::apply_selection()
{
    const std::set<std::string> ticked(ticked_ids_.begin(), ticked_ids_.end());
    update_summary();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        PhoneFrame* cell = cells_[i];
        if (!cell)
            continue;
        const bool selected = ticked.count(cell->property("deviceId").toString().toStdString()) > 0;
        cell->setProperty("selected", selected);
        cell->update();
        // Outlines are matched to cells by index, and the list may be shorter or hold cleared
        // pointers.
        if (i < outlines_.size() && outlines_[i]) {
            outlines_[i]->setProperty("selected", selected);
            outlines_[i]->update();
        }
    }
    for (const auto& box : tick_boxes_) {
        if (!box)
            continue;
        const bool selected = ticked.count(box->property("deviceId").toString().toStdString()) > 0;
        if (box->isChecked() != selected) {
            // Setting the box from code must not look like a click: its toggle signal would feed
            // back into the selection while it is being applied.
            const QSignalBlocker blocker(box.data());
            box->setChecked(selected);
        }
        QWidget* row = box->parentWidget();
        if (row && row->property("selected").toBool() != selected) {
            row->setProperty("selected", selected);
            row->update();
            for (QWidget* child : row->findChildren<QWidget*>())
                child->update();
        }
    }
    sync_select_all();
    if (selection_listener_) {
        // Called through a copy, so a listener that installs another one does not destroy the
        // function that is still running.
        auto listener = selection_listener_;
        listener(ticked_ids_);
    }
    // The group session depends on the ticked devices, so a running one is restarted with the new
    // set.
    if (!group_leader_id_.empty() && group_control_)
        restart_group_session();
}

// Total and online count the devices that match the search, while the selected number counts every
// tick, hidden ones included. With 10 devices, 5 ticked and 3 matching, it shows 5 selected and a
// total of 3.
void DeviceWall::update_summary()
{
    if (!selected_count_label_ || !total_count_label_ || !online_count_label_)
        return;
    int total = 0;
    int online = 0;
    for (const auto& device : devices_) {
        if (!matches_search(device))
            continue;
        ++total;
        online += device.online ? 1 : 0;
    }
    selected_count_label_->setText(QStringLiteral("选中 %1").arg(ticked_ids_.size()));
    total_count_label_->setText(QStringLiteral("总设备 %1").arg(total));
    online_count_label_->setText(QStringLiteral("在线 %1").arg(online));

    auto* layout = qobject_cast<QBoxLayout*>(total_count_label_->parentWidget()->layout());
    if (!layout)
        return;
    // takeAt() hands over the layout item, so it must be deleted here. Deleting it leaves the
    // label alive, since the label belongs to its parent widget, and it is added again below.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    // Each label starts at the rounded sum of the exact advances (and gaps)
    // before it, so rounding never adds up along the row.
    double sum = 0;
    long previous_end = 0;
    bool first = true;
    // Example with advances 50.4 and 30.3: the first label starts at 0 and is 51 wide. The sum is
    // then 74.15, so the second starts at 74 after a spacing of 23 and ends at 105. The next sum
    // is 128.2, which puts the third at 128.
    for (HomeLineLabel* label : {total_count_label_, online_count_label_, selected_count_label_}) {
        const double advance = components::text_advance(label->raw_font(), label->text());
        const long start = std::lround(sum);
        if (!first)
            layout->addSpacing(int(start - previous_end));
        // Rounded up so the last glyph is not cut; the spacing before the next label absorbs the
        // extra fraction.
        const int width = int(std::ceil(advance));
        label->setFixedWidth(width);
        layout->addWidget(label);
        previous_end = start + width;
        sum += advance + kCounterGap;
        first = false;
    }
    layout->addStretch(1);
}

// The box is ticked when the search matches at least one device and each match is ticked. With no
// match it is cleared, although "all" is still true then.
void DeviceWall::sync_select_all()
{
    if (!select_all_box_)
        return;
    bool any = false;
    bool all = true;
    for (const auto& device : devices_) {
        if (!matches_search(device))
            continue;
        any = true;
        all = all && contains(ticked_ids_, device.rent_id);
    }
    // Without the blocker, updating the box could be taken for the user ticking or clearing the
    // whole list.
    const QSignalBlocker blocker(select_all_box_.data());
    select_all_box_->setChecked(any && all);
}

// Affects the devices that match the search; ticks on hidden devices stay. Since toggling flips
// the state, it is done just where the state differs from the wanted one. Newly ticked ids are
// appended in list order, and the views are updated once at the end.
void DeviceWall::tick_all_matching(bool checked)
{
    for (const auto& device : devices_) {
        if (matches_search(device) && contains(ticked_ids_, device.rent_id) != checked)
            toggle_checked_id(ticked_ids_, device.rent_id);
    }
    apply_selection();
}

// Returns early on an empty selection so that listeners and a group session are not disturbed for
// nothing.
void DeviceWall::clear_ticked()
{
    if (ticked_ids_.empty())
        return;
    ticked_ids_.clear();
    apply_selection();
}

void DeviceWall::deselect_device(const std::string& id)
{
    // Only ever unticks: a late callback of a tile that is no longer ticked
    // must not tick it again.
    if (!contains(ticked_ids_, id))
        return;
    toggle_checked_id(ticked_ids_, id);
    apply_selection();
}

}  // namespace orvane::ui
