// Passthrough control of a tile: the "preview_control" exchange with the
// device, touches and navigation keys on the tile, the queue of control jobs
// and the device's byte replies on the tile's channel. Everything runs on the
// GUI thread; generations (passthrough, request, job, stream) and guarded
// pointers make late plans, acknowledgements and timers harmless. Logs keep
// to generations, counts and flags: message texts (pasted text) and the
// control endpoint (its query carries the ticket) never appear in them.
#include "ui/preview/device_preview.h"

#include "core/control_messages.h"
#include "core/control_replies.h"
#include "transport/api/realtime_plan_parser.h"
#include "ui/control/device_input.h"
#include "ui/preview/preview_glass.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace orvane::ui {

namespace {

constexpr int kTouchMoveMs = 16;
constexpr int kAuthorizationTimeoutMs = 15000;

const QString kControlFailed = QStringLiteral("预览控制通道发送或授权失败");

}  // namespace

// Jobs already taken out of the tile: each completion runs even when an
// earlier one destroyed the tile.
void DevicePreview::complete_control_jobs(std::deque<ControlJob>& jobs, const QString& error)
{
    // The completion is moved out of the job before it is called, and nothing but the caller's
    // deque is used, so no tile member is read after a completion has run.
    for (ControlJob& job : jobs)
        if (job.completion) {
            auto completion = std::move(job.completion);
            completion(error);
        }
}

// An empty result means the plan is unusable. Both authorization paths, for passthrough and for
// jobs, treat it the same way as a requester error.
std::string DevicePreview::control_endpoint_for(const core::RealtimePlan& plan)
{
    if (plan.stream_endpoint.empty() || plan.device_id.empty())
        return {};
    return transport::media_node_endpoint(plan).toStdString();
}

// ---- the wall's side -------------------------------------------------------------

void DevicePreview::set_passthrough(bool enabled, bool active)
{
    // Both flags are stored first because refresh_key_mode and request_control_authorization work
    // from them. Repeating the call with both true asks nothing new while passthrough_requested_
    // is set.
    passthrough_.enabled = enabled;
    passthrough_.active = active;
    QPointer<DevicePreview> self(this);
    refresh_key_mode();
    if (!self)
        return;
    if (enabled && active) {
        request_control_authorization();
        return;
    }
    if (passthrough_requested_)
        leave_passthrough();
}

// Switching passthrough off or losing visibility: the held touch goes up, a
// late plan for the old generation does nothing and control is given back
// unless jobs still need it.
void DevicePreview::leave_passthrough()
{
    QPointer<DevicePreview> self(this);
    // The touch has to go up before end_passthrough clears holds_control, since
    // send_authorized_control refuses everything without it and the device would keep a finger
    // down.
    release_passthrough_touch();
    if (!self)
        return;
    // A plan callback compares the generation it captured with this one. If it was asked for under
    // 3 and this makes it 4, the plan is dropped when it arrives.
    ++passthrough_generation_;
    passthrough_requested_ = false;
    if (passthrough_.holds_control)
        end_passthrough();
}

void DevicePreview::release_passthrough_touch()
{
    if (touch_move_timer_)
        touch_move_timer_->stop();
    if (!touch_down_)
        return;
    // Cleared before sending, so that anything the send sets off finds no held touch and the up is
    // not sent a second time.
    touch_down_ = false;
    send_touch(1, last_touch_point_);
}

void DevicePreview::queue_control_messages(const std::vector<std::string>& messages, PlanRequester plan_requester,
                                           std::function<void(QString)> completion)
{
    // An empty job is answered at once and leaves the queue, the timeout and the authorization as
    // they were.
    if (messages.empty()) {
        if (completion)
            completion(QStringLiteral("批量操作消息为空"));
        return;
    }
    // Stays set after the queue has drained, until take_control_jobs clears it. That keeps
    // end_passthrough and release_idle_control from giving control back between two steps of a
    // batch.
    jobs_pending_ = true;
    if (control_jobs_.empty() && !job_sending_) {
        // A new batch period: one timeout for the whole batch.
        ++job_generation_;
        authorization_timeout_->start();
    }
    control_jobs_.push_back(ControlJob{messages, std::move(plan_requester), std::move(completion)});
    pump_control_jobs();
}

