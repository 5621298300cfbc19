#pragma once

#include "app/platform/runtime_event.h"
#include "core/client_exception.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "media/control_video_decoder.h"
#include "media/decoded_frame.h"
#include "ui/control/stream_socket.h"
#include "ui/control/surface_timer.h"
#include "ui/video/orientation.h"

#include <QDateTime>
#include <QFrame>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QLabel;

namespace orvane::media {
class AsyncAudioDecoder;
class AudioOutput;
class D3d11VideoDevice;
class FfmpegRuntime;
}  // namespace orvane::media

namespace orvane::transport {
class RtcWarmPool;
}

namespace orvane::ui {

class ConnectionSpinner;
class D3dVideo;
class GpuVideo;
class StreamDebugOverlay;

// What a control surface and its window need from outside; tests replace
// parts of it.
struct ControlSurfaceEnvironment {
    StreamSocketFactory socket_factory = realtime_socket_factory();
    // Runs job once after ms unless context is gone first.
    std::function<void(int ms, QObject* context, std::function<void()> job)> single_shot;
    // The restartable input timers: touch moves, typed text, editor probe.
    SurfaceTimerFactory timers = qt_surface_timers();
    // Where client exceptions go; empty for the process-wide reporter.
    std::function<void(core::ClientException)> client_exceptions;
    // The FFmpeg folder; empty for the program's folder.
    QString ffmpeg_directory;
    // Monotonic milliseconds for the route race's timer and the window's
    // re-race debounce; empty for a steady clock.
    std::function<qint64()> clock;
    // The wall-clock time a device operation's wait counts with; empty for
    // the system clock.
    std::function<QDateTime()> now;
};

// The media stage of one control window: opens the device's HD realtime
// stream, decodes it into the video view, plays its sound and watches its
// health, and turns mouse, wheel, keys, text and clipboard into control
// messages for the device. The window drives it and reacts to its callbacks.
// GUI thread, except the native frame path (decoder and video threads through
// the NativeDispatch).
class ControlSurface : public QFrame {
public:
    using Environment = ControlSurfaceEnvironment;

    // Shared with the decoder and video threads; only with a D3dVideo.
    struct NativeDispatch {
        std::atomic<quint64> stream{0};
        std::atomic<bool> own_frames_started{false};
        std::atomic<bool> closed{false};
        std::atomic<bool> media_enabled{true};
        std::mutex mutex;
        std::function<void(media::NativeVideoFrame, std::function<bool()>)> sink;
        std::function<void(std::function<void()>)> dispatcher;
        QPointer<QObject> context;
    };

    using NativeFrameSink = std::function<void(media::NativeVideoFrame, std::function<bool()>)>;

    // One stream of a route race. The socket belongs to the surface (its
    // QObject child); `identity` recognises its callbacks after it won.
    struct PendingCandidate {
        StreamSocket* socket = nullptr;
        const StreamSocket* identity = nullptr;
        quint64 stream = 0;
        std::unique_ptr<media::AsyncAudioDecoder> audio;
        core::RealtimePlan plan;
        bool won = false;
        ~PendingCandidate();
    };

    ControlSurface(core::RealtimePlan plan, std::function<void(DisplayOrientation)> orientation_changed,
                   QWidget* parent, transport::RtcWarmPool* warm_pool,
                   std::shared_ptr<media::D3d11VideoDevice> session_device, Environment environment = {});
    ~ControlSurface() override;

