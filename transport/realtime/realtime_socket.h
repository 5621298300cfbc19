#pragma once

#include "core/realtime_plan.h"
#include "transport/realtime/rtc_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::transport {

class RtcWarmPool;
class SignallingSocket;
struct SignallingCloseState;

// One realtime session to one rented device: a signalling websocket over
// which the offer and answer travel, and a peer connection carrying H.264
// video, optional Opus audio and the "control" data channel. Lives on the
// thread that made it (the GUI thread); every callback runs there except the
// two media sinks, which run on the WebRTC threads.
class RealtimeSocket : public QObject {
public:
    using BytesHandler = std::function<void(const QByteArray&)>;
    using TextHandler = std::function<void(const QString&)>;

    // Sinks and counters shared with the WebRTC threads.
    struct DirectMedia {
        std::mutex mutex;  // guards the two sinks only
        BytesHandler video_sink;
        BytesHandler audio_sink;
        std::atomic<qint64> video_packets{0};
        std::atomic<qint64> media_bytes{0};
    };

    // One peer connection, shared by the session and every WebRTC callback.
    struct RtcSession : std::enable_shared_from_this<RtcSession> {
        // The last reference may go on a library thread inside one of the
        // backend's callbacks: the backend then goes to the signalling
        // worker, since a teardown there would wait on that very callback.
        ~RtcSession();

        std::mutex mutex;  // guards owner only
        RealtimeSocket* owner = nullptr;
        std::shared_ptr<RtcBackend> backend;
        bool ready_reported = false;
        bool video_open = false;
        bool control_open = false;
        std::atomic<bool> send_worker_logged{false};
        // The buffered amount last logged by the send thread: the line is
        // written when a send leaves another amount buffered than the one
        // logged last, not on every send (nor each time the buffer drains
        // and fills again to the same amount).
        std::atomic<qint64> logged_buffered{0};
        bool warm_path = false;
        std::atomic<bool> active{true};
        std::shared_ptr<DirectMedia> media;
#ifdef ORVANE_TSAN_SEEDED_RACE
        // Only in the ThreadSanitizer test's build, and touched only when
        // its check arms the seed: by every video callback and by the
        // worker's offer and teardown jobs, with no lock.
        static qint64 seeded_race_touches;
#endif

        // Queues call on the owner's thread while this connection is still the
        // owner's current one and the owner is not closing.
        void post(std::function<void(RealtimeSocket&)> call);
        // First failure of this connection from a library thread; false when dropped.
        bool fail(const QString& text);
        // Library thread: hands one payload to its sink; false when no sink is set.
        bool deliver_media(const QByteArray& payload, bool video);
        void create_offer();                 // signalling thread
        void teardown(const QString& target);  // signalling thread
    };

    // With a pool the session is a pooled front: it opens nothing itself but
    // claims a pooled session of the same configuration.
    explicit RealtimeSocket(RtcWarmPool* pool = nullptr);
    ~RealtimeSocket() override;

    void open(const core::RealtimePlan& plan, BytesHandler on_binary, TextHandler on_text,
              std::function<void()> on_ready, TextHandler on_failure, std::function<void(qint64)> on_latency,
              std::function<void()> on_closed, BytesHandler on_audio);
    void close(bool release = true);
    // For the end of the process, when no event loop will finish a close:
    // removes the sinks, sends the release (or bye) best-effort and stops
    // the peer connection now (its teardown queued on the signalling
    // worker). The session stays closed; self_ref is left to the caller.
    void shut_down();
    // Every session still alive shuts down; those only kept alive by their
    // self reference until their close completes are destroyed. GUI thread,
    // once the windows are gone and before the signalling worker is drained.
    static void shut_down_all();
    bool send_control(const std::string& text);
    void set_media_active(bool active);
    void set_media_sinks(BytesHandler video_sink, BytesHandler audio_sink);
    // Puts this front's sinks on the claimed session (front lock first).
    void forward_media_sinks();

