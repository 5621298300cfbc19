// The sharing page's rows and what their buttons and menu entries do.
#include "core/service_time.h"
#include "ui/shares/shares_page.h"

#include "transport/api/real_api_client.h"
#include "ui/components/device_text.h"
#include "ui/components/input.h"
#include "ui/components/share_table.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/control_state.h"
#include "ui/shares/share_forms.h"
#include "ui/shares/share_text.h"
#include "ui/shares/temporary_control.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>

#include <cstdio>

namespace orvane::ui {

namespace {

using components::ShareRow;
using components::ShareRowAction;

// Column positions of the cells (the table's number column not counted).
constexpr int kOwnerPhone = 5;
// The owner indices point into the eight cells set by owner_device_row(), whose last three are
// placeholders that build_owner_rows() overwrites for a live share. Reordering those cells means
// changing these constants too.
constexpr int kOwnerDuration = 6;
constexpr int kOwnerRemaining = 7;
// Index into the cells of build_received_rows(), where the phone is the fifth entry. row_passes()
// uses it to search the right column.
constexpr int kReceivedPhone = 4;

QString or_dash(const std::string& text)
{
    return text.empty() ? QStringLiteral("—") : QString::fromStdString(text);
}

QString or_dash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; }

// Picks the menu from the control status: 1 can be withdrawn, 2 can be entered or ended, and 3
// offers a new request only once the wait is over. Other values fall through to the plain request
// entry. build_owner_rows() calls it for live shares only.
QVector<ShareRowAction> owner_menu(const core::DeviceShareSummary& share)
{
    switch (share.control_status) {
    case 1: return {{QStringLiteral("cancel"), QStringLiteral("撤回申请"), false}};
    case 2:
        return {{QStringLiteral("open"), QStringLiteral("进入设备"), false},
                {QStringLiteral("return"), QStringLiteral("结束临时控制"), false}};
    case 3: {
        // A rejected request may be made again 600 s after it was made.
        const QDateTime requested = core::parse_service_time(share.control_requested_at);
        // A request made at 12:00:00 and rejected gives an empty menu up to 12:09:59 and the
        // request entry again from 12:10:00. An unreadable time also gives an empty menu, since
        // the end of the wait can't be worked out.
        if (!requested.isValid() || share_now() < requested.addSecs(600))
            return {};
        break;
    }
    default: break;
    }
    return {{QStringLiteral("request"), QStringLiteral("申请临时控制"), false}};
}

void write_timing(const char* stage, const char* path, int rows, qint64 elapsed)
{
    std::fprintf(stderr, "share_refresh stage=%s path=%s rows=%d elapsed_ms=%lld\n", stage, path, rows,
                 static_cast<long long>(elapsed));
    std::fflush(stderr);
}

}  // namespace

ShareRow SharesPage::make_owner_row(const core::DeviceSummary& device) const { return owner_device_row(device); }

// The row id is the rent id, the key by which the owner view's picks, share lookups and row
// actions find the device again. The cells describe a device without a share; the caller fills in
// the share's part.
ShareRow owner_device_row(const core::DeviceSummary& device)
{
    ShareRow row;
    row.id = QString::fromStdString(device.rent_id);
    row.status = QStringLiteral("none");
    row.cells = QStringList{or_dash(device.nick_name),
                            or_dash(device.device_designation),
                            or_dash(device.plan_name),
                            or_dash(components::device_configuration_text(device.android_version, device.hardware_text)),
                            device_remaining_text(core::parse_service_time(device.expiry)),
                            QStringLiteral("未授权"),
                            QStringLiteral("—"),
                            QStringLiteral("—")};
    return row;
}

