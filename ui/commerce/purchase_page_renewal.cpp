// The purchase page's renew mode: the devices to renew (loaded or handed
// over, filtered by expiry, ticked), their renewal plan by configuration and
// the per-device starting price of each duration.
#include "ui/commerce/purchase_page.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/device_table.h"
#include "ui/components/device_text.h"
#include "ui/components/list_select_all.h"

#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidgetItem>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// Keeps the list of renewable devices and the set of ticked ids, and turns them into priced
// renewal groups. A list arrives through a fetch or a direct hand-over, fills the table through
// the expiry filter, and table ticks feed the id set that the counters, package cards and plan
// read. The id set, not the table's check marks, is the source of truth, so a ticked device hidden
// by the filter stays selected. Pricing groups the ticked devices by plan and Android version and
// either prices every group or gives up as a whole.
constexpr qint64 kWeekSeconds = 7 * 86400;

// A device's renewal id: its phone_id as a positive decimal number, else 0.
std::int64_t renewal_id_of(const core::DeviceSummary& device)
{
    // Empty, non-numeric and out-of-range text leaves ok false, while "0" and "-5" parse but fail
    // the sign test. All of them become 0, which the callers treat as not renewable.
    bool ok = false;
    const qlonglong id = QString::fromStdString(device.phone_id).toLongLong(&ok, 10);
    return ok && id > 0 ? id : 0;
}

// Seconds from `now` to the device's expiry; an unreadable expiry counts as past.
qint64 seconds_left(const core::DeviceSummary& device, const QDateTime& now)
{
    // An expiry two hours ahead gives 7200 and one already past gives a negative number. The -1
    // for an unreadable date therefore also keeps that device out of the one-week filter, which
    // needs at least 1.
    const QDateTime ends = core::parse_service_time(device.expiry);
    return ends.isValid() ? now.secsTo(ends) : -1;
}

// Rounds halves away from zero to cents.
double to_cents(double amount)
{
    return std::round(amount * 100) / 100;
}

}  // namespace

// Empties the list and selection, shows the loading state and starts a fetch whose answer goes to
// set_renewable_devices.
void PurchasePage::reload_renewable_devices()
{
    // The callback carries this number and is dropped once the counter has moved on, so of two
    // overlapping reloads the older answer cannot overwrite the newer one.
    const int generation = ++device_generation_;
    renewable_devices_.clear();
    renewal_ids_.clear();
    renewal_names_.clear();
    renewal_vip_ = 0;
    renewal_android_.clear();
    devices_loading_ = true;
    device_error_.clear();
    renew_table_->setEnabled(false);
    rebuild_renewal_table();
    status_->hide();
    // The answer may arrive after the page is destroyed; the guarded pointer is then null and the
    // callback returns without touching it.
    QPointer<PurchasePage> self(this);
    api_->fetch_devices(
        session_,
        [self, generation](std::vector<core::DeviceSummary> devices, std::string error) {
            if (!self || generation != self->device_generation_)
                return;
            self->set_renewable_devices(std::move(devices), QString::fromStdString(error));
        },
        true);
}

void PurchasePage::set_renewable_devices(std::vector<core::DeviceSummary> devices, const QString& error)
{
    // Bumping the counter here too makes a list handed over directly cancel a fetch still under
    // way, whose captured number no longer matches.
    ++device_generation_;
    // A selection made while the list was loading (begin_renewal) survives
    // a list that came without error.
    if (!devices_loading_ || !error.isEmpty())
        renewal_ids_.clear();
    renewal_names_.clear();
    renewal_vip_ = 0;
    renewal_android_.clear();
    devices_loading_ = false;
    device_error_ = error;
    if (!error.isEmpty()) {
        show_status(error);
        renewable_devices_.clear();
        renew_table_->setEnabled(false);
    } else {
        renewable_devices_ = std::move(devices);
        status_->hide();
        renew_table_->setEnabled(true);
    }
    rebuild_renewal_table();
}

