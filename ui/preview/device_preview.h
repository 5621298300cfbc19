#pragma once

#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "media/decoded_frame.h"
#include "media/preview_decoder.h"
#include "ui/control/navigation_shapes.h"
#include "ui/control/stream_socket.h"
#include "ui/control/surface_timer.h"
#include "ui/preview/native_dispatch.h"

#include <QDateTime>
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::transport {
class RtcWarmPool;
}

namespace orvane::ui {

class ConnectionSpinner;
class D3dVideo;
class PreviewGlassFrame;
class PreviewShareLabel;
class StreamDebugOverlay;

namespace components {
class LineLabel;
}

// The largest whole unit of time from `now` to `end`: "%1天", "%1时", "%1分" or
// "%1秒"; "已过期" once reached, "时间未知" when either time is invalid.
QString remaining_time_text(const QDateTime& end, const QDateTime& now);

// A hardware frame on a session device (what a tile passes on to views).
inline bool carries_texture(const media::NativeVideoFrame& frame)
{
    return frame.frame && frame.device;
}

// What a tile needs from outside; tests replace the sockets and the
// passthrough timers (16 ms touch moves, 15000 ms batch authorization).
struct DevicePreviewEnvironment {
    StreamSocketFactory socket_factory = realtime_socket_factory();
    SurfaceTimerFactory timers = qt_surface_timers();
};

// The live preview tile of one device on the wall. The wall drives each
// connection attempt: prepare_candidate_plans, apply_plan per plan it gets,
// show_routes_unavailable when no plan is pending any more. The tile opens one
// candidate session per plan at once; the first candidate whose decoder yields
// a picture wins and the others close. It never retries by itself: after a
// stream failure it runs the state callback and the wall starts the next
// attempt. A control window opening for the same device borrows the picture
// (listeners, native sink, retention) until its own stream shows.
//
// GUI thread, except the native frame path: hardware frames of the winner go
// from the decoder threads through the NativeDispatch straight to the view
// and to a control window's sink.
//
// Passthrough control drives the device over the winner's "control"
// channel: touches and navigation keys while the wall's passthrough mode is
// on, and queued control jobs (batch paste). The device accepts control on a
// preview stream only after a "preview_control" request naming the control
// endpoint of a fresh plan was acknowledged with "preview_control_state".
class DevicePreview : public QFrame {
public:
    using Environment = DevicePreviewEnvironment;
    using NativeFrameSink = std::function<void(media::NativeVideoFrame, std::function<bool()>)>;
    using PlanCompletion = std::function<void(std::optional<core::RealtimePlan>, std::string)>;
    using PlanRequester = std::function<void(PlanCompletion)>;

    using NativeSource = PreviewNativeSource;
    using NativeDispatch = PreviewNativeDispatch;

    // One started plan. The callbacks of its socket and decoder hold it weakly.
    struct CandidateStream {
        core::RealtimePlan plan;
        QPointer<StreamSocket> socket;
        std::unique_ptr<media::PreviewDecoder> decoder;
        std::shared_ptr<NativeSource> native_source;
        bool finished = false;  // closed, or failed as winner: its results are ignored
        bool ready = false;
    };

    // The failure record of the last decoder result without a picture.
    struct DecodeDiagnostics {
        int nal_type = -1;
        int send_result = 0;
        int receive_result = 0;
        int packet_bytes = 0;
        QString step;
        QString message;
    };

    // The navigation keys are the control surface's (kNavigationShapes):
    // a row's index is its key id, whose key message navigation_key_message gives.
    using NavigationKey = NavigationShape;

    // The passthrough control's flags that decide the key mode.
    struct PassthroughFlags {
        bool enabled = false;
        bool active = false;
        bool holds_control = false;
        bool granted = false;
    };

    // One "preview_control" sent and not yet answered.
    struct AuthorizationRequest {
        bool enabled = false;
        quint64 generation = 0;  // the request generation it was sent with
    };

    // A batch of ready-made control messages (UTF-8 JSON texts) to send in
    // order once the device grants control. The plan requester obtains the
    // plan whose control endpoint the request names; the completion gets ""
    // on success or the error text, exactly once.
    struct ControlJob {
        std::vector<std::string> messages;
        PlanRequester plan_requester;
        std::function<void(QString)> completion;
    };

    // A control window's latency as it published it last.
    struct ControlLatency {
        qint64 ms = 0;
        bool valid = false;
    };