// Gives one row per device, with or without a share, in the order of devices_. The share list only
// decorates the rows.
std::vector<ShareRow> SharesPage::build_owner_rows() const
{
    std::vector<ShareRow> rows;
    // After a failed load no rows are built. Going on would show devices that have no entry in the
    // share list as not granted, with a grant button.
    if (!owner_list_.error.isEmpty())
        return rows;
    for (const core::DeviceSummary& device : devices_) {
        ShareRow row = make_owner_row(device);
        row.picked = picked_.contains(row.id);
        const core::DeviceShareSummary* share = nullptr;
        // The first listed share with this rent id stands for the device, as in find_share() and
        // live_share(). An ended share listed after a live one therefore doesn't change the row.
        for (const core::DeviceShareSummary& candidate : owner_list_.shares) {
            if (QString::fromStdString(candidate.rent_id) == row.id) {
                share = &candidate;
                break;
            }
        }
        if (share && share_is_live(*share)) {
            row.status = QStringLiteral("live");
            row.cells[kOwnerDuration] = grant_duration_text(*share);
            row.cells[kOwnerPhone] = or_dash(share->counterparty_phone);
            row.cells[kOwnerRemaining] = grant_remaining_text(share->remaining_seconds);
            row.actions = {{QStringLiteral("extend"), QStringLiteral("延长"), false},
                           {QStringLiteral("revoke"), QStringLiteral("回收"), true}};
            row.menu_actions = owner_menu(*share);
            // The false asks for the owner's wording. refresh_control_states() later replaces the
            // notes with texts that also carry the revoke wait.
            row.note = control_state_text(*share, false);
        } else {
            // A device whose share is over reads "ended", one that has no share keeps "none", so
            // the status filter can tell them apart. Both keep the placeholder cells and can be
            // granted.
            if (share)
                row.status = QStringLiteral("ended");
            row.actions = {{QStringLiteral("grant"), QStringLiteral("授权"), false}};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// One row per share here, keyed by the share's own id and not the rent id. live_share() makes the
// same choice of key for this view, so the two must change together.
std::vector<ShareRow> SharesPage::build_received_rows() const
{
    std::vector<ShareRow> rows;
    if (!received_list_.error.isEmpty())
        return rows;
    for (const core::DeviceShareSummary& share : received_list_.shares) {
        ShareRow row;
        row.id = QString::fromStdString(share.id);
        row.picked = picked_.contains(row.id);
        const bool live = share_is_live(share);
        row.status = live ? QStringLiteral("live") : QStringLiteral("ended");
        const QDateTime rent_over = core::parse_service_time(share.rent_over_time);
        row.cells = QStringList{or_dash(share.device_name),
                                or_dash(share.device_designation),
                                or_dash(share.vip_name),
                                or_dash(components::device_configuration_text(share.android_version,
                                                                              share.hardware_text)),
                                or_dash(share.counterparty_phone),
                                rent_over.isValid() ? device_remaining_text(rent_over)
                                                    : QStringLiteral("接口未返回设备租期")};
        row.note = control_state_text(share, true);
        // An ended share keeps its row but gets neither buttons nor menu entries.
        if (live) {
            const ShareRowAction open{QStringLiteral("open"), QStringLiteral("打开设备"), false};
            if (share.control_status == 1) {
                row.actions = {{QStringLiteral("approve"), QStringLiteral("同意控制"), true},
                               {QStringLiteral("reject"), QStringLiteral("拒绝控制"), true}};
            } else if (share.control_status == 2) {
                row.actions = {{QStringLiteral("closeOwner"), QStringLiteral("结束控制"), true}};
            }
            // The menu is the open entry followed by a copy of the buttons: status 1 gives open,
            // approve and reject, status 2 gives open and closeOwner, and other values give open
            // alone. The buttons must be set before this point.
            row.menu_actions = {open};
            row.menu_actions += row.actions;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A row must match the status filter exactly, then contain the search text in its id, its first
// two cells or its phone. An empty filter or search lets everything through.
bool SharesPage::row_passes(const ShareRow& row, const QString& search) const
{
    if (!status_filter_.isEmpty() && status_filter_ != row.status)
        return false;
    if (search.isEmpty())
        return true;
    const int phone = owner_view_ ? kOwnerPhone : kReceivedPhone;
    // value() yields an empty string for an index past the end, so a row with fewer cells simply
    // doesn't match there.
    for (const QString& text : {row.id, row.cells.value(0), row.cells.value(1), row.cells.value(phone)}) {
        if (text.contains(search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Builds the current view's rows, filters them and hands them to the table, then brings the texts
// around it up to date. With timing set it also reports how long building and handing over took.
void SharesPage::rebuild_rows(bool timing)
{
    QElapsedTimer clock;
    if (timing)
        clock.start();
    const QString search = search_->text().trimmed();
    const std::vector<ShareRow> built = owner_view_ ? build_owner_rows() : build_received_rows();
    QVector<ShareRow> rows;
    for (const ShareRow& row : built) {
        if (row_passes(row, search))
            rows.append(row);
    }
    const char* path = owner_view_ ? "load_my_device_shares" : "load_received_device_shares";
    // restart() returns the time so far and starts again from zero, so each stage is measured
    // alone. The clock is started only when timing is set, hence the same test here.
    if (timing)
        write_timing("row-build", path, rows.size(), clock.restart());
    table_->set_view_mode(owner_view_ ? 0 : 1);
    table_->set_rows(rows);
    if (timing)
        write_timing("set_rows", path, rows.size(), clock.restart());
    empty_text_->setText(empty_text());
    update_summary();
    // Comes last so that the notes, the revoke blocks and an open request panel are refreshed
    // against the rows just set, without waiting for the next once-a-second refresh.
    refresh_control_states();
}

// Looks up by rent id in either view and returns the share whether live or not, so callers test
// share_is_live() themselves. The result is a copy and doesn't depend on the list staying as it
// is.
std::optional<core::DeviceShareSummary> SharesPage::find_share(const QString& rent_id) const
{
    for (const core::DeviceShareSummary& share : current_list().shares) {
        if (QString::fromStdString(share.rent_id) == rent_id)
            return share;
    }
    return std::nullopt;
}

// Takes a row id, which is a rent id in the owner view and a share id otherwise. Only the first
// match counts: if it has ended the result is null. The pointer leads into the current list and
// must not be kept across a reload.
const core::DeviceShareSummary* SharesPage::live_share(const QString& id) const
{
    for (const core::DeviceShareSummary& share : current_list().shares) {
        const std::string& key = owner_view_ ? share.rent_id : share.id;
        if (QString::fromStdString(key) == id)
            return share_is_live(share) ? &share : nullptr;
    }
    return nullptr;
}

void SharesPage::handle_row_action(const QString& id, const QString& key)
{
    // Granting is handled before the live share lookup below, because a device to be granted
    // normally has no live share and would be turned away there.
    if (owner_view_ && key == QLatin1String("grant")) {
        for (const core::DeviceSummary& device : devices_) {
            if (QString::fromStdString(device.rent_id) == id) {
                grant_devices({device});
                return;
            }
        }
        return;
    }
    const core::DeviceShareSummary* found = live_share(id);
    if (!found)
        return;
    // Copied because live_share() points into the list; the overlays and requests below then work
    // on a share that a reload can't pull away.
    const core::DeviceShareSummary share = *found;
    QPointer<SharesPage> self(this);
    // The reply can arrive after the page is gone, so the callback holds a guarded pointer and
    // does nothing once it is null.
    const auto completion = [self](bool ok, std::string message) {
        if (self)
            self->finish_operation(ok, QString::fromStdString(message));
    };
    if (key == QLatin1String("open")) {
        if (open_device_)
            open_device_(share);
        else
            show_toast(QStringLiteral("设备打开入口未连接"));
    } else if (key == QLatin1String("extend")) {
        open_extend_overlay(share);
    } else if (key == QLatin1String("revoke")) {
        if (!revoke_blocked({share}))
            open_revoke_overlay(share);
    } else if (!api_) {
        // The keys tested below this point all go to the service, so without a client they are
        // dropped. Opening, extending and revoking have already been dealt with above.
        return;
    } else if (key == QLatin1String("cancel")) {
        api_->cancel_share_request(session_, share.id, completion);
    } else if (key == QLatin1String("approve") || key == QLatin1String("reject")) {
        api_->respond_share_control(session_, share.id, key == QLatin1String("approve"), std::string(), completion);
    } else if (key == QLatin1String("closeOwner")) {
        api_->close_owner_control(session_, share.id, std::string(), completion);
    } else if (key == QLatin1String("request") || key == QLatin1String("return")) {
        // An overlay or confirmation still open is dismissed first, so the page has one of them at
        // a time. The cast gives null when there was no earlier confirmation or it is already
        // gone.
        if (overlay_)
            overlay_->deleteLater();
        if (auto* dialog = qobject_cast<QDialog*>(confirmation_.data()))
            dialog->reject();
        confirmation_ = open_control_confirmation(window(), api_, session_, share, key, [self](std::string message) {
            if (self)
                self->finish_control_confirmation(QString::fromStdString(message));
        });
    }
}

// Only grant, extend and revoke in the owner view work on several devices; other keys go straight
// to handle_row_action() for the one row.
void SharesPage::handle_batch_action(const QString& id, const QString& key)
{
    const bool grant = key == QLatin1String("grant");
    const bool extend = key == QLatin1String("extend");
    if (!owner_view_ || (!grant && !extend && key != QLatin1String("revoke"))) {
        handle_row_action(id, key);
        return;
    }
    QStringList targets;
    // The picks count only if the clicked row is one of them. With 101 and 102 picked, a click on
    // 102 acts on both, a click on 103 on 103 alone. Walking devices_ puts the targets in its
    // order and drops picks without a device.
    if (picked_.contains(id)) {
        for (const core::DeviceSummary& device : devices_) {
            const QString device_id = QString::fromStdString(device.rent_id);
            if (picked_.contains(device_id))
                targets << device_id;
        }
    } else {
        targets << id;
    }

    if (grant) {
        QStringList skipped;
        std::vector<core::DeviceSummary> kept;
        for (const core::DeviceSummary& device : devices_) {
            const QString device_id = QString::fromStdString(device.rent_id);
            if (!targets.contains(device_id))
                continue;
            const std::optional<core::DeviceShareSummary> share = find_share(device_id);
            // A device that already has a live share is left out and named in the toast with the
            // phone it is granted to. Devices with an ended share or none are kept.
            if (share && share_is_live(*share))
                skipped << QStringLiteral("%1 → %2").arg(or_dash(device.nick_name), or_dash(share->counterparty_phone));
            else
                kept.push_back(device);
        }
        if (!skipped.isEmpty())
            show_toast(QStringLiteral("已跳过已授权设备：%1").arg(skipped.join(QStringLiteral("、"))));
        // If each target was skipped, nothing opens and the toast is the only answer.
        if (kept.size() == 1)
            handle_row_action(QString::fromStdString(kept.front().rent_id), QStringLiteral("grant"));
        else if (kept.size() > 1)
            grant_devices(std::move(kept));
        return;
    }

    // The reverse of the grant case: extending and revoking need a live share, so targets without
    // one are set aside.
    std::vector<core::DeviceShareSummary> collected;
    QStringList skipped;
    for (const QString& target : targets) {
        const std::optional<core::DeviceShareSummary> share = find_share(target);
        if (share && share_is_live(*share))
            collected.push_back(*share);
        else
            skipped << target;
    }
    if (collected.empty()) {
        show_toast(extend ? QStringLiteral("当前所选设备没有生效中的授权，无需延长")
                          : QStringLiteral("当前所选设备没有生效中的授权，无需回收"));
        return;
    }
    if (!skipped.isEmpty())
        show_toast(QStringLiteral("已跳过无生效授权的设备：%1").arg(skipped.join(QStringLiteral("、"))));
    // A single remaining share takes the same path as its row button, which looks it up again and,
    // for a revoke, first asks revoke_blocked(). The key passed is the rent id, as live_share()
    // expects in the owner view.
    if (collected.size() == 1)
        handle_row_action(QString::fromStdString(collected.front().rent_id), key);
    else if (extend)
        open_batch_extend_overlay(std::move(collected));
    else
        open_batch_revoke_overlay(std::move(collected));
}

}  // namespace orvane::ui