    void set_route_name(const QString& name);
    void set_status(int state, const QString& text);
    // Opens one candidate per valid plan at once; the first decoded picture
    // takes over unless a raced route plays and it is not clearly faster.
    void race_routes(std::vector<core::RealtimePlan> plans);
    void switch_to_plan(const core::RealtimePlan& plan, bool seamless);
    void cancel_pending_streams();
    void reopen_with_plan(const core::RealtimePlan& plan);
    void close_stream();
    void fail_with_message(const QString& text);
    void enter_operation_state(bool restore);
    void leave_operation_state();
    void set_media_visible(bool visible);
    void show_handoff_pixmap(const QPixmap& pixmap);
    void show_handoff_frame(const media::NativeVideoFrame& frame);
    NativeFrameSink native_frame_sink();
    bool awaiting_own_frame() const;
    // A preview tile's picture stands in until the surface's own first one.
    bool showing_handoff_picture() const { return handoff_shown_; }
    // Hand-off pictures put on screen so far (the window's life).
    int handoff_pictures() const { return handoff_pictures_; }
    void note_handoff_activity();
    void set_orientation(DisplayOrientation orientation, bool report);
    DisplayOrientation orientation() const { return orientation_; }
    void toggle_orientation();
    QSize frame_size() const;
    QPixmap grab_frame();
    std::string current_endpoint() const;
    void set_shape_masks(const QImage& coverage, const QImage& edge);
    // The masks last handed to the view.
    QImage coverage_mask() const { return coverage_mask_; }
    QImage edge_mask() const { return edge_mask_; }
    QFrame* navigation_toolbar() const { return navigation_toolbar_; }
    media::ControlVideoDecoder::Presentation presentation() const;

    void set_first_frame_callback(std::function<void()> cb) { first_frame_ = std::move(cb); }
    void set_latency_callback(std::function<void(qint64)> cb) { latency_ = std::move(cb); }
    void set_node_callback(std::function<void(const std::string&)> cb) { node_changed_ = std::move(cb); }
    void set_failure_callback(std::function<void(const QString&)> cb) { failure_ = std::move(cb); }
    // After each message sent with notify.
    void set_activity_callback(std::function<void()> cb) { activity_ = std::move(cb); }
    // Each input operation in device-independent form, for group control.
    void set_synchronized_control_callback(std::function<void(const core::SynchronizedControl&)> cb)
    {
        synchronized_control_ = std::move(cb);
    }

    // One period of the freeze watchdog (its timer calls this every 5000 ms).
    void run_watchdog();

    // For the window and tests.
    const Environment& environment() const { return env_; }
    const core::RealtimePlan& plan() const { return plan_; }
    QWidget* video_view() const { return view_; }
    D3dVideo* d3d_video() const;
    ConnectionSpinner* spinner() const { return spinner_; }
    StreamDebugOverlay* debug_overlay() const { return debug_overlay_; }
    QLabel* audio_status() const { return audio_status_; }
    QLabel* latency_badge() const { return latency_badge_; }
    StreamSocket* hd_socket() const { return hd_socket_; }
    quint64 hd_stream() const { return hd_stream_; }
    bool socket_ready() const { return socket_ready_; }
    bool first_frame_seen() const { return first_frame_seen_; }
    bool closing() const { return closing_; }
    bool media_active() const { return media_active_; }
    bool operation_in_progress() const { return operation_in_progress_; }
    QSize accepted_size() const { return accepted_size_; }
    QSize device_size() const { return device_size_; }
    QRect video_rect() const { return video_rect_; }
    int frames_presented() const { return frames_presented_; }
    media::ControlVideoDecoder* video_decoder() const { return video_decoder_.get(); }
    media::AudioOutput* audio_output() const { return audio_output_.get(); }
    const std::vector<std::shared_ptr<PendingCandidate>>& candidates() const { return candidates_; }
    StreamSocket* replacement_socket() const { return replacement_socket_; }
    quint64 replacement_stream() const { return replacement_stream_; }
    bool replacement_ready() const { return replacement_ready_; }
    qint64 current_race_ms() const { return current_race_ms_; }
    quint64 route_generation() const { return route_generation_; }
    // Runs a decoder result as if the decoder had delivered it.
    void handle_decoder_result(media::ControlVideoDecoder::Result result);

    // ---- input (control_input.cpp) and the device's answers (control_replies.cpp)