    using Clock = std::function<QDateTime()>;

    DevicePreview(std::function<void()> activation, QWidget* parent, transport::RtcWarmPool* owner,
                  std::shared_ptr<media::D3d11VideoDevice> session_device, Environment environment = {});
    ~DevicePreview() override;

    // The wall's side.
    void prepare_candidate_plans(const QString& route);
    void apply_plan(const core::RealtimePlan& plan, const QString& route);
    void show_routes_unavailable();
    void disconnect_stream(bool keep_jobs);
    void set_media_visible(bool visible);
    void set_route_label(const QString& route);
    // The device's facts: name, plan, Android version, configuration, number,
    // expiry and share.
    void set_device(const core::DeviceSummary& device);
    // 5, 10 or 15: the wall's most tiles per portrait row.
    void set_density(int density);
    int density() const { return density_; }
    void apply_wall_layout(int density, int orientation, const QSize& size);
    void set_deselect_callback(std::function<void()> callback) { deselect_callback_ = std::move(callback); }
    void set_state_callback(std::function<void()> callback) { state_callback_ = std::move(callback); }
    void set_plan_callbacks(PlanRequester requester, std::function<void()> input_sent);

    // Passthrough control (the wall's side).
    void set_passthrough(bool enabled, bool active);
    void queue_control_messages(const std::vector<std::string>& messages, PlanRequester plan_requester,
                                std::function<void(QString)> completion);
    void cancel_control_jobs();
    void release_passthrough_touch();
    // wss://<host:port of the stream endpoint>/rtc/secure/<device id>?<its
    // query>; empty when the plan has no endpoint or device id.
    static std::string control_endpoint_for(const core::RealtimePlan& plan);

    // The control window's side. Every live tile shows a valid published
    // latency; an invalid one returns each tile to its own.
    static void broadcast_control_latency(ControlLatency latency);
    void set_retained_for_control(bool retained);
    void set_error_handler(std::function<void(QString)> handler) { error_handler_ = std::move(handler); }
    void set_pixmap_listener(std::function<void(QPixmap)> listener) { pixmap_listener_ = std::move(listener); }
    void set_native_frame_listener(std::function<void(media::NativeVideoFrame)> listener)
    {
        native_frame_listener_ = std::move(listener);
    }
    void set_native_frame_sink(NativeFrameSink sink);
    QPixmap last_pixmap() const;
    media::NativeVideoFrame last_native_frame() const;
    bool frame_is_landscape() const;
    bool has_stream() const { return stream_wanted_ || !candidates_.empty(); }
    bool media_active() const { return media_active_; }
    bool retained_for_control() const { return retained_for_control_; }
    // The session device the tile decodes on; a control window taking over
    // its picture renders on the same one.
    const std::shared_ptr<media::D3d11VideoDevice>& session_device() const { return session_device_; }
    qint64 received_packets() const;

    // A device restart, factory reset or other operation shown instead of the
    // stream; the first frame of a new stream also ends it.
    void enter_operation_state(const QString& status, const QDateTime& since);
    void finish_operation();
    bool in_operation_state() const { return operation_active_; }
    const QString& operation_status() const { return operation_status_; }

    // 1 landscape, anything else portrait.
    void set_orientation(int orientation);
    int orientation() const { return orientation_; }
    // The number the log lines name the device by (the wall's device number).
    void set_device_number(const QString& number);
    const QString& device_number() const { return device_number_; }

    // Lays the overlays out for the size, density, orientation and key mode.
    void relayout();
    void refresh_expiry();
    void refresh_operation_status();
    void refresh_latency_text();
    void refresh_backdrops();
    void sync_glass_mask();
    void refresh_key_mode();
    void set_passthrough_flags(const PassthroughFlags& flags);
    bool in_key_mode() const;
    // The time the texts count from (the wall clock unless replaced).
    void set_clock(Clock clock);

    // Shows the last frame again after a layout change or a disconnect.
    void present_last_frame();
    // Builds the native view anew (a tile with a session device only).
    void rebuild_native_view();
    QPixmap oriented_last_pixmap() const;

    // One period of the no-frame watchdog (its timer calls this every 5000 ms).
    void check_no_frame();