void DevicePreview::cancel_control_jobs()
{
    // Also the normal end of a batch: with no job left this completes nothing, but it clears
    // jobs_pending_ and gives control back unless passthrough still holds it.
    finish_control_jobs(QStringLiteral("批量操作已取消"));
}

// ---- authorization ---------------------------------------------------------------

void DevicePreview::request_control_authorization()
{
    // Passthrough asks only for a visible tile that has shown a frame and has no operation
    // running. The passthrough_requested_ test allows one request until leave_passthrough resets
    // it.
    if (!passthrough_.enabled || !passthrough_.active || !visible_ || !first_frame_shown_ || operation_active_ ||
        !has_stream() || winner_authority_.empty() || passthrough_requested_ || !plan_requester_)
        return;
    passthrough_requested_ = true;
    // Jobs have already asked for control or are waiting for their plan. Passthrough joins that
    // authorization by marking its hold, so the device gets one request and not two.
    if (control_requested_ || job_plan_pending_) {
        passthrough_.holds_control = true;
        refresh_key_mode();
        return;
    }
    const quint64 generation = ++passthrough_generation_;
    QPointer<DevicePreview> self(this);
    // The requester is called through a copy, so the callable stays alive even if the call
    // replaces the member or destroys the tile.
    auto requester = plan_requester_;
    requester([self, generation](std::optional<core::RealtimePlan> plan, std::string error) {
        if (self && self->passthrough_generation_ == generation)
            self->complete_control_authorization(std::move(plan), error);
    });
}

void DevicePreview::complete_control_authorization(std::optional<core::RealtimePlan> plan, const std::string& error)
{
    const std::string endpoint = plan && error.empty() ? control_endpoint_for(*plan) : std::string();
    if (endpoint.empty()) {
        qWarning().noquote() << "[preview-control] passthrough authorization failed";
        return;
    }
    passthrough_.holds_control = true;
    // Checked again because jobs may have started their own authorization while this plan was on
    // its way. A second request would make the first one's answer stale.
    if (control_requested_ || job_plan_pending_)
        refresh_key_mode();
    else
        send_control_request(true, endpoint);
}