    // True while a hand-off picture shows and no socket is ready: input is
    // accepted and dropped.
    bool input_gated() const;
    // Sends one control message on the ready socket; false when it was dropped
    // or failed. A sent message with notify runs the activity callback.
    bool send_control(const std::string& text, bool notify);
    // Key down now, key up 80 ms later.
    void send_key(int keycode, int meta_state);
    // action 0 down, 1 up, 2 move at a point of the surface.
    void send_touch(int action, const QPoint& point);
    // Sends the typed text collected so far.
    void send_text();
    void send_paste(const QString& text);
    void schedule_clipboard_fetch();
    void send_mouse_navigation(int keycode);
    // 0 Back, 1 Home, 2 Recent.
    void send_navigation_button(int id);
    void probe_editor();
    bool send_editor_text(const QString& text);
    void end_editor_session();
    // A byte message of the control channel; false when it is no device reply.
    bool handle_device_reply(const QByteArray& bytes);
    // A text message of the HD socket.
    void on_control_text(const QString& text);
    void on_editor_state(const QJsonObject& reply);

    bool touch_pressed() const { return pressed_; }
    bool move_pending() const { return move_pending_; }
    const QString& typed_text() const { return typed_text_; }
    bool composing() const { return composing_; }
    int sequence_counter() const { return sequence_counter_; }
    int awaited_sequence() const { return awaited_sequence_; }
    const QString& editor_id() const { return editor_id_; }
    int queued_editor_texts() const { return queued_texts_.size(); }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct DecodeDiagnostics {
        int nal_type = -1;
        int send_result = 0;
        int receive_result = 0;
        QString step;
        QString text;
    };

    // Stream life.
    void open_hd_stream();
    void open_socket(StreamSocket* socket, quint64 stream, const core::RealtimePlan& plan, bool replacement = false);
    bool load_media_runtime();
    bool is_replacement(const StreamSocket* socket, quint64 session) const;
    void replacement_ready_now();
    void replacement_first_frame_check(StreamSocket* socket, quint64 media);
    void replacement_lost(bool closed, const QString& text);
    void promote_replacement(const media::ControlVideoDecoder::Result& result);

    // Route race (control_race.cpp).
    qint64 race_elapsed() const;
    void open_candidate(const std::shared_ptr<PendingCandidate>& candidate);
    bool listed(const PendingCandidate* candidate) const;
    void remove_candidate(const std::shared_ptr<PendingCandidate>& candidate);
    void candidate_ended(const std::shared_ptr<PendingCandidate>& candidate, bool closed, const QString& text);
    void candidate_first_frame_check(const std::shared_ptr<PendingCandidate>& candidate, quint64 media);
    void candidate_picture(const std::shared_ptr<PendingCandidate>& candidate,
                           const media::ControlVideoDecoder::Result& result);
    // A result of a candidate or the replacement: true when its stream has
    // just become the HD stream and the result is its first picture.
    bool take_pending_result(const media::ControlVideoDecoder::Result& result);
    void adopt_audio(std::unique_ptr<media::AsyncAudioDecoder> decoder);
    void begin_new_hd_stream(const media::ControlVideoDecoder::Result& result);
    void release_socket(StreamSocket* socket);
    void replace_hd_socket();
    void socket_lost();
    void hd_media_started();
    void first_frame_check(StreamSocket* socket, quint64 session, quint64 media);
    void close_decoder_stream(quint64& stream);
    // The decoder fell behind on a stream: its socket asks the device for a
    // new IDR picture.
    void request_keyframe(quint64 stream);
    void report_event(int code, const std::function<void(transport::RuntimeDiagnosticEvent&)>& fill);
    bool is_hd(const StreamSocket* socket, quint64 session) const;

    // Sound.
    void ensure_audio_output(bool wanted);
    void recreate_audio_decoder();
    void destroy_audio();
    void connect_audio();
    void audio_failed(const QString& text);

    // Pictures.
    void decode_failed(const media::ControlVideoDecoder::Result& result);
    void accept_picture(QPixmap pixmap, media::ControlVideoDecoder::Result* result);
    QSize screen_picture_size() const;
    void present_current(media::ControlVideoDecoder::Result* result);
    void bind_stream(quint64 stream);
    void rebuild_d3d_view();
    void build_view();
    void relayout();
    void apply_orientation(DisplayOrientation orientation, bool report);
    void clear_picture();

    void build_navigation_toolbar();

    // Input.
    void build_input_timers();
    void drop_pending_input();
    void move_timer_fired();
    bool drop_gated_press();
    // The device pixel under a point of the surface.
    QPoint device_point(const QPoint& point) const;
    void mirror(const core::SynchronizedControl& control);
    void reply_error(const QString& text, int length, int type);

