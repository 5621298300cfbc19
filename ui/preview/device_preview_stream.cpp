// The candidate race of a tile's stream: one session and decoder per plan,
// the first decoded picture wins, failures end the attempt for the wall.
#include "ui/preview/device_preview.h"

#include "app/diagnostics/preview_stage_table.h"
#include "app/platform/runtime_event.h"
#include "transport/api/realtime_plan_parser.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/stream_debug_overlay.h"
#include "ui/video/view_events.h"

#include <QDebug>
#include <QLabel>

namespace orvane::ui {

using Result = media::PreviewDecoder::Result;

namespace {

QString size_text(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

}  // namespace

// Adds one runner to the race; several can be open until a picture arrives. The record lives in
// candidates_, and the callbacks hold only weak references to it and a guarded pointer to the
// tile, so a late call finds nothing to act on.
void DevicePreview::start_candidate(const core::RealtimePlan& plan)
{
    // A plan that arrives after the race is decided, or after the stream was given up, is dropped.
    if (!stream_wanted_ || winner_ || !plan.is_valid())
        return;
    qInfo().noquote() << "[preview] starting candidate node=" << QString::fromStdString(plan.node_id)
                      << "device=" << device_number_;
    auto candidate = std::make_shared<CandidateStream>();
    candidate->plan = plan;
    // The decoder stores callbacks and is owned by the record, so a strong reference in them would
    // form a cycle that keeps both alive.
    const std::weak_ptr<CandidateStream> weak = candidate;
    QPointer<DevicePreview> self(this);

    candidate->decoder = std::make_unique<media::PreviewDecoder>(session_device_);
    candidate->decoder->set_result_callback([self, weak](Result result) {
        if (self)
            self->handle_candidate_result(weak, std::move(result));
    });
    candidate->decoder->set_keyframe_request_callback([self, weak] {
        const auto c = weak.lock();
        if (!self || !c || c->finished || !c->socket)
            return;
        const bool sent = c->socket->request_keyframe();
        qInfo().noquote() << "[preview] keyframe requested after decode backlog sent=" << sent
                          << "device=" << self->device_number_;
    });
    // Null for a tile without a native view; its pictures then come only through the result
    // callback.
    candidate->native_source = make_native_source(candidate->decoder.get());

    std::unique_ptr<StreamSocket> socket = env_.socket_factory(owner_.data());
    // The tile becomes the Qt parent before the unique_ptr lets go, so the socket has an owner
    // throughout and the candidate merely points at it.
    socket->setParent(this);
    candidate->socket = socket.release();
    candidates_.push_back(candidate);
    // Goes through candidates_, so it must follow the push_back for the new decoder to learn its
    // display size.
    sync_presentation();

    StreamSocket* session = candidate->socket;
    // The packet sink is set before open, so the first packet already has somewhere to go.
    session->set_media_sinks(candidate->decoder->packet_sink(), StreamSocket::BytesHandler());
    session->set_media_active(media_active_);

    // The candidate while the tile still streams with it (and it is not finished).
    auto live = [self, weak]() -> std::shared_ptr<CandidateStream> {
        auto c = weak.lock();
        if (!self || !c || !self->stream_wanted_ || c->finished)
            return nullptr;
        return c;
    };
    StreamSocket::Callbacks callbacks;
    // Reply bytes are accepted from any live candidate, while text and latency count only from the
    // winner.
    callbacks.on_binary = [self, live](const QByteArray& bytes) {
        if (live())
            self->handle_reply_bytes(bytes);
    };
    callbacks.on_text = [self, live](const QString& text) {
        auto c = live();
        if (!c || c != self->winner_)
            return;
        self->handle_control_state(text);
        // The control handler can end in the tile's destruction, so self is tested again before
        // the spinner is touched.
        if (self)
            self->spinner_->note_activity();
    };
    callbacks.on_ready = [self, weak] {
        if (self)
            self->handle_candidate_ready(weak);
    };
    callbacks.on_failure = [self, weak](const QString& error) {
        if (self)
            self->handle_candidate_finished(weak, error);
    };
    callbacks.on_latency = [self, live](qint64 ms) {
        auto c = live();
        if (c && c == self->winner_)
            self->note_latency(ms);
    };
    // A close counts as a failure. If on_failure has already finished the candidate, the finished
    // flag turns this second report into a no-op.
    callbacks.on_closed = [self, weak] {
        if (self)
            self->handle_candidate_finished(weak, QStringLiteral("连接断开"));
    };
    // Opened last, with every callback in place, so a session that reports at once is not missed.
    session->open(plan, std::move(callbacks));
}

void DevicePreview::handle_candidate_ready(const std::weak_ptr<CandidateStream>& weak)
{
    // A closed candidate's record is gone or finished: its session reports nothing more.
    auto candidate = weak.lock();
    if (!candidate || candidate->finished)
        return;
    // Any candidate's readiness counts for the tile and restarts the watchdog, not only the
    // winner's.
    stream_ready_ = true;
    restart_watchdog();
    candidate->ready = true;
    if (!winner_ && !operation_active_)
        debug_overlay_->set_status_text(QStringLiteral("等待画面"));
    // Control jobs wait for a winner. This covers one that won before it was ready; in the usual
    // order show_frame starts the jobs.
    if (candidate == winner_)
        pump_control_jobs();
}

// The winner's loss ends the stream, while a loser's end matters only before there is a winner.
// With two candidates and a complete plan list, the first failure leaves one running and the
// second empties the list and fails the stream.
void DevicePreview::handle_candidate_finished(const std::weak_ptr<CandidateStream>& weak, const QString& error)
{
    auto candidate = weak.lock();
    if (!stream_wanted_ || !candidate || candidate->finished)
        return;
    qWarning().noquote() << "[preview] candidate finished device=" << device_number_
                         << "node=" << QString::fromStdString(candidate->plan.node_id) << "error=" << error;
    if (candidate == winner_) {
        // Marked before the teardown, so reports the closing session still sends are ignored.
        candidate->finished = true;
        fail_stream(QStringLiteral("连接失败：%1").arg(error.isEmpty() ? QStringLiteral("连接断开") : error));
        return;
    }
    if (winner_)
        return;
    candidates_.erase(std::remove(candidates_.begin(), candidates_.end(), candidate), candidates_.end());
    close_candidate(candidate);
    // While more plans may come, an empty list is no failure and the tile keeps waiting.
    if (plan_list_complete_ && candidates_.empty())
        fail_stream(error.isEmpty() ? QStringLiteral("自动线路均不可用。") : QStringLiteral("连接失败：%1").arg(error));
}

void DevicePreview::close_candidate(const std::shared_ptr<CandidateStream>& candidate)
{
    // Set first because closing the session can call back into the handlers, which test this flag.
    candidate->finished = true;
    // Destroying the decoder clears its native source: frames in flight are dropped.
    candidate->decoder.reset();
    if (StreamSocket* session = candidate->socket.data()) {
        session->setParent(this);
        session->close(true);
        // This can run inside a callback of the same session, so deletion waits for the event
        // loop.
        session->deleteLater();
    }
    candidate->socket = nullptr;
}

// Receives each decode result: errors end the stream, results without a picture only update the
// diagnostics, and the first picture decides the race.
void DevicePreview::handle_candidate_result(const std::weak_ptr<CandidateStream>& weak, Result result)
{
    auto candidate = weak.lock();
    if (!stream_wanted_ || !candidate || candidate->finished)
        return;
    if (!result.error.isEmpty()) {
        media::DecodeReport failure = result.diagnostics;
        // The report falls back on the plain error text when the decoder gave no message of its
        // own.
        if (failure.message.isEmpty())
            failure.message = result.error;
        apply_media_failure(make_view_exception(transport::RuntimeDiagnosticEvent::PreviewRuntime,
                                                transport::RuntimeDiagnosticEvent::VideoDecodeFailed, this, QString()),
                            failure);
        // A decoder error from any candidate disconnects the whole stream and not just that
        // runner, since it is treated as a fault of the media runtime.
        report_media_runtime_failure(result.error);
        return;
    }
    if (packet_logs_ < 3) {
        ++packet_logs_;
        qInfo().noquote() << "[preview] packet device=" << device_number_ << "index=" << packet_logs_
                          << "bytes=" << result.packet.size() << "nal=" << result.diagnostics.nal_type
                          << "head=" << QString::fromLatin1(result.packet.left(16).toHex(' '));
    }
    // With a session device the picture stays in a hardware frame, so an empty pixel buffer still
    // counts there; otherwise pixels are required.
    const bool picture = result.has_frame && result.width >= 1 && result.height >= 1 &&
                         (!result.pixels.empty() || session_device_);
    if (!picture) {
        last_decode_.nal_type = result.diagnostics.nal_type;
        last_decode_.send_result = result.diagnostics.send_result;
        last_decode_.receive_result = result.diagnostics.receive_result;
        last_decode_.packet_bytes = result.diagnostics.packet_bytes;
        // step may be null, so it is replaced by an empty string before the conversion.
        last_decode_.step = QString::fromLatin1(result.diagnostics.step ? result.diagnostics.step : "");
        last_decode_.message = result.diagnostics.message;
        return;
    }
    if (!winner_)
        win(candidate, result);
    if (candidate != winner_)
        return;  // lost while its result was queued
    debug_overlay_->note_bytes(static_cast<std::uint64_t>(result.packet.size()));
    debug_overlay_->note_frame(QSize(result.width, result.height));
    show_frame(result);
}

// Called only while there is no winner. It makes the candidate's native source current, which lets
// its hardware frames through, and then closes the others.
void DevicePreview::win(const std::shared_ptr<CandidateStream>& candidate, const Result& result)
{
    winner_ = candidate;
    if (dispatch_)
        dispatch_->set_current(candidate->native_source);
    winner_node_id_ = candidate->plan.node_id;
    winner_authority_ = transport::endpoint_authority(candidate->plan);
    qInfo().noquote() << "[preview] candidate won node=" << QString::fromStdString(winner_node_id_)
                      << "device=" << device_number_ << "frame=" << size_text(result.width, result.height);
    debug_overlay_->begin_stream(candidate->plan, QStringLiteral("预览"), route_text_, 0);
    std::vector<std::shared_ptr<CandidateStream>> others;
    // The list is emptied and refilled with the winner before anything is closed, so code that
    // runs during the closing sees no loser in it.
    others.swap(candidates_);
    candidates_.push_back(candidate);
    for (const auto& other : others)
        if (other != candidate)
            close_candidate(other);
}

void DevicePreview::show_frame(const Result& result)
{
    PreviewStageScope stage(StagePresentFrame);
    if (result.width <= 0 || result.height <= 0 || (result.pixels.empty() && !session_device_))
        return;
    const QSize size(result.width, result.height);
    last_pixmap_ = result.image.isNull() ? QPixmap() : QPixmap::fromImage(result.image);
    // Compared before the cache is replaced below, because the listener further down needs to know
    // about the change.
    const bool size_changed = QSize(cached_native_frame_.width, cached_native_frame_.height) != size;
    // The cache is renewed when it holds no texture or the size changes, not for each frame, so it
    // stands for the picture's format and not for the newest image.
    if (session_device_ && (!carries_texture(cached_native_frame_) || size_changed))
        cached_native_frame_ = last_native_frame();

    ++frames_shown_;
    // A shown picture ends a running operation: the spinner, its timer and the status are cleared
    // together.
    spinner_->reset();
    operation_timer_.stop();
    operation_active_ = false;
    operation_status_.clear();
    operation_since_ = QDateTime();
    debug_overlay_->set_status_text(QStringLiteral("已连接"));

    const bool landscape = orientation_ == 1;
    if (native_view_) {
        native_view_->set_rotated(landscape);
        // Later frames reach the view from the decoder threads directly.
        if (native_view_->frame_size().isEmpty() && carries_texture(cached_native_frame_))
            native_view_->submit_frame(cached_native_frame_, landscape);
    } else {
        video_label_->setPixmap(result.display_image.isNull() ? QPixmap() : QPixmap::fromImage(result.display_image));
        refresh_backdrops();
    }
    if (size != decoded_frame_size_)
        decoded_frame_size_ = size;

    QPointer<DevicePreview> self(this);
    // Jobs and listeners can destroy the tile or restart the stream. After each call both the
    // pointer and the generation are compared, and a mismatch stops work on what is now an old
    // frame.
    const quint64 generation = stream_generation_;
    pump_control_jobs();
    if (!self || stream_generation_ != generation)
        return;
    // Runs for the first picture and again when the size changes, not for each frame.
    if (native_frame_listener_ && carries_texture(cached_native_frame_) && (!first_frame_shown_ || size_changed)) {
        // Called through a copy, so the listener may replace or clear the member while it runs.
        auto listener = native_frame_listener_;
        listener(cached_native_frame_);
        if (!self || stream_generation_ != generation)
            return;
    }
    if (pixmap_listener_ && !session_device_) {
        auto listener = pixmap_listener_;
        listener(last_pixmap());
        if (!self || stream_generation_ != generation)
            return;
    }
    // Authorization is asked for once a picture is on show, and the flag keeps later frames from
    // repeating it.
    if (!first_frame_shown_) {
        first_frame_shown_ = true;
        qInfo().noquote() << "[preview] first frame received device=" << device_number_
                          << "size=" << size_text(result.width, result.height) << "route=" << route_text_;
        request_control_authorization();
    }
}

// ---- failures ------------------------------------------------------------------

void DevicePreview::fail_stream(const QString& message)
{
    // Several causes can report the same breakdown; once the stream is no longer wanted, further
    // reports do nothing.
    if (!stream_wanted_)
        return;
    transport::RuntimeDiagnosticEvent event = make_view_exception(
        transport::RuntimeDiagnosticEvent::PreviewRuntime, transport::RuntimeDiagnosticEvent::RealtimeConnectFailed,
        this, device_number_);
    event.error_text = message;
    transport::report_runtime_event(std::move(event));
    qWarning().noquote() << "[preview] stream failed device=" << device_number_ << "message=" << message
                         << "first_frame=" << first_frame_shown_;
    // disconnect_stream can lead to the tile's destruction, so members are used after it only if
    // the guard still holds.
    QPointer<DevicePreview> self(this);
    disconnect_stream(false);
    if (!self)
        return;
    // An active operation keeps its own status text.
    if (!operation_active_)
        debug_overlay_->set_status_text(QStringLiteral("重连中"));
    if (state_callback_) {
        auto callback = state_callback_;
        callback();
    }
}

// The view's error handler calls this too, so the view is hidden and not deleted while its handler
// runs. gpu_media_failed_ stays set until rebuild_native_view clears it.
void DevicePreview::stop_gpu_media(const QString& error)
{
    gpu_media_failed_ = true;
    disconnect_stream(false);
    if (native_view_)
        native_view_->hide();
    video_label_->clear();
    debug_overlay_->set_status_text(QStringLiteral("GPU 媒体失败"));
    // State 8 is the one relayout shows as a failed connection. It is set after the disconnect, so
    // the teardown does not cover the error.
    spinner_->set_state(8, error);
    qWarning().noquote() << "[preview] GPU media stopped error=" << error;
}

// With a session device the failure stops GPU media and goes to error_handler_. Without one the
// tile just disconnects and shows the runtime as unavailable, unless an operation is using the
// spinner.
void DevicePreview::report_media_runtime_failure(const QString& error)
{
    if (session_device_) {
        QPointer<DevicePreview> self(this);
        stop_gpu_media(error);
        if (self && error_handler_) {
            auto handler = error_handler_;
            handler(error);
        }
        return;
    }
    disconnect_stream(false);
    if (!operation_active_) {
        debug_overlay_->set_status_text(QStringLiteral("运行库不可用"));
        spinner_->set_state(8, QStringLiteral("预览运行库不可用"));
    }
    qWarning().noquote() << "[preview] media runtime unavailable error=" << error;
}

}  // namespace orvane::ui
