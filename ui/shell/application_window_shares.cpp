// The main window keeps the temporary control of shared devices alive for
// its control windows and brings fresh share state to them.
#include "ui/shell/application_window.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/control/control_window.h"
#include "ui/shell/app_shell.h"
#include "ui/shares/temporary_control.h"
#include "ui/wall/device_wall.h"

#include <QDateTime>
#include <QPointer>
#include <QtDebug>

namespace orvane::ui {

namespace {

// Heartbeats of one share are at least this far apart.
constexpr qint64 kHeartbeatGapMs = 30000;

}  // namespace

// Called for each input, so it has to be cheap: it sends at most one heartbeat at a time per share
// and drops the calls in between. Nothing is queued; the next input after the gap sends again.
void ApplicationWindow::keep_share_control_alive(const core::DeviceSummary& device)
{
    // Only the owner driving its device under a temporary control in force.
    if (device.is_shared || !device.shared_out || !device.share_active || device.share_id.empty() ||
        device.control_status != 2 || !device.owner_may_operate)
        return;
    // A clock set in `heartbeat_clock_` replaces the system time, and it must count in
    // milliseconds too.
    const qint64 now = heartbeat_clock_ ? heartbeat_clock_() : QDateTime::currentMSecsSinceEpoch();
    const std::string& share_id = device.share_id;
    if (heartbeats_in_flight_.count(share_id))
        return;
    const auto sent = heartbeat_sent_at_.find(share_id);
    // With a heartbeat sent at 100000, a call at 129999 is dropped and one at 130000 goes out. A
    // share with no entry yet sends at once.
    if (sent != heartbeat_sent_at_.end() && now - sent->second < kHeartbeatGapMs)
        return;
    // Both marks are set before the request leaves. The time is that of the attempt, so a failed
    // heartbeat also waits out the gap before the next one.
    heartbeat_sent_at_[share_id] = now;
    heartbeats_in_flight_.insert(share_id);
    QPointer<ApplicationWindow> self(this);
    // The callback takes its own copy of the share id, since `device` may be gone when the reply
    // comes.
    api_client_->send_share_heartbeat(session(), share_id,
                                      [self, share_id](core::DeviceShareHeartbeat heartbeat, std::string error) {
                                          if (self)
                                              self->handle_share_heartbeat_reply(share_id, heartbeat,
                                                                                 QString::fromStdString(error));
                                      });
}

void ApplicationWindow::handle_share_heartbeat_reply(const std::string& share_id,
                                                     const core::DeviceShareHeartbeat& heartbeat, const QString& error)
{
    // Cleared for success and failure alike; a share left in the set would never send another
    // heartbeat.
    heartbeats_in_flight_.erase(share_id);
    if (!error.isEmpty()) {
        qWarning().noquote() << "[control] share input activity rejected message=" << error;
        show_app_message(this, AppMessageDanger, QStringLiteral("临时控制活动记录失败"), error, QStringLiteral("确定"));
        if (DeviceWall* wall = shell_ ? shell_->device_wall() : nullptr)
            wall->refresh_share_markers();
        return;
    }
    // Matches by share id, so a window that has moved on to another share ignores this reply.
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (window && window->device().share_id == share_id)
            window->update_share_state(heartbeat);
    }
}

// Asks the server for the current shares before ending anything, because the window's own record
// may be out of date. The reply either ends a control that is still in force or, if it is over
// already, brings the windows up to date.
void ApplicationWindow::end_control_from_window(const core::DeviceSummary& device, QWidget* anchor)
{
    QPointer<ApplicationWindow> self(this);
    QPointer<QWidget> at(anchor);
    const std::string share_id = device.share_id;
    const bool own = !device.is_shared;
    auto reply = [self, at, share_id, own](std::vector<core::DeviceShareSummary> shares, std::string error) {
        // The anchor carries the messages and the end dialog, so when its window has closed the
        // reply is dropped.
        if (!self || !at)
            return;
        if (!error.empty()) {
            show_app_message(at, AppMessageDanger, QStringLiteral("结束控制"), QString::fromStdString(error),
                             QStringLiteral("确定"));
            return;
        }
        const auto found = std::find_if(shares.begin(), shares.end(),
                                        [&](const core::DeviceShareSummary& s) { return s.id == share_id; });
        if (found != shares.end() && found->active && found->control_status == 2) {
            // The record from the fresh list is passed on, not the one the window held.
            end_temporary_control(at, self->api_client_, self->session(), *found, own, [self] {
                if (DeviceWall* wall = self && self->shell_ ? self->shell_->device_wall() : nullptr)
                    wall->refresh_share_markers();
            });
            return;
        }
        // The share is missing from the list or its control is no longer in force. There is
        // nothing left to end, so the windows just take over the new state.
        self->apply_share_list(shares, own);
    };
    // Owners and receivers have separate lists. `own` picks the request and also tells
    // apply_share_list which windows the answer concerns.
    if (own)
        api_client_->fetch_shares(session(), std::move(reply));
    else
        api_client_->fetch_received_shares(session(), std::move(reply));
}

// Each list speaks for one kind of window: the owner's list for own devices, the received list for
// devices shared by others. Windows of the other kind are skipped, as their shares would wrongly
// look missing.
void ApplicationWindow::apply_share_list(const std::vector<core::DeviceShareSummary>& shares, bool owner_list)
{
    // A window closed meanwhile leaves the list's copy alone.
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (!window || window->closing())
            continue;
        // A copy, so the values compared below stay the same whatever the calls on the window
        // change.
        const core::DeviceSummary device = window->device();
        if (owner_list == device.is_shared || device.share_id.empty())
            continue;
        const auto found = std::find_if(shares.begin(), shares.end(),
                                        [&](const core::DeviceShareSummary& s) { return s.id == device.share_id; });
        // A share that is no longer listed becomes an empty record, so the window still gets an
        // update and doesn't keep the old share's state.
        core::DeviceShareSummary record = found != shares.end() ? *found : core::DeviceShareSummary{};
        record.is_owner = owner_list;
        if (device.is_shared && found != shares.end() && found->device_identify != device.phone_identify) {
            // The share now names another device.
            window->close();
            continue;
        }
        window->update_device(record);
    }
}

}  // namespace orvane::ui