    // For the wall, the control window and tests.
    const QString& route_text() const { return route_text_; }
    const std::string& winner_node_id() const { return winner_node_id_; }
    const std::string& winner_endpoint_authority() const { return winner_authority_; }
    qint64 preview_latency() const { return preview_latency_; }
    bool stream_ready() const { return stream_ready_; }
    bool first_frame_shown() const { return first_frame_shown_; }
    bool plan_list_complete() const { return plan_list_complete_; }
    int frames_shown() const { return frames_shown_; }
    quint64 stream_generation() const { return stream_generation_; }
    QSize decoded_frame_size() const { return decoded_frame_size_; }
    const std::vector<std::shared_ptr<CandidateStream>>& candidates() const { return candidates_; }
    const std::shared_ptr<CandidateStream>& winner() const { return winner_; }
    StreamSocket* own_session() const { return own_session_.get(); }
    const std::shared_ptr<NativeDispatch>& native_dispatch() const { return dispatch_; }
    const DecodeDiagnostics& last_decode() const { return last_decode_; }
    D3dVideo* native_view() const { return native_view_; }
    QLabel* video_label() const { return video_label_; }
    ConnectionSpinner* spinner() const { return spinner_; }
    StreamDebugOverlay* debug_overlay() const { return debug_overlay_; }
    QTimer* watchdog_timer() { return &watchdog_; }
    QTimer* operation_timer() { return &operation_timer_; }
    QTimer* expiry_timer() { return &expiry_timer_; }
    PreviewGlassFrame* info_overlay() const { return info_overlay_; }
    PreviewGlassFrame* expiry_badge() const { return expiry_badge_; }
    PreviewGlassFrame* share_badge() const { return share_badge_; }
    PreviewShareLabel* share_label() const { return share_label_; }
    components::LineLabel* name_label() const { return name_label_; }
    components::LineLabel* meta_label() const { return meta_label_; }
    components::LineLabel* remaining_label() const { return remaining_label_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* number_label() const { return number_label_; }
    QLabel* latency_label() const { return latency_label_; }
    QWidget* key_bar() const { return key_bar_; }
    bool native_source_is_current(const std::shared_ptr<NativeSource>& source) const;
    // The passthrough control's state, for tests.
    const PassthroughFlags& passthrough_flags() const { return passthrough_; }
    bool passthrough_requested() const { return passthrough_requested_; }
    bool passthrough_holds_control() const { return passthrough_.holds_control; }
    bool control_requested() const { return control_requested_; }
    bool control_granted() const { return passthrough_.granted; }
    bool control_failure_reported() const { return failure_reported_; }
    bool touch_held() const { return touch_down_; }
    std::size_t pending_requests() const { return pending_requests_.size(); }
    std::size_t queued_jobs() const { return control_jobs_.size(); }
    bool jobs_pending() const { return jobs_pending_; }
    bool job_plan_pending() const { return job_plan_pending_; }
    // Runs a decoder result of a candidate as if its decoder had delivered it.
    void handle_candidate_result(const std::weak_ptr<CandidateStream>& candidate, media::PreviewDecoder::Result result);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The stream.
    bool in_restart_or_restore() const;
    void start_candidate(const core::RealtimePlan& plan);
    void handle_candidate_finished(const std::weak_ptr<CandidateStream>& candidate, const QString& error);
    void handle_candidate_ready(const std::weak_ptr<CandidateStream>& candidate);
    void close_candidate(const std::shared_ptr<CandidateStream>& candidate);
    void win(const std::shared_ptr<CandidateStream>& candidate, const media::PreviewDecoder::Result& result);
    void show_frame(const media::PreviewDecoder::Result& result);
    void fail_stream(const QString& message);
    void stop_gpu_media(const QString& error);
    void report_media_runtime_failure(const QString& error);
    void restart_watchdog();
    void note_latency(qint64 ms);

    // The picture.
    std::shared_ptr<NativeSource> make_native_source(media::PreviewDecoder* decoder);
    void sync_presentation();
    void build_overlays();
    void update_key_bar(const QRect& info);
    void build_key_bar();
    QDateTime now() const;

    // Passthrough control of the winner's session.
    void pump_control_jobs();
    void request_control_authorization();
    void complete_control_authorization(std::optional<core::RealtimePlan> plan, const std::string& error);
    void handle_reply_bytes(const QByteArray& bytes);
    void handle_control_state(const QString& text);
    void send_navigation_key(int key);
    bool send_control_request(bool enabled, const std::string& endpoint);
    bool end_passthrough();
    void release_idle_control();
    void leave_passthrough();
    bool send_touch(int action, const QPoint& point);
    void press_touch(const QPoint& point);
    void touch_move_fired();
    bool send_authorized_control(const std::string& text);
    bool send_on_control_channel(const std::string& text);
    StreamSocket* control_transport() const;
    bool control_channel_ready() const;
    void fail_passthrough_control();
    void finish_control_jobs(const QString& error);
    void complete_batch_plan(std::optional<core::RealtimePlan> plan, const std::string& error);
    std::deque<ControlJob> take_control_jobs();
    static void complete_control_jobs(std::deque<ControlJob>& jobs, const QString& error);
    bool press_on_overlay(const QPoint& point) const;

    Environment env_;
    std::function<void()> activation_;
    std::shared_ptr<media::D3d11VideoDevice> session_device_;
    QPointer<transport::RtcWarmPool> owner_;
    std::unique_ptr<StreamSocket> own_session_;
    std::vector<std::shared_ptr<CandidateStream>> candidates_;
    std::shared_ptr<CandidateStream> winner_;
    std::shared_ptr<NativeDispatch> dispatch_;

    bool stream_wanted_ = false;
    bool first_frame_shown_ = false;
    bool plan_list_complete_ = true;
    bool media_active_ = true;
    bool stream_ready_ = false;
    bool visible_ = true;
    bool retained_for_control_ = false;
    bool gpu_media_failed_ = false;
    quint64 stream_generation_ = 0;

    QString device_number_;
    QString route_text_;
    std::string winner_node_id_;
    std::string winner_authority_;
    qint64 preview_latency_ = -1;
    int frames_shown_ = 0;
    int packet_logs_ = 0;
    DecodeDiagnostics last_decode_;
    QPixmap last_pixmap_;
    media::NativeVideoFrame cached_native_frame_;
    QSize decoded_frame_size_{0, 0};
    int orientation_ = 0;
    int density_ = 5;
    Clock clock_;

    // The device's facts.
    QString expiry_text_;
    QString share_end_text_;
    QString counterparty_;
    bool granted_out_ = false;
    bool shared_with_me_ = false;
    QTimer expiry_timer_;

    ControlLatency control_latency_;
    // Passthrough control: the key-mode flags, then the rest of its state.
    PassthroughFlags passthrough_;
    bool passthrough_requested_ = false;
    quint64 passthrough_generation_ = 0;
    bool touch_down_ = false;
    QPoint last_touch_point_;
    bool control_requested_ = false;
    bool failure_reported_ = false;
    quint64 request_generation_ = 0;
    std::deque<AuthorizationRequest> pending_requests_;
    std::deque<ControlJob> control_jobs_;
    quint64 job_generation_ = 0;
    bool jobs_pending_ = false;
    bool job_plan_pending_ = false;
    bool job_sending_ = false;
    std::unique_ptr<SurfaceTimer> touch_move_timer_;
    std::unique_ptr<SurfaceTimer> authorization_timeout_;

    bool operation_active_ = false;
    // The device's online flag as the wall last gave it.
    bool device_online_ = true;
    QString operation_status_;
    QDateTime operation_since_;
    QTimer operation_timer_;

    // The no-frame watchdog.
    QTimer watchdog_;
    qint64 packet_baseline_ = 0;
    const void* baseline_session_ = nullptr;
    int frames_at_last_check_ = 0;

    QLabel* video_label_ = nullptr;
    D3dVideo* native_view_ = nullptr;
    StreamDebugOverlay* debug_overlay_ = nullptr;
    ConnectionSpinner* spinner_ = nullptr;
    PreviewGlassFrame* info_overlay_ = nullptr;
    PreviewGlassFrame* expiry_badge_ = nullptr;
    PreviewGlassFrame* share_badge_ = nullptr;
    PreviewShareLabel* share_label_ = nullptr;
    components::LineLabel* remaining_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    components::LineLabel* name_label_ = nullptr;
    components::LineLabel* meta_label_ = nullptr;
    QLabel* number_label_ = nullptr;
    QLabel* latency_label_ = nullptr;
    QWidget* key_bar_ = nullptr;

    std::function<void()> deselect_callback_;

    std::function<void()> state_callback_;
    PlanRequester plan_requester_;
    std::function<void()> input_sent_;
    std::function<void(QString)> error_handler_;
    std::function<void(QPixmap)> pixmap_listener_;
    std::function<void(media::NativeVideoFrame)> native_frame_listener_;
};

}  // namespace orvane::ui