void PurchasePage::rebuild_renewal_table()
{
    const QDateTime now = clock_();
    {
        // Filling in check states makes the table emit itemChanged; blocked, those signals cannot
        // be taken for user ticks while rows are half built.
        const QSignalBlocker blocker(renew_table_);
        renew_table_->setRowCount(0);
        for (const core::DeviceSummary& device : renewable_devices_) {
            const qint64 left = seconds_left(device, now);
            // Filter 1 keeps devices with 1 to 604800 seconds left: one with three days (259200)
            // stays, while one already expired or with eight days (691200) is skipped.
            if (expiry_filter_ == 1 && (left < 1 || left > kWeekSeconds))
                continue;
            const int row = renew_table_->rowCount();
            renew_table_->insertRow(row);
            const std::int64_t id = renewal_id_of(device);
            auto* tick = new QTableWidgetItem(QString::number(row + 1));
            // The id is stored on the column 0 item, where the tick handlers read it back, so they
            // need no mapping from row to device, which the filter would shift.
            tick->setData(Qt::UserRole, qint64(id));
            if (id > 0) {
                tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                const bool ticked = std::find(renewal_ids_.begin(), renewal_ids_.end(), id) != renewal_ids_.end();
                tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
            } else {
                // Without a usable number the device cannot be renewed: no tick.
                tick->setFlags(Qt::ItemIsEnabled);
                tick->setToolTip(QStringLiteral("设备缺少有效云机编号，无法续费"));
            }
            renew_table_->setItem(row, 0, tick);
            const QString texts[5] = {
                QString::fromStdString(device.nick_name), QString::fromStdString(device.device_designation),
                QString::fromStdString(device.plan_name),
                components::device_configuration_text(device.android_version, device.hardware_text),
                renewal_remaining_text(left)};
            for (int column = 1; column <= 5; ++column) {
                auto* item = new QTableWidgetItem(texts[column - 1]);
                item->setFlags(Qt::ItemIsEnabled);
                if (id <= 0)
                    item->setToolTip(QStringLiteral("设备缺少有效云机编号，无法续费"));
                renew_table_->setItem(row, column, item);
            }
        }
    }
    renew_table_->relayout_rows();
    const bool empty = renew_table_->rowCount() == 0;
    renew_empty_->setVisible(empty);
    // The order matters: an empty list also occurs while loading and after an error, so those
    // cases are tested first. The last text is left for a list that has devices, none of which
    // passes the filter.
    if (devices_loading_)
        renew_empty_text_->setText(QStringLiteral("正在加载设备…"));
    else if (!device_error_.isEmpty())
        renew_empty_text_->setText(QStringLiteral("设备加载失败：") + device_error_);
    else if (renewable_devices_.empty())
        renew_empty_text_->setText(QStringLiteral("名下还没有设备"));
    else
        renew_empty_text_->setText(QStringLiteral("没有匹配的设备，请换个筛选条件"));
    if (mode_ == 1)
        renewal_selection_changed();
}

// Brings everything derived from the ticked ids up to date: counters, names, the leading
// configuration, the quantity and the package cards. It has to run after each change to the id
// set.
void PurchasePage::renewal_selection_changed()
{
    renew_count_->setText(QStringLiteral("已选 <b style='color:#111111'>%1</b> 台 · 共 <b>%2</b> 台")
                              .arg(QString::number(renewal_ids_.size()), QString::number(renewable_devices_.size())));
    renewal_names_.clear();
    const core::DeviceSummary* first = nullptr;
    std::size_t matches = 0;
    for (const core::DeviceSummary& device : renewable_devices_) {
        const std::int64_t id = renewal_id_of(device);
        if (id <= 0 || std::find(renewal_ids_.begin(), renewal_ids_.end(), id) == renewal_ids_.end())
            continue;
        renewal_names_.push_back(device.nick_name);
        // The first match in list order, not the first one ticked, supplies the plan and Android
        // version.
        if (!first)
            first = &device;
        ++matches;
    }
    // Ticked ids missing from the list make this false: with three ids ticked and two found, 2
    // differs from 3.
    all_selected_present_ = !devices_loading_ && matches > 0 && matches == renewal_ids_.size();
    if (first) {
        renewal_vip_ = first->plan_id;
        renewal_android_ = first->android_version;
    }
    // The quantity is held at 1 or more, so an empty selection still shows 1 here while the label
    // beside it says 0.
    quantity_->setValue(std::max<int>(1, int(renewal_ids_.size())));
    quantity_label_->setText(QStringLiteral("已选 %1 台 ·").arg(renewal_ids_.size()));
    rebuild_package_cards();
    place_mode_toggle();
}

void PurchasePage::select_all_renewals(bool checked)
{
    {
        // With signals blocked, the whole pass ends in a single refresh below instead of one per
        // row.
        const QSignalBlocker blocker(renew_table_);
        // Walks the table rows, not the device list, so devices hidden by the filter keep their
        // current selection.
        for (int row = 0; row < renew_table_->rowCount(); ++row) {
            QTableWidgetItem* item = renew_table_->item(row, 0);
            const std::int64_t id = item ? item->data(Qt::UserRole).toLongLong() : 0;
            if (id <= 0)
                continue;
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            const auto found = std::find(renewal_ids_.begin(), renewal_ids_.end(), id);
            if (checked && found == renewal_ids_.end())
                renewal_ids_.push_back(id);
            else if (!checked && found != renewal_ids_.end())
                renewal_ids_.erase(found);
        }
    }
    renew_table_->relayout_rows();
    renewal_selection_changed();
}