bool DevicePreview::send_control_request(bool enabled, const std::string& endpoint)
{
    if (enabled && endpoint.empty()) {
        fail_passthrough_control();
        return false;
    }
    // This is the state the tile wants, while granted is the state the device has confirmed.
    // Sending needs both.
    control_requested_ = enabled;
    if (!enabled) {
        // Giving control back takes effect here without waiting for the answer, so no input is
        // sent after the release request.
        passthrough_.granted = false;
        if (info_overlay_->isHidden())
            relayout();
    }
    failure_reported_ = false;
    ++request_generation_;
    // Each request joins the queue with its own generation, which lets handle_control_state pair
    // answers with requests although the answers carry no number.
    pending_requests_.push_back({enabled, request_generation_});

    QJsonObject request{{QStringLiteral("type"), QStringLiteral("preview_control")},
                        {QStringLiteral("enabled"), enabled}};
    if (enabled)
        request.insert(QStringLiteral("endpoint"), QString::fromStdString(endpoint));
    qInfo().noquote() << "[preview-control] event=authorization_request preview=" << this
                      << "stream_generation=" << stream_generation_ << "request_generation=" << request_generation_
                      << "enabled=" << enabled << "transport_ready=" << (control_transport() != nullptr);
    // Only locals are used after this call: a failed send runs fail_passthrough_control, whose job
    // completions may destroy the tile.
    const bool sent = send_on_control_channel(QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
    if (!sent)
        qWarning().noquote() << "[preview-control] state send failed enabled=" << enabled;
    return sent;
}

void DevicePreview::handle_control_state(const QString& text)
{
    // Text that is not a JSON object parses to an empty object, has no matching type and is
    // ignored.
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    if (reply.value(QLatin1String("type")).toString() != QLatin1String("preview_control_state"))
        return;
    const QJsonValue enabled_value = reply.value(QLatin1String("enabled"));
    const QJsonValue error_value = reply.value(QLatin1String("error"));
    const bool has_error = error_value.isString() && !error_value.toString().isEmpty();
    const bool enabled = enabled_value.toBool(false);
    qInfo().noquote() << "[preview-control] event=authorization_ack preview=" << this
                      << "stream_generation=" << stream_generation_ << "enabled_valid=" << enabled_value.isBool()
                      << "enabled=" << enabled << "has_error=" << has_error << "pending=" << pending_requests_.size();
    // A missing value or the string "true" is not a boolean. It counts as a failure and not as a
    // plain false.
    if (!enabled_value.isBool()) {
        fail_passthrough_control();
        return;
    }
    if (!pending_requests_.empty()) {
        // Answers come in the order of the requests: the oldest one is answered.
        const AuthorizationRequest request = pending_requests_.front();
        pending_requests_.pop_front();
        // With an enable request of generation 5 and a disable request of generation 6 both
        // waiting, the first answer takes out 5, differs from 6 and is dropped. The second answer
        // takes out 6 and decides.
        if (request.generation != request_generation_ || request.enabled != control_requested_)
            return;  // stale
        // An answer with the opposite state is a refusal, even when it carries no error text.
        if (enabled != request.enabled || has_error) {
            fail_passthrough_control();
            return;
        }
    } else if (has_error) {
        fail_passthrough_control();
        return;
    }
    // With no request waiting, the device may still report its state unasked. Losing control that
    // is wanted is a failure, while an unwanted grant is ignored below.
    if (!enabled && control_requested_) {
        fail_passthrough_control();
        return;
    }
    if (enabled && !control_requested_)
        return;
    passthrough_.granted = enabled;
    QPointer<DevicePreview> self(this);
    // The key mode follows the new grant first. The pump then sends the jobs that were waiting for
    // this answer, provided the tile still exists.
    refresh_key_mode();
    if (self)
        pump_control_jobs();
}

bool DevicePreview::end_passthrough()
{
    // The hold is dropped even when the jobs keep the authorization, so that release_idle_control
    // can give control back once they are finished.
    passthrough_.holds_control = false;
    if (info_overlay_->isHidden())
        relayout();
    if (jobs_pending_)
        return true;  // the jobs keep the authorization
    if (control_requested_)
        return send_control_request(false, std::string());
    return true;
}

void DevicePreview::release_idle_control()
{
    // jobs_pending_ alone is not enough: a cancel during a send clears it while job_sending_ is
    // still true. The pump then calls this again after its loop.
    if (!passthrough_.holds_control && !jobs_pending_ && !job_sending_ && !job_plan_pending_ && control_requested_)
        send_control_request(false, std::string());
}

void DevicePreview::fail_passthrough_control()
{
    passthrough_.granted = false;
    QPointer<DevicePreview> self(this);
    refresh_key_mode();
    if (!self)
        return;
    // Answers to requests made before the failure no longer match this generation, so they are
    // taken as stale and cannot grant control afterwards.
    ++request_generation_;
    // The jobs move to a local queue and the completions run last, because a completion may
    // destroy the tile. A job in the middle of its send is not among them; the pump completes that
    // one itself.
    std::deque<ControlJob> jobs = take_control_jobs();
    job_sending_ = false;
    failure_reported_ = true;
    complete_control_jobs(jobs, kControlFailed);
}

// ---- sending ---------------------------------------------------------------------

StreamSocket* DevicePreview::control_transport() const
{
    if (!stream_wanted_)
        return nullptr;
    if (winner_)
        return winner_->finished ? nullptr : winner_->socket.data();
    // Without candidates only the tile's own session is left, which carries
    // no stream and so takes nothing.
    return nullptr;
}

bool DevicePreview::control_channel_ready() const
{
    // Separate from having a transport: the pump requires both, so jobs stay queued while the
    // channel is not ready and do not fail on a send.
    return winner_ && winner_->ready;
}

bool DevicePreview::send_on_control_channel(const std::string& text)
{
    QPointer<DevicePreview> self(this);
    const quint64 generation = stream_generation_;
    StreamSocket* transport = control_transport();
    const bool sent = transport && transport->send_control(text);
    // A failed send may already have led to a new stream or destroyed the tile. The failure is
    // applied only to the stream it happened on, so jobs of a newer one are not failed for it.
    if (!sent && self && stream_generation_ == generation)
        fail_passthrough_control();
    return sent;
}

bool DevicePreview::send_authorized_control(const std::string& text)
{
    // Without a hold the message is refused quietly. With a hold but no grant, the control state
    // is broken and the whole failure path runs.
    if (!passthrough_.holds_control)
        return false;
    if (!control_requested_ || !passthrough_.granted) {
        fail_passthrough_control();
        return false;
    }
    return send_on_control_channel(text);
}

// ---- touch -----------------------------------------------------------------------

bool DevicePreview::send_touch(int action, const QPoint& point)
{
    if (!passthrough_.granted || decoded_frame_size_.width() <= 0 || decoded_frame_size_.height() <= 0)
        return false;
    const QRect r = video_label_->geometry();
    // Only a down must start inside the picture label. A move or an up may lie outside and is
    // clamped below, so a drag that leaves the tile can still be ended.
    if (!r.isValid() || (action == 0 && !r.contains(point)))
        return false;
    const media::NativeVideoFrame native = last_native_frame();
    QSize c = carries_texture(native) ? QSize(native.width, native.height) : last_pixmap_.size();
    if (c.isEmpty())
        return false;
    // The picture size must match the orientation the device is in. A 1080x1920 picture with
    // orientation 1 is not wide, so it becomes 1920x1080 before scaling.
    if ((c.width() > c.height()) != (orientation_ == 1))
        c.transpose();
    // The picture is scaled to cover the label and the excess is cut off evenly. A 1080x2400
    // picture in a 200x300 label becomes 200x444.
    const QSize s = c.scaled(r.size(), Qt::KeepAspectRatioByExpanding);
    const int x = std::clamp(point.x(), r.left(), r.right());
    const int y = std::clamp(point.y(), r.top(), r.bottom());
    // Adds the hidden margin to the point. In the 200x444 example, (300 - 444) / 2 is -72, so the
    // label's top left corner is (0, 72) in the scaled picture.
    const QPoint relative(x - (r.width() - s.width()) / 2 - r.left(), y - (r.height() - s.height()) / 2 - r.top());
    const QPoint device = map_to_device_point(relative, s, decoded_frame_size_, orientation_);

    core::TouchPoint touch;
    touch.action = action;
    touch.x = device.x();
    touch.y = device.y();
    touch.touch_id = 0;
    touch.pressure = action == 1 ? 0 : 1;
    touch.resolution = decoded_frame_size_;
    QPointer<DevicePreview> self(this);
    const bool sent = send_authorized_control(core::touch_message(touch));
    // Downs and moves report input, an up does not. The callback is copied first because it may
    // replace the member or destroy the tile.
    if (sent && action != 1 && self && input_sent_) {
        auto input_sent = input_sent_;
        input_sent();
    }
    return sent;
}

bool DevicePreview::press_on_overlay(const QPoint& point) const
{
    // isVisibleTo asks whether the overlay would show if the tile did, so an overlay hidden on its
    // own does not block presses.
    for (const QWidget* overlay : {static_cast<const QWidget*>(info_overlay_), static_cast<const QWidget*>(expiry_badge_),
                                   static_cast<const QWidget*>(share_badge_)})
        if (overlay->isVisibleTo(this) && overlay->geometry().contains(point))
            return true;
    return false;
}

void DevicePreview::press_touch(const QPoint& point)
{
    QPointer<DevicePreview> self(this);
    // A touch still held from an earlier press goes up first. All touches share id 0, so two downs
    // in a row would not be told apart.
    release_passthrough_touch();
    if (!self)
        return;
    last_touch_point_ = point;
    if (!passthrough_.active || !visible_ || operation_active_ || press_on_overlay(point))
        return;
    // touch_down_ is set only when the down was really sent, so a refused press is followed by no
    // moves and no up. The result waits in a local because the send may destroy the tile.
    const bool down = send_touch(0, point);
    if (self)
        touch_down_ = down;
}

void DevicePreview::touch_move_fired()
{
    if (touch_down_)
        send_touch(2, last_touch_point_);
}

void DevicePreview::mousePressEvent(QMouseEvent* event)
{
    if (!passthrough_.enabled || event->button() != Qt::LeftButton) {
        if (!passthrough_.enabled && event->button() == Qt::LeftButton && deselect_callback_) {
            QPointer<DevicePreview> self(this);
            auto callback = deselect_callback_;
            callback();
            if (!self)
                return;
        }
        QFrame::mousePressEvent(event);
        return;
    }
    // An enabled but inactive tile also accepts the press. press_touch then sends nothing, and the
    // deselect callback does not run.
    event->accept();
    press_touch(event->pos());
}

void DevicePreview::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!passthrough_.enabled || event->button() != Qt::LeftButton) {
        if (!passthrough_.enabled && event->button() == Qt::LeftButton && activation_) {
            QPointer<DevicePreview> self(this);
            auto callback = activation_;
            callback();
            if (!self)
                return;
        }
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // Qt delivers the second press of a double click as this event instead of a press event, so it
    // must put the touch down or the second tap would be lost.
    press_touch(event->pos());
}

void DevicePreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!passthrough_.enabled || !touch_down_) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Only the newest point is kept while the timer runs. Moves to x 10, 20 and 30 before it fires
    // send a single move to 30.
    last_touch_point_ = event->pos();
    if (!touch_move_timer_->is_active())
        touch_move_timer_->start();
}

void DevicePreview::mouseReleaseEvent(QMouseEvent* event)
{
    if (!passthrough_.enabled || event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    QPointer<DevicePreview> self(this);
    if (touch_down_ && touch_move_timer_->is_active()) {
        // The device sees the last position before the touch goes up.
        send_touch(2, last_touch_point_);
        if (!self)
            return;
    }
    last_touch_point_ = event->pos();
    // Stopped before the up goes out, so no pending move follows the end of the touch.
    touch_move_timer_->stop();
    if (touch_down_) {
        touch_down_ = false;
        send_touch(1, last_touch_point_);
    }
}

// ---- navigation keys -------------------------------------------------------------

void DevicePreview::send_navigation_key(int key)
{
    if (!in_key_mode() || !passthrough_.holds_control)
        return;
    QPointer<DevicePreview> self(this);
    const auto send = [this](const std::string& text) {
        if (control_requested_ && passthrough_.granted)
            return send_on_control_channel(text);
        fail_passthrough_control();
        return false;
    };
    // The key goes down with 0 and up with 1. If the down fails or the tile is gone, the up is
    // skipped and no input is reported.
    if (!send(navigation_key_message(key, 0)) || !self)
        return;
    if (send(navigation_key_message(key, 1)) && self && input_sent_) {
        auto input_sent = input_sent_;
        input_sent();
    }
}

// ---- control jobs ----------------------------------------------------------------

std::deque<DevicePreview::ControlJob> DevicePreview::take_control_jobs()
{
    std::deque<ControlJob> jobs;
    jobs.swap(control_jobs_);
    // The new generation drops a plan still on its way and also stops a send loop in progress at
    // its next message. job_sending_ is left alone, because that loop resets it.
    ++job_generation_;
    authorization_timeout_->stop();
    jobs_pending_ = false;
    job_plan_pending_ = false;
    return jobs;
}

void DevicePreview::pump_control_jobs()
{
    // Anything not ready leaves the jobs in the queue without an error. The pump has to be called
    // again once the stream, its channel or the frame size is there.
    if (control_jobs_.empty() || job_sending_ || !stream_wanted_ || !control_channel_ready() || !control_transport() ||
        winner_authority_.empty() || decoded_frame_size_.width() <= 0 || decoded_frame_size_.height() <= 0)
        return;
    const quint64 job_generation = job_generation_;
    const quint64 stream_generation = stream_generation_;
    QPointer<DevicePreview> self(this);

    if (control_requested_ && passthrough_.granted) {
        job_plan_pending_ = false;
        ControlJob job = std::move(control_jobs_.front());
        // The job leaves the queue before its first message, and job_sending_ blocks nested pumps,
        // so calls made during the send cannot send it twice or let another job in between.
        control_jobs_.pop_front();
        job_sending_ = true;
        const auto changed = [&] {
            // The guard is tested first because the other two comparisons read members of the
            // tile.
            return !self || job_generation_ != job_generation || stream_generation_ != stream_generation;
        };
        QString error;
        for (const std::string& message : job.messages) {
            // The first failure or change ends the job, and its remaining messages are not sent.
            // Messages already sent stay sent.
            if (changed() || !send_on_control_channel(message)) {
                error = QStringLiteral("预览控制通道发送失败");
                break;
            }
        }
        // The job is a local, so its completion can still report the closed connection after the
        // tile is gone.
        if (!self) {
            if (job.completion)
                job.completion(QStringLiteral("预览连接已关闭"));
            return;
        }
        job_sending_ = false;
        // Taken before the completion runs, because a completion that queues the next step on an
        // empty queue raises job_generation_. That must not look like a cancelled batch.
        const bool moved_on = changed();
        if (job.completion) {
            job.completion(error);
            if (!self)
                return;
        }
        if (moved_on)
            release_idle_control();
        else if (!control_jobs_.empty())
            pump_control_jobs();
        else
            // The batch keeps its authorization for the jobs its next steps
            // queue; the wall ends it (cancel_control_jobs), which gives
            // control back.
            authorization_timeout_->stop();
        return;
    }
    if (!control_requested_ && !job_plan_pending_) {
        // The first job's requester authorizes the whole queue: three waiting jobs need one plan,
        // and the later two go out under the same grant.
        PlanRequester requester = control_jobs_.front().plan_requester;
        if (!requester) {
            finish_control_jobs(QStringLiteral("未提供预览控制授权"));
            return;
        }
        // Set before the call because a requester may answer at once, and complete_batch_plan
        // ignores a plan when this flag is clear.
        job_plan_pending_ = true;
        requester([self, job_generation](std::optional<core::RealtimePlan> plan, std::string error) {
            if (self && self->job_generation_ == job_generation)
                self->complete_batch_plan(std::move(plan), error);
        });
    }
    // Otherwise the acknowledgement or the plan runs the pump again.
}

void DevicePreview::complete_batch_plan(std::optional<core::RealtimePlan> plan, const std::string& error)
{
    if (!job_plan_pending_ || control_jobs_.empty())
        return;
    job_plan_pending_ = false;
    const std::string endpoint = plan && error.empty() ? control_endpoint_for(*plan) : std::string();
    if (endpoint.empty()) {
        finish_control_jobs(QStringLiteral("获取预览控制授权失败"));
        return;
    }
    // Nothing is sent for the jobs yet. They wait for the device's answer, and
    // handle_control_state runs the pump again once control is granted.
    send_control_request(true, endpoint);
}

void DevicePreview::finish_control_jobs(const QString& error)
{
    qInfo().noquote() << "[preview-control] event=batch_finished preview=" << this
                      << "stream_generation=" << stream_generation_ << "queued=" << control_jobs_.size()
                      << "completion_error=" << !error.isEmpty();
    // Taking the jobs clears jobs_pending_, without which release_idle_control would keep control.
    // Control is given back before the completions, which may queue a new batch or destroy the
    // tile.
    std::deque<ControlJob> jobs = take_control_jobs();
    QPointer<DevicePreview> self(this);
    release_idle_control();
    complete_control_jobs(jobs, error);
    // Jobs queued by the completions belong to a new batch, which is started here if it is still
    // waiting.
    if (self && !control_jobs_.empty())
        pump_control_jobs();
}

// ---- byte replies ----------------------------------------------------------------

void DevicePreview::handle_reply_bytes(const QByteArray& bytes)
{
    const core::DeviceReply reply = core::read_device_reply(bytes);
    // Bytes that are no reply are ignored, while a malformed reply ends the whole stream and not
    // just the control exchange.
    switch (reply.kind) {
    case core::DeviceReply::Kind::not_reply:
        return;
    case core::DeviceReply::Kind::clipboard_text:
        // Text from the device replaces what is on this computer's clipboard, whichever tile it
        // came from.
        QGuiApplication::clipboard()->setText(reply.text, QClipboard::Clipboard);
        return;
    case core::DeviceReply::Kind::clipboard_ack:
        qInfo().noquote() << "[preview-control] event=clipboard_ack preview=" << this << "sequence=" << reply.sequence;
        return;
    case core::DeviceReply::Kind::protocol_error:
        // A tile names a missing type byte as type -1.
        fail_stream(QStringLiteral("控制响应协议错误：type=%1 bytes=%2").arg(reply.type).arg(bytes.size()));
        return;
    }
}

}  // namespace orvane::ui
