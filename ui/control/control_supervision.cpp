// The control window's supervision of its stream: where a new plan comes
// from, retries with a growing delay, re-races after high latency or a
// network change, and the account, device-operation and share states the
// shell reports.
#include "ui/control/control_window.h"

#include "ui/components/button.h"
#include "ui/preview/device_preview.h"

#include <QtDebug>

#include <algorithm>
#include <array>

namespace orvane::ui {

namespace {

// Waits before the retries after a reset; the sixth and later wait 30 s.
constexpr std::array<int, 6> kRetryDelaysMs = {1000, 2000, 4000, 8000, 16000, 30000};
// A sample of exactly 200 ms counts as high; 199 ms ends the run.
constexpr qint64 kHighLatencyMs = 200;
constexpr int kHighLatencyRun = 5;
// Shortest gap between two re-races set off by latency. Network changes and restarts by other
// paths do not look at it.
constexpr qint64 kRerouteDebounceMs = 180000;
// From this many seconds on, refresh_operation_text stops counting and shows a final text.
constexpr qint64 kOperationLimitS = 600;

}  // namespace

// Drops pending streams and asks for a plan under a new generation. race_routes takes effect only
// while the route has no fixed address and a race source is set; otherwise one plan for
// current_route_ is requested. With keep_picture, a hand-off picture on show is neither covered by
// a status nor cleared when the plan arrives.
void ControlWindow::restart_stream(bool race_routes, bool keep_picture)
{
    if (!active_ || operation_active_ || !request_route_plan_)
        return;
    if (!(keep_picture && surface_->showing_handoff_picture()))
        surface_->set_status(1, QStringLiteral("正在切换到 %1…").arg(QString::fromStdString(current_route_.name)));
    surface_->cancel_pending_streams();
    // The new number makes answers to earlier requests, and any retry still waiting, stale: their
    // handlers compare it and return.
    const quint64 generation = ++generation_;
    // The answer may arrive after the window is gone; the guarded pointer then reads null and the
    // callback does nothing.
    QPointer<ControlWindow> self(this);
    // A surface closed for good (the hand-off tile's view failed) takes no
    // race: it opens again with a plan of its own.
    if (race_routes && current_route_.address.empty() && race_plans_source_ && !surface_->closing()) {
        race_plans_source_([self, generation](std::vector<core::RealtimePlan> plans, std::string error) {
            if (self)
                self->on_race_plans(generation, std::move(plans), error);
        });
        return;
    }
    request_route_plan_(current_route_, [self, generation, keep_picture](std::optional<core::RealtimePlan> plan,
                                                                          std::string error) {
        if (self)
            self->on_route_plan(generation, keep_picture, std::move(plan), error);
    });
}

void ControlWindow::on_route_plan(quint64 generation, bool keep_picture, std::optional<core::RealtimePlan> plan,
                                  const std::string& error)
{
    // Answers after a newer request or the close are dropped.
    if (closing_ || generation != generation_)
        return;
    // Without a plan the surface shows state 8 and stays there; unlike on_retry_plan, this path
    // schedules no further attempt.
    if (!plan) {
        surface_->set_status(8, error.empty() ? QStringLiteral("线路切换失败，请重试") : QString::fromStdString(error));
        return;
    }
    surface_->set_route_name(QString::fromStdString(current_route_.name));
    // reopen_with_plan leaves the picture on show, while switch_to_plan without seamless tears
    // down the old stream and clears it first.
    if (keep_picture)
        surface_->reopen_with_plan(*plan);
    else
        surface_->switch_to_plan(*plan, false);
}

// Takes the answer to a race request under the same generation rule as on_route_plan. An empty
// list means no automatic route is usable; otherwise the surface tries the plans against each
// other.
void ControlWindow::on_race_plans(quint64 generation, std::vector<core::RealtimePlan> plans,
                                  const std::string& error)
{
    if (closing_ || generation != generation_)
        return;
    if (plans.empty()) {
        surface_->set_status(8, error.empty() ? QStringLiteral("自动线路均不可用") : QString::fromStdString(error));
        return;
    }
    surface_->race_routes(std::move(plans));
}

void ControlWindow::set_rotation(DisplayOrientation orientation)
{
    surface_->set_orientation(orientation, true);
}

void ControlWindow::set_first_frame_callback(std::function<void()> cb)
{
    on_first_frame_ = std::move(cb);
    // The surface gets a wrapper rather than cb itself, so handle_first_own_frame runs in the
    // window first and a destroyed window is not called.
    QPointer<ControlWindow> self(this);
    surface_->set_first_frame_callback([self] {
        if (self)
            self->handle_first_own_frame();
    });
}

void ControlWindow::reconnect()
{
    // No race and the hand-off picture kept: the same route is asked for again.
    restart_stream(false, true);
}

// ---- failures and latency -----------------------------------------------------

void ControlWindow::schedule_stream_retry(const QString& reason)
{
    if (!active_ || closing_ || operation_active_ || !request_route_plan_)
        return;
    // The index is capped at the last entry: attempt 0 waits 1000 ms, attempt 5 waits 30000 ms,
    // and attempt 9 becomes min(9, 5) = 5, again 30000 ms.
    const int delay = kRetryDelaysMs[std::size_t(std::min(retry_attempt_, int(kRetryDelaysMs.size()) - 1))];
    ++retry_attempt_;
    qWarning().noquote() << "[control-window] stream retry attempt=" << retry_attempt_ << "delay_ms=" << delay
                         << "mode=prepare reason=" << reason;
    surface_->set_status(3, QStringLiteral("连接中断，%1 秒后重试").arg(delay / 1000));
    // A restart, a device operation or an account change during the wait raises the generation
    // again, so the timer then fires without effect.
    const quint64 generation = ++generation_;
    QPointer<ControlWindow> self(this);
    surface_->environment().single_shot(delay, this, [self, generation] {
        if (self)
            self->request_retry_plan(generation);
    });
}

// Runs when the wait is over and keeps the generation taken by schedule_stream_retry, so one
// number covers both the wait and the plan request. active_ needs no test, because
// set_account_active raises the generation when it changes.
void ControlWindow::request_retry_plan(quint64 generation)
{
    if (closing_ || operation_active_ || generation != generation_)
        return;
    QPointer<ControlWindow> self(this);
    request_route_plan_(current_route_, [self, generation](std::optional<core::RealtimePlan> plan, std::string error) {
        if (self)
            self->on_retry_plan(generation, std::move(plan), error);
    });
}

void ControlWindow::on_retry_plan(quint64 generation, std::optional<core::RealtimePlan> plan, const std::string& error)
{
    if (closing_ || operation_active_ || generation != generation_)
        return;
    if (!plan) {
        // A failed plan request counts as a failed attempt and starts the next, longer wait. The
        // loop goes on until a plan arrives or something raises the generation.
        schedule_stream_retry(QString::fromStdString(error));
        return;
    }
    surface_->set_route_name(QString::fromStdString(current_route_.name));
    // retry_attempt_ is left alone: a plan does not prove the stream works. A latency sample under
    // 200 ms clears it.
    surface_->switch_to_plan(*plan, false);
}

// Counts high samples in a row and re-races after the fifth. Samples of 210, 250 and 190 leave the
// count at 0, so five more high ones are needed.
void ControlWindow::handle_latency_sample(qint64 ms)
{
    latency_ms_ = ms;
    refresh_route_label();
    if (ms >= kHighLatencyMs) {
        if (++high_latency_samples_ >= kHighLatencyRun) {
            // Cleared before the debounce test, so an ignored run has to build up again from zero.
            high_latency_samples_ = 0;
            const qint64 now = surface_->environment().clock();
            // A negative time means no re-race yet. After one at 10000 ms, a run ending at 100000
            // is ignored (90000 < 180000), while one ending at 190000 passes, as the gap is
            // exactly 180000.
            if (rerouted_at_ms_ >= 0 && now - rerouted_at_ms_ < kRerouteDebounceMs) {
                qInfo().noquote() << "[control-window] high latency ignored by 180s debounce latency=" << ms;
            } else {
                rerouted_at_ms_ = now;
                qWarning().noquote() << "[control-window] high latency 5 samples, re-racing routes latency=" << ms;
                restart_stream(true, false);
            }
        }
    } else {
        high_latency_samples_ = 0;
        retry_attempt_ = 0;
    }
    DevicePreview::broadcast_control_latency({ms, true});
}

// Applies only to a route without a fixed address; a route the user pinned is left alone and false
// is returned.
bool ControlWindow::handle_network_change()
{
    if (!active_ || closing_ || !current_route_.address.empty())
        return false;
    // Failures on the old network say nothing about the new one, so the retry delays start again
    // at 1 s.
    retry_attempt_ = 0;
    qInfo().noquote() << "[control-window] network changed, re-racing automatic route device="
                      << QString::fromStdString(device_.phone_identify);
    restart_stream(true, false);
    return true;
}

// ---- account and device operations ---------------------------------------------

void ControlWindow::set_account_active(bool active)
{
    if (active == active_)
        return;
    // Raised in both directions, so no plan requested before the change can open a stream after
    // it.
    ++generation_;
    // Must be set before restart_stream, which returns at once while active_ is false.
    active_ = active;
    if (active) {
        restart_stream(false, false);
        return;
    }
    operation_timer_.stop();
    detach_preview_handoff();
    surface_->close_stream();
    // Set after close_stream, so this text is the last one the surface shows.
    surface_->set_status(7, QStringLiteral("账号已在别处登录"));
}

// An empty status ends the operation, any other starts or updates it. The hand-off tile is put
// aside for the duration and attached again at the end, before a new stream is requested.
void ControlWindow::set_operation_state(const QString& status, const QDateTime& since)
{
    if (status.isEmpty()) {
        if (!operation_active_)
            return;
        // This flag and the surface's own operation state must both be cleared before
        // restart_stream: the window would refuse to ask for a plan, and the surface would refuse
        // to open one.
        operation_active_ = false;
        operation_restore_ = false;
        operation_since_ = QDateTime();
        operation_timer_.stop();
        surface_->leave_operation_state();
        QPointer<DevicePreview> tile = saved_handoff_;
        saved_handoff_.clear();
        if (tile)
            attach_preview_handoff(tile);
        restart_stream(true, false);
        return;
    }
    const bool was_active = operation_active_;
    if (!was_active) {
        // Saved before the detach and on the first report only, so a repeated status does not
        // replace the tile to restore.
        saved_handoff_ = handoff_;
        detach_preview_handoff();
    }
    const bool restore = status.contains(QStringLiteral("恢复"));
    if (!closing_) {
        operation_restore_ = restore;
        // A plan still on its way must not open a stream to a device that is restarting.
        ++generation_;
        if (!was_active) {
            operation_active_ = true;
            // Start of the count until the shell supplies a valid time, which replaces it below.
            operation_since_ = surface_->environment().now();
        }
        surface_->enter_operation_state(operation_restore_);
        operation_timer_.start();
        refresh_operation_text();
    }
    if (since.isValid()) {
        operation_since_ = since;
        refresh_operation_text();
    }
}

void ControlWindow::refresh_operation_text()
{
    if (!active_ || !operation_active_ || closing_)
        return;
    // A start time slightly ahead of the local clock, say by 3 s, gives -3 and is shown as 0.
    const qint64 seconds = std::max<qint64>(0, operation_since_.secsTo(surface_->environment().now()));
    if (seconds >= kOperationLimitS) {
        surface_->set_status(5, operation_restore_ ? QStringLiteral("恢复出厂中，尚未确认完成，请联系管理员")
                                                   : QStringLiteral("重启中，尚未确认完成，请联系管理员"));
        // Only the counting ends here: operation_active_ stays true, so retries and restarts
        // remain blocked until an empty status arrives.
        operation_timer_.stop();
        return;
    }
    surface_->set_status(5, (operation_restore_ ? QStringLiteral("云机恢复出厂中，已等待 %1 秒")
                                                : QStringLiteral("云机重启中，已等待 %1 秒"))
                                .arg(seconds));
}

// ---- share and temporary control -------------------------------------------------

// The owner drives its shared device under a temporary control in force.
// Merely sharing a device out is not being in control: the owner's window
// of a shared device stays open however the share's list entry changes.
bool ControlWindow::owner_in_control() const
{
    return !device_.is_shared && device_.shared_out && device_.control_status == 2;
}

void ControlWindow::update_share_state(const core::DeviceShareHeartbeat& heartbeat)
{
    // Must be read before the fields below are overwritten, since the close decision depends on
    // the change from the old state to the new one.
    const bool was_owner_in_control = owner_in_control();
    device_.share_active = heartbeat.remaining_seconds > 0;
    device_.shared_out = !device_.is_shared && heartbeat.remaining_seconds > 0;
    device_.control_status = heartbeat.control_status;
    device_.owner_may_operate = heartbeat.owner_may_operate;
    device_.grantee_may_operate = heartbeat.grantee_may_operate;
    device_.share_end_at = heartbeat.end_at;
    apply_share_permission(was_owner_in_control);
}

void ControlWindow::update_device(const core::DeviceShareSummary& share)
{
    const bool was_owner_in_control = owner_in_control();
    core::apply_share_state(device_, share);
    apply_share_permission(was_owner_in_control);
}

// Closes the window when the right to operate ends. An owner whose control_status was 2 and
// becomes 1 loses it; an owner who was not in control before keeps the window whatever the new
// values are. A grantee needs an active share and grantee_may_operate, whatever came before.
void ControlWindow::apply_share_permission(bool was_owner_in_control)
{
    refresh_share_end_button();
    const bool grantee = device_.is_shared;
    const bool owner_keeps = !was_owner_in_control ||
                             (device_.share_active && device_.control_status == 2 && device_.owner_may_operate);
    const bool grantee_keeps = !grantee || (device_.share_active && device_.grantee_may_operate);
    if (owner_keeps && grantee_keeps)
        return;
    qInfo().noquote() << "[control] share permission ended owner=" << (was_owner_in_control ? "true" : "false");
    close();
}

}  // namespace orvane::ui