void PurchasePage::renewal_item_changed(QTableWidgetItem* item)
{
    if (!item || item->column() != 0 || item->tableWidget() != renew_table_)
        return;
    const std::int64_t id = item->data(Qt::UserRole).toLongLong();
    if (id <= 0)
        return;
    // An item can change without its tick changing, so the lookup keeps an id from being added
    // twice or removed when absent.
    const auto found = std::find(renewal_ids_.begin(), renewal_ids_.end(), id);
    if (item->checkState() == Qt::Checked && found == renewal_ids_.end())
        renewal_ids_.push_back(id);
    else if (item->checkState() != Qt::Checked && found != renewal_ids_.end())
        renewal_ids_.erase(found);
    renewal_selection_changed();
}

// Builds one group per plan and Android version among the ticked devices, then finds a package and
// price for each. On failure it returns an empty vector and, if error is given, sets its text; on
// success error is left untouched.
std::vector<core::PurchaseRenewalGroup> PurchasePage::plan_renewal(double days, QString* error) const
{
    std::vector<core::PurchaseRenewalGroup> groups;
    std::size_t matched = 0;
    for (const core::DeviceSummary& device : renewable_devices_) {
        const std::int64_t id = renewal_id_of(device);
        if (id <= 0 || std::find(renewal_ids_.begin(), renewal_ids_.end(), id) == renewal_ids_.end())
            continue;
        ++matched;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const core::PurchaseRenewalGroup& g) {
            return g.plan_id == device.plan_id && g.android_version == device.android_version;
        });
        if (group == groups.end()) {
            core::PurchaseRenewalGroup fresh;
            fresh.plan_id = device.plan_id;
            fresh.android_version = device.android_version;
            fresh.days = days;
            groups.push_back(fresh);
            // push_back may reallocate and invalidate the iterator, so it is taken anew before the
            // device id is added.
            group = groups.end() - 1;
        }
        group->device_ids.push_back(std::uint64_t(id));
    }
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::vector<core::PurchaseRenewalGroup>{};
    };
    // A partial match fails as well, so a plan never silently covers fewer devices than were
    // ticked.
    if (matched == 0 || matched != renewal_ids_.size())
        return fail(QStringLiteral("所选设备不在当前可续费列表，请刷新后重选"));
    for (core::PurchaseRenewalGroup& group : groups) {
        const auto system = std::find_if(candidates_.begin(), candidates_.end(), [&](const core::PurchaseSystem& s) {
            return s.plan_id == group.plan_id && s.android_version == group.android_version;
        });
        if (system == candidates_.end())
            return fail(QStringLiteral("未找到所选设备对应配置的真实续费套餐"));
        const auto package = std::find_if(system->packages.begin(), system->packages.end(),
                                          [&](const core::PurchasePackage& p) { return p.renewable && p.days == days; });
        if (package == system->packages.end())
            return fail(QStringLiteral("所选配置没有共同的 %1 天续费套餐").arg(days_text(days)));
        // The price tier follows the size of the group, not of the whole selection: five devices
        // split three and two are looked up as 3 and 2.
        const double unit = tier_unit_price(package->price_table, int(group.device_ids.size()));
        if (unit < 0)
            return fail(QStringLiteral("所选配置台数未匹配服务端续费价目"));
        group.package_id = system->id;
        group.actual_package_id = package->actual_package_id;
        // Rounding is applied to the group total, not the unit price: 3 devices at 3.333 make
        // 9.999, stored as 10.00.
        group.total_price = to_cents(double(group.device_ids.size()) * unit);
    }
    return groups;
}

// Finds the lowest per-device price for a duration, or -1 if there is none. Without a selection it
// scans all renewable packages at quantity 1; otherwise it uses the plan for the ticked devices.
double PurchasePage::card_price_for_days(double days) const
{
    double best = -1;
    if (renewal_ids_.empty()) {
        for (const core::PurchaseSystem& system : candidates_)
            for (const core::PurchasePackage& package : system.packages) {
                if (!package.renewable || package.days != days)
                    continue;
                const double unit = tier_unit_price(package.price_table, 1);
                if (unit >= 0 && (best < 0 || unit < best))
                    best = unit;
            }
        return best;
    }
    // A failed plan is an empty vector, so the loop is skipped and -1 is returned. With groups of
    // 3 for 30.00 and 2 for 16.00 the prices are 10 and 8, and 8 is the result.
    for (const core::PurchaseRenewalGroup& group : plan_renewal(days, nullptr)) {
        const double each = group.total_price / double(group.device_ids.size());
        if (best < 0 || each < best)
            best = each;
    }
    return best;
}

}  // namespace orvane::ui