    qint64 received_packets() const;
    qint64 rtp_packets() const;
    qint64 rtp_bytes() const;
    qint64 ms_since_last_rtp() const;
    bool request_keyframe();
    // The device's own statistics and the control-channel text messages,
    // as seen by the session that carries them: the root of a chain of
    // claimed pooled sessions. -1 while the device has not reported a value.
    qint64 server_frames() const { return root()->server_frames_; }
    qint64 server_frame_gap_ms() const { return root()->server_frame_gap_ms_; }
    qint64 server_keyframe_age_ms() const { return root()->server_keyframe_age_ms_; }
    qint64 server_total_frames() const { return root()->server_total_frames_; }
    qint64 server_dropped() const { return root()->server_dropped_; }
    double server_packet_loss() const { return root()->server_packet_loss_; }
    qint64 text_messages() const { return static_cast<qint64>(root()->text_messages_); }

    // Used by the warm pool on its pooled sessions.
    void send_stream_command(const QString& type, const QString& endpoint, std::function<void(bool)> done);
    void send_heartbeat();
    void release_self();
    std::function<void(const QString&)> warm_event_handler;
    std::function<void()> on_takeover_close;
    std::shared_ptr<RealtimeSocket> self_ref;

    quint64 generation() const { return generation_; }
    bool closing() const { return closing_; }
    bool close_send_pending() const { return close_send_pending_; }
    bool release_wait_active() const { return release_timer_.isActive(); }
    bool media_wanted() const { return media_wanted_; }
    const QString& target() const { return target_; }
    const QString& path() const { return path_; }
    bool has_peer_connection() const { return session_ != nullptr; }
    bool pooled_front() const { return pooled_front_; }
    const QString& slot_key() const { return slot_key_; }
    std::shared_ptr<RealtimeSocket> claimed() const { return claimed_; }

    // Handlers of the signalling websocket's events (session thread).
    void handle_signalling_connected();
    void handle_signalling_message(const QString& text);
    void handle_signalling_binary();
    void handle_signalling_error(const QString& text, int error, int close_code);
    void handle_signalling_disconnected(int close_code);
    void finish_close(bool release_sent);

private:
    friend class RtcWarmPool;

    const RealtimeSocket* root() const;
    RealtimeSocket* root();
    void fail(const QString& text);
    void stop_rtc();
    void check_ready();
    void handle_remote_disconnect();
    void on_release_timeout();
    void log_traffic();
    void send_signalling_text(const QString& text, std::function<void(bool)> done);
    void send_offer();
    void handle_answer(const QJsonObject& message);
    void build_peer_connection();
    void handle_video_opened();
    void handle_control_opened();
    void handle_peer_state(int state);
    void check_peer_liveness();
    void handle_control_text(const QString& text);
    void handle_control_binary(const QByteArray& bytes);
    void reset_heartbeat();
    qint64 address() const { return static_cast<qint64>(reinterpret_cast<quintptr>(this)); }

    QPointer<RtcWarmPool> pool_;
    bool pooled_front_ = false;
    bool media_wanted_ = true;
    std::shared_ptr<RealtimeSocket> claimed_;
    QString slot_key_;
    bool warm_path_ = false;
    bool video_off_requested_ = false;
    bool video_off_confirmed_ = false;
    bool warm_connected_ = false;
    bool signalling_connected_ = false;  // this thread has seen the websocket connect
    std::shared_ptr<DirectMedia> media_;
    QPointer<SignallingSocket> signalling_;
    std::shared_ptr<SignallingCloseState> close_state_;
    quint64 generation_ = 0;
    bool close_send_pending_ = false;
    std::shared_ptr<RtcSession> session_;
    BytesHandler on_binary_;
    TextHandler on_text_;
    std::function<void()> on_ready_;
    TextHandler on_failure_;
    std::function<void(qint64)> on_latency_;
    std::function<void()> on_closed_;
    BytesHandler on_audio_;
    QTimer heartbeat_timer_;
    QTimer traffic_timer_;
    QTimer release_timer_;
    QTimer liveness_timer_;
    QString target_;
    QString path_;
    qint64 traffic_bytes_ = 0;
    quint64 reply_packets_ = 0;
    quint64 text_messages_ = 0;
    qint64 server_frames_ = -1;
    qint64 server_frame_gap_ms_ = -1;
    qint64 server_keyframe_age_ms_ = -1;
    qint64 server_total_frames_ = -1;
    qint64 server_dropped_ = -1;
    double server_packet_loss_ = -1.0;
    qint64 heartbeat_sent_ms_ = 0;
    bool heartbeat_logged_ = false;
    bool rtt_logged_ = false;
    int logged_text_messages_ = 0;
    bool closing_ = false;
    bool audio_enabled_ = false;
};

}  // namespace orvane::transport