    core::RealtimePlan plan_;
    QString route_name_;
    QPointer<transport::RtcWarmPool> warm_pool_;
    Environment env_;
    StreamSocket* hd_socket_ = nullptr;
    quint64 hd_stream_ = 0;

    QWidget* view_ = nullptr;
    std::shared_ptr<media::D3d11VideoDevice> session_device_;
    QImage coverage_mask_;
    QImage edge_mask_;
    std::shared_ptr<NativeDispatch> dispatch_;
    QLabel* latency_badge_ = nullptr;
    QLabel* keyboard_hint_ = nullptr;
    QLabel* audio_status_ = nullptr;
    StreamDebugOverlay* debug_overlay_ = nullptr;
    ConnectionSpinner* spinner_ = nullptr;
    QFrame* navigation_toolbar_ = nullptr;

    QRect video_rect_;
    QSize device_size_;
    QSize accepted_size_;
    QSize candidate_size_;
    int candidate_count_ = 0;
    QPixmap last_pixmap_;
    QImage last_image_;
    media::NativeVideoFrame last_native_frame_;
    DisplayOrientation orientation_ = Portrait;
    int frames_presented_ = 0;
    int handoff_pictures_ = 0;
    int frames_at_last_tick_ = 0;
    qint64 packets_at_last_tick_ = 0;
    DecodeDiagnostics last_decode_;

    std::unique_ptr<media::ControlVideoDecoder> video_decoder_;
    std::unique_ptr<media::AsyncAudioDecoder> audio_decoder_;
    std::unique_ptr<media::AudioOutput> audio_output_;
    bool audio_output_failed_ = false;
    std::shared_ptr<media::FfmpegRuntime> media_runtime_;

    bool socket_ready_ = false;
    bool media_active_ = true;
    bool first_frame_seen_ = false;
    bool operation_in_progress_ = false;
    bool handoff_shown_ = false;
    bool closing_ = false;
    bool close_reported_ = false;

    quint64 route_generation_ = 0;
    quint64 session_counter_ = 0;
    quint64 session_generation_ = 0;

    // Route race and seamless switch.
    std::vector<std::shared_ptr<PendingCandidate>> candidates_;
    // The last winner: its callbacks keep serving while it is the HD socket.
    std::shared_ptr<PendingCandidate> won_candidate_;
    StreamSocket* replacement_socket_ = nullptr;
    quint64 replacement_stream_ = 0;
    std::unique_ptr<media::AsyncAudioDecoder> replacement_audio_;
    core::RealtimePlan replacement_plan_;
    bool replacement_ready_ = false;
    quint64 replacement_session_ = 0;
    qint64 race_started_ms_ = 0;
    qint64 current_race_ms_ = 0;
    quint64 media_generation_ = 0;

    QTimer watchdog_;

    std::function<void(DisplayOrientation)> orientation_changed_;
    std::function<void()> first_frame_;
    std::function<void(qint64)> latency_;
    std::function<void(const std::string&)> node_changed_;
    std::function<void(const QString&)> failure_;
    std::function<void()> activity_;
    std::function<void(const core::SynchronizedControl&)> synchronized_control_;
    std::function<void(core::ClientException)> client_exception_sink_;

    // Input state.
    bool pressed_ = false;
    bool touch_down_sent_ = false;
    QPoint press_point_;
    QPoint pending_move_;
    bool move_pending_ = false;
    QString typed_text_;
    bool composing_ = false;
    bool keyboard_hint_shown_ = false;
    std::unique_ptr<SurfaceTimer> move_timer_;
    std::unique_ptr<SurfaceTimer> text_timer_;
    std::unique_ptr<SurfaceTimer> probe_timer_;
    // Remote editor: the device's text field under the last tap.
    int sequence_counter_ = 0;
    int awaited_sequence_ = 0;  // 0: no probe running
    double tap_x_ = 0;
    double tap_y_ = 0;
    QString editor_id_;  // empty: no editor session
    QStringList queued_texts_;
};

}  // namespace orvane::ui
