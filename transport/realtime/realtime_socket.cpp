/*
 * Runs a realtime session: a signalling websocket carries the SDP offer and answer, then a peer
 * connection delivers video, audio and control messages. The normal path is open,
 * handle_signalling_connected, build_peer_connection, send_offer, handle_answer and, once the
 * tracks and confirmations are in, check_ready. Socket and backend work is queued to executors;
 * backend callbacks come back through RtcSession::post, which drops calls from a session that has
 * been replaced or is closing. A session built with a pool is a front that hands its work to the
 * pool and to the session in claimed_. Endings pass through close, shut_down or
 * handle_signalling_disconnected, and stop_rtc detaches the peer connection.
 */
#include "transport/realtime/realtime_socket.h"

#include "core/control_replies.h"
#include "transport/realtime/endpoint.h"
#include "transport/realtime/queued_call.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/sdp_answer.h"
#include "transport/realtime/session_events.h"
#include "transport/realtime/signalling_executor.h"
#include "transport/realtime/signalling_socket.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace orvane::transport {

namespace {

// Every session object alive, for shut_down_all (GUI thread only).
std::set<RealtimeSocket*>& live_sessions()
{
    // Built on first use. The constructor inserts and the destructor erases, so an entry is a live
    // object for as long as it is in the set.
    static std::set<RealtimeSocket*> sessions;
    return sessions;
}

QString thread_id_text()
{
    // The thread handle in hex, so that log lines from callbacks and workers can be matched to
    // each other.
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

// A JSON string literal for text, quotes included.
QString json_string(const QString& text)
{
    // The text is wrapped in a one-element array so that Qt does the escaping, and the brackets
    // are then cut off: ["a"] is 5 bytes, and mid(1, 3) leaves "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

// ---- RtcSession ---------------------------------------------------------

#ifdef ORVANE_TSAN_SEEDED_RACE
qint64 RealtimeSocket::RtcSession::seeded_race_touches = 0;

namespace {
// The ThreadSanitizer check arms the seed in its child run only.
bool seeded_race_armed()
{
    // Read once per process; changing the variable after the first call has no effect.
    static const bool armed = qEnvironmentVariableIntValue("ORVANE_TSAN_SEEDED_RACE") == 1;
    return armed;
}

// Counts the video callbacks' touches, relaxed: it orders nothing.
std::atomic<int> seeded_video_touches{0};

void touch_seeded_race_from_video()
{
    if (!seeded_race_armed())
        return;
    // A plain increment with no lock: this is the conflicting access that ThreadSanitizer is meant
    // to report, so it must not become atomic.
    ++RealtimeSocket::RtcSession::seeded_race_touches;
    // Stronger ordering here could create a happens-before edge between the two threads and hide
    // the seeded race from the detector.
    seeded_video_touches.fetch_add(1, std::memory_order_relaxed);
}

// Once video has flowed, a worker's job waits (a second at most) for the
// next video callback after its touch, so that the two always overlap
// however the threads are scheduled.
void touch_seeded_race_from_worker()
{
    if (!seeded_race_armed())
        return;
    // The touch comes before the wait, so the video callback that ends the wait makes its own
    // touch with nothing ordering the two.
    ++RealtimeSocket::RtcSession::seeded_race_touches;
    const int seen = seeded_video_touches.load(std::memory_order_relaxed);
    // No video callback has run yet, so there is nothing to overlap with; an offer made before any
    // media does not stall here.
    if (seen == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (seeded_video_touches.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace
#endif

// Carries a call from a backend callback or a worker to the owning RealtimeSocket. The owner is
// checked twice, now and when the queued call runs, because the session may be stopped in between.
void RealtimeSocket::RtcSession::post(std::function<void(RealtimeSocket&)> call)
{
    // Held until the call is queued: stop_rtc clears owner under the same mutex, and the owner's
    // destructor goes through stop_rtc, so target cannot be destroyed between the check and
    // queue_call.
    std::lock_guard<std::mutex> lock(mutex);
    if (!owner)
        return;
    RealtimeSocket* const target = owner;
    // A weak reference, so that a waiting call does not prolong the life of a session that has
    // been dropped.
    std::weak_ptr<RtcSession> weak = weak_from_this();
    queue_call(
        target,
        [weak, target, call = std::move(call)] {
            const auto self = weak.lock();
            if (!self)
                return;
            {
                // The guard ends before the call is made. The call may reach stop_rtc, which locks
                // this same non-recursive mutex and would otherwise deadlock.
                std::lock_guard<std::mutex> guard(self->mutex);
                if (self->owner != target)
                    return;
            }
            // A call from an earlier peer connection must not act on its successor, and a closing
            // session takes no more events.
            if (target->session_ != self || target->closing_)
                return;
            call(*target);
        });
}

// Reports a failure from whichever thread saw it. The return value tells the caller whether this
// call was the one that took the session down.
bool RealtimeSocket::RtcSession::fail(const QString& text)
{
    // The exchange lets one caller through even when several threads fail together. It also
    // silences errors that arrive after stop_rtc or a terminal peer state has cleared the flag.
    if (!active.exchange(false))
        return false;
    qWarning().noquote() << "[transport] RTC source failed thread=" << thread_id_text();
    post([text](RealtimeSocket& session) { session.fail(text); });
    return true;
}

// Returns true when the payload is finished with, either passed to a sink or dropped because the
// session is inactive. False means that no sink is set, and the caller then posts the payload to
// the owner.
bool RealtimeSocket::RtcSession::deliver_media(const QByteArray& payload, bool video)
{
#ifdef ORVANE_TSAN_SEEDED_RACE
    if (video)
        touch_seeded_race_from_video();
#endif
    if (!active.load())
        return true;
    // The sink is copied under the lock and called outside it, so a slow sink does not block
    // set_media_sinks. A copy taken just before a change can therefore still be called after it.
    BytesHandler sink;
    {
        std::lock_guard<std::mutex> lock(media->mutex);
        sink = video ? media->video_sink : media->audio_sink;
    }
    if (!sink)
        return false;
    // Counted on the direct path alone; posted payloads are added to traffic_bytes_ and
    // reply_packets_ instead, so none is counted twice.
    media->media_bytes.fetch_add(payload.size());
    if (video)
        media->video_packets.fetch_add(1);
    sink(payload);
    return true;
}

// A callback that locks its weak reference can end up holding the last one, which makes this
// destructor run inside the backend's own callback. Teardown has to wait for that callback to
// finish, so in that case it is moved to another thread.
RealtimeSocket::RtcSession::~RtcSession()
{
    if (!backend || !in_rtc_callback())
        return;
    // Ownership goes into the job, which keeps the backend alive after this object is gone and
    // until its teardown has run.
    std::shared_ptr<RtcBackend> last = std::move(backend);
    if (SignallingExecutor* executor = existing_signalling_executor()) {
        queue_call(executor->worker(), [last] { last->teardown(); });
        return;
    }
    // No worker any more (the process is ending): a thread of its own, which
    // waits for the callback to let go of the gate.
    std::thread([last] { last->teardown(); }).detach();
}

// Runs on the signalling worker, queued by build_peer_connection. Success is not reported here:
// the gathering_complete callback leads to send_offer, while an error goes through fail.
void RealtimeSocket::RtcSession::create_offer()
{
#ifdef ORVANE_TSAN_SEEDED_RACE
    touch_seeded_race_from_worker();
#endif
    qInfo() << "[transport] RTC description begin";
    QElapsedTimer elapsed;
    elapsed.start();
    QString error;
    if (!backend->create_offer(&error))
        fail(QStringLiteral("RTC 初始化失败：%1").arg(error));
    qInfo() << "[transport] RTC description complete elapsed-ms=" << elapsed.elapsed();
}

// Runs on the signalling worker, so a slow native stop does not hold up the thread that called
// stop_rtc. The target is passed in for the log because the owner is already detached and may no
// longer exist.
void RealtimeSocket::RtcSession::teardown(const QString& target)
{
#ifdef ORVANE_TSAN_SEEDED_RACE
    touch_seeded_race_from_worker();
#endif
    qInfo() << "[transport] RTC native teardown begin";
    QElapsedTimer elapsed;
    elapsed.start();
    // The backend is empty when build_peer_connection failed before it had one, yet stop_rtc still
    // queues this teardown.
    if (backend)
        backend->teardown();
    // The configured delay falls inside the measured time, so it also counts towards the slow-stop
    // warning below.
    if (const int extra = realtime_timing().teardown_extra_delay_ms; extra > 0)
        QThread::msleep(static_cast<unsigned long>(extra));
    const qint64 ms = elapsed.elapsed();
    qInfo() << "[transport] RTC native teardown complete elapsed-ms=" << ms;
    if (ms > 100)
        qWarning().noquote() << "[transport] RTC stop elapsed-ms=" << ms << "target=" << target;
}

// ---- RealtimeSocket -----------------------------------------------------

RealtimeSocket::RealtimeSocket(RtcWarmPool* pool)
    : pool_(pool), pooled_front_(pool != nullptr), media_(std::make_shared<DirectMedia>())
{
    // A non-null pool turns this object into a front. The timers are connected in either mode, but
    // a front returns from open before anything could start them.
    const RealtimeTiming& timing = realtime_timing();
    release_timer_.setSingleShot(true);
    release_timer_.setInterval(timing.release_wait_ms);
    connect(&release_timer_, &QTimer::timeout, this, [this] { on_release_timeout(); });
    heartbeat_timer_.setInterval(timing.heartbeat_interval_ms);
    connect(&heartbeat_timer_, &QTimer::timeout, this, [this] { send_heartbeat(); });
    traffic_timer_.setInterval(timing.traffic_window_ms);
    connect(&traffic_timer_, &QTimer::timeout, this, [this] { log_traffic(); });
    // No interval is set here; handle_answer sets it just before starting the timer.
    connect(&liveness_timer_, &QTimer::timeout, this, [this] { check_peer_liveness(); });
    live_sessions().insert(this);
}

RealtimeSocket::~RealtimeSocket()
{
    // Erased first, so that a shut_down_all loop in progress sees that this object has gone and
    // skips it.
    live_sessions().erase(this);
    close(true);
    // Results still on their way carry the old number and no longer match.
    ++generation_;
    if (signalling_) {
        SignallingSocket* old = signalling_;
        // The socket belongs to the executor's thread, so its deletion is requested there and not
        // done from this one.
        queue_call(old, [old] { old->deleteLater(); });
        signalling_ = nullptr;
    }
    // On a warm path close(true) returns early and leaves the peer connection up to await the
    // release. It must not outlive this object; where close already stopped it, this call finds
    // session_ empty and does nothing.
    stop_rtc();
}

// Follows claimed_ to the session that does the real work. Without a claim the object is its own
// root, so the counters below read the right node in both modes.
const RealtimeSocket* RealtimeSocket::root() const
{
    const RealtimeSocket* node = this;
    while (node->claimed_)
        node = node->claimed_.get();
    return node;
}

RealtimeSocket* RealtimeSocket::root()
{
    RealtimeSocket* node = this;
    while (node->claimed_)
        node = node->claimed_.get();
    return node;
}

void RealtimeSocket::open(const core::RealtimePlan& plan, BytesHandler on_binary, TextHandler on_text,
                          std::function<void()> on_ready, TextHandler on_failure,
                          std::function<void(qint64)> on_latency, std::function<void()> on_closed,
                          BytesHandler on_audio)
{
    // Ends the previous use while the old handlers are still in place; they are replaced further
    // down.
    close(true);
    ++generation_;
    if (signalling_) {
        SignallingSocket* old = signalling_;
        queue_call(old, [old] { old->deleteLater(); });
        signalling_ = nullptr;
    }
    on_binary_ = std::move(on_binary);
    on_text_ = std::move(on_text);
    on_ready_ = std::move(on_ready);
    on_failure_ = std::move(on_failure);
    on_latency_ = std::move(on_latency);
    on_closed_ = std::move(on_closed);
    on_audio_ = std::move(on_audio);

    // A front opens no websocket. Its handlers are already stored when the pool gets the plan;
    // without a pool the failure is reported at once.
    if (pooled_front_) {
        if (pool_)
            pool_->claim(this, plan);
        else if (on_failure_)
            on_failure_(QStringLiteral("RTC 预连接管理已关闭"));
        return;
    }

    const QString endpoint = QString::fromStdString(plan.stream_endpoint);
    audio_enabled_ = plan.audio_enabled;
    // For channel 2 the offer carries "video_enabled":false, and check_ready holds back until a
    // video_state message confirms it.
    video_off_requested_ = plan.channel == 2;
    video_off_confirmed_ = false;
    target_ = endpoint_label(endpoint);
    path_ = endpoint_path(endpoint);
    // The prefix changes several rules: readiness also needs warm_connected, heartbeats are not
    // started, a Disconnected peer state is tolerated and close(true) waits for the release.
    warm_path_ = path_.startsWith(QLatin1String("/rtc/full/warm/"));
    warm_connected_ = false;
    signalling_connected_ = false;
    // Stays true through the reset and after a rejected plan, so handlers that test it ignore late
    // events. An accepted plan clears it below.
    closing_ = true;
    stop_rtc();
    heartbeat_timer_.stop();
    traffic_timer_.stop();
    release_timer_.stop();
    liveness_timer_.stop();
    // Left over from an unfinished close, this flag would make the next close() return without
    // doing anything.
    close_send_pending_ = false;
    reset_heartbeat();
    logged_text_messages_ = 0;
    reply_packets_ = 0;
    text_messages_ = 0;
    media_->video_packets.exchange(0);
    media_->media_bytes.exchange(0);
    // Minus one stands for a value that no heartbeat reply has supplied yet.
    server_frames_ = server_frame_gap_ms_ = server_keyframe_age_ms_ = -1;
    server_total_frames_ = server_dropped_ = -1;
    server_packet_loss_ = -1.0;

    // The failure handler is called directly because fail() returns at once while closing_ is
    // true.
    if (!plan.is_valid()) {
        qWarning().noquote() << "[transport] websocket plan rejected target=" << target_;
        if (on_failure_)
            on_failure_(QStringLiteral("实时会话参数无效。"));
        return;
    }

    closing_ = false;
    SignallingExecutor* executor = signalling_executor();
    // A new object for this connection, shared with the socket, so a close code from an earlier
    // connection cannot be read by handle_remote_disconnect.
    close_state_ = std::make_shared<SignallingCloseState>();
    auto* socket = new SignallingSocket(this, generation_, executor, close_state_);
    // If the executor's thread ends first, the socket is still deleted.
    connect(executor->thread_handle(), &QThread::finished, socket, &QObject::deleteLater);
    // Moved before the open is queued, so that open_websocket runs on the executor's thread.
    socket->moveToThread(executor->thread_handle());
    signalling_ = socket;
    queue_call(socket, [socket, plan] { socket->open_websocket(plan); });
}

void RealtimeSocket::reset_heartbeat()
{
    // Zero means that no heartbeat is outstanding; handle_control_text then does not measure a
    // round trip.
    heartbeat_sent_ms_ = 0;
    heartbeat_logged_ = false;
    rtt_logged_ = false;
}

// Ends the session in one of three ways. A front returns its claim to the pool. A warm session
// closing with release keeps its peer connection until finish_close, the release timeout or the
// disconnect. In the other cases the peer connection is stopped and the self reference dropped at
// once.
void RealtimeSocket::close(bool release)
{
    if (pooled_front_) {
        // The sinks are emptied before the claimed session goes back, so that its media no longer
        // reaches this front's consumers.
        if (claimed_)
            claimed_->set_media_sinks({}, {});
        if (pool_)
            pool_->release(this);
        claimed_.reset();
        slot_key_.clear();
        return;
    }
    // A close is already waiting for its message to be written or for its release to be confirmed;
    // a second one would send the message again.
    if (release_timer_.isActive() || close_send_pending_)
        return;
    closing_ = true;
    heartbeat_timer_.stop();
    traffic_timer_.stop();
    liveness_timer_.stop();
    reset_heartbeat();
    if (signalling_) {
        // Cleared by finish_close once the outcome of the send is known, or by a disconnect or a
        // new open.
        close_send_pending_ = true;
        SignallingSocket* socket = signalling_;
        const bool warm = warm_path_;
        const bool connected = signalling_connected_;
        queue_call(socket, [socket, warm, release, connected] { socket->close_websocket(warm, release, connected); });
        // self_ref is kept too, because this object must live to receive the confirmation or the
        // timeout.
        if (warm_path_ && release)
            return;
        stop_rtc();
        release_self();
        return;
    }
    stop_rtc();
    release_self();
}

// The shutdown variant of close: it does not wait for a release to be confirmed and stops the peer
// connection at once. It leaves self_ref in place, which shut_down_all collects.
void RealtimeSocket::shut_down()
{
    if (pooled_front_) {
        close(true);
        return;
    }
    // Sinks go first, so media arriving during the rest of the shutdown is not handed to
    // consumers.
    set_media_sinks({}, {});
    // A session already closing has sent its message (or had none to send).
    const bool close_sent = closing_;
    closing_ = true;
    heartbeat_timer_.stop();
    traffic_timer_.stop();
    liveness_timer_.stop();
    release_timer_.stop();
    reset_heartbeat();
    if (signalling_) {
        if (!close_sent) {
            SignallingSocket* socket = signalling_;
            const bool warm = warm_path_;
            const bool connected = signalling_connected_;
            queue_call(socket, [socket, warm, connected] { socket->close_websocket(warm, true, connected); });
        }
        // Nothing further is sent, whatever comes back.
        close_send_pending_ = true;
    }
    stop_rtc();
}

void RealtimeSocket::shut_down_all()
{
    // A copy, because shutting one session down can destroy others, whose destructors erase
    // themselves from the live set during the loop.
    const std::set<RealtimeSocket*> sessions = live_sessions();
    std::vector<std::shared_ptr<RealtimeSocket>> closing;
    int stopped = 0;
    for (RealtimeSocket* session : sessions) {
        if (!live_sessions().count(session))
            continue;  // went with one destroyed before it
        stopped += session->session_ ? 1 : 0;
        session->shut_down();
        // Moving the reference out delays destruction until the loop is over, so no session is
        // destroyed while its own entry is being handled.
        if (session->self_ref)
            closing.push_back(std::move(session->self_ref));
    }
    qInfo().noquote() << "[transport] realtime sessions shut down alive=" << sessions.size()
                      << "peer-connections=" << stopped << "closing=" << closing.size();
    // Sessions that were alive only through their self reference are destroyed here, after the
    // summary is logged.
    closing.clear();
}

// Takes the outcome of the close message. If a release was sent, the peer connection waits for a
// disconnect or the timer; otherwise the close is completed now.
void RealtimeSocket::finish_close(bool release_sent)
{
    close_send_pending_ = false;
    // A new open has started since, and its connection must not be torn down by the old close.
    if (!closing_)
        return;
    if (release_sent) {
        release_timer_.setInterval(realtime_timing().release_wait_ms);
        release_timer_.start();
        return;
    }
    stop_rtc();
    release_self();
}

// The disconnect that would have stopped the timer did not come in time, so the websocket is
// aborted and the close completed without it.
void RealtimeSocket::on_release_timeout()
{
    qWarning().noquote() << "[rtc-warm] release not confirmed, closing transport target=" << target_;
    if (signalling_) {
        SignallingSocket* socket = signalling_;
        queue_call(socket, [socket] { socket->abort_websocket(); });
    }
    stop_rtc();
    release_self();
}

void RealtimeSocket::release_self()
{
    if (!self_ref)
        return;
    // self_ref may be the last owner. The reference is given up from the event loop, so that the
    // method that called this can still use its members until it returns.
    auto keep = std::move(self_ref);
    self_ref.reset();
    QTimer::singleShot(0, [keep]() mutable { keep.reset(); });
}

// Detaches the peer connection on this thread and leaves the native teardown to the worker.
// Calling it again is harmless, since session_ is then empty.
void RealtimeSocket::stop_rtc()
{
    std::shared_ptr<RtcSession> old = std::move(session_);
    session_.reset();
    if (!old)
        return;
    // Cleared first, so that media callbacks start dropping payloads before the owner is removed.
    old->active.store(false);
    {
        // Once this lock is released, no post can queue a call to this object, and calls already
        // queued find the owner changed and return.
        std::lock_guard<std::mutex> lock(old->mutex);
        old->owner = nullptr;
    }
    SignallingExecutor* executor = signalling_executor();
    const QString target = target_;
    // The job holds the session until its teardown has run, and takes a copy of the target because
    // this object may be destroyed before then.
    queue_call(executor->worker(), [old, target] { old->teardown(target); });
}

// Reports one failure for each opened session: the close(true) below sets closing_, and further
// failures then return at once.
void RealtimeSocket::fail(const QString& text)
{
    if (closing_)
        return;
    RuntimeDiagnosticEvent event;
    event.event_code = 3;
    event.operation = 11;
    event.instance_id = address();
    event.message_hash = message_hash(text);
    event.error_text = text;
    report_session_event(event);
    qInfo().noquote() << "[rtc-close] event=rtc-failed generation=" << generation_ << "socket=" << address()
                      << "closing=" << closing_ << "error_handler=" << static_cast<bool>(on_failure_);
    qWarning().noquote() << "[transport] rtc failed target=" << target_ << "socket=" << address()
                         << "message=" << text;
    // Copied because the handler may open the session again, which replaces on_failure_ while it
    // would be running. It is called last, when the close is already under way.
    auto on_failure = on_failure_;
    close(true);
    if (on_failure)
        on_failure(text);
}

// Called after each event that can complete the set-up, in whatever order they arrive. The handler
// runs when video and control are open and the warm or video-off confirmation, if needed, has
// come; ready_reported limits it to once per peer connection.
void RealtimeSocket::check_ready()
{
    if (!session_ || session_->ready_reported || !session_->video_open || !session_->control_open)
        return;
    if (warm_path_ && !warm_connected_)
        return;
    if (video_off_requested_ && !video_off_confirmed_)
        return;
    session_->ready_reported = true;
    // The first heartbeat goes out at once, so a latency figure need not wait for a full interval.
    if (!warm_path_) {
        send_heartbeat();
        heartbeat_timer_.setInterval(realtime_timing().heartbeat_interval_ms);
        heartbeat_timer_.start();
    }
    qInfo() << "[transport] full RTC ready: H264/Opus/SCTP";
    if (on_ready_)
        on_ready_();
}

// An ending by the remote side is a close, not a failure, so on_closed is called and on_failure is
// not.
void RealtimeSocket::handle_remote_disconnect()
{
    if (closing_)
        return;
    const int code = close_state_ ? close_state_->close_code.load() : 0;
    qInfo() << "[rtc-close] event=remote-disconnected generation=" << generation_ << "close_code=" << code;
    std::function<void()> on_closed;
    // Close code 4001 belongs to on_takeover_close, which handle_signalling_disconnected calls
    // instead.
    if (code != 4001)
        on_closed = on_closed_;
    close(true);
    if (on_closed)
        on_closed();
}

void RealtimeSocket::log_traffic()
{
    // The exchange takes the callbacks' bytes and resets them in one step, so bytes that arrive
    // meanwhile count towards the next window.
    traffic_bytes_ += media_->media_bytes.exchange(0);
    if (traffic_bytes_ > 0) {
        // Bytes to megabits per second over 60 seconds: 7,500,000 bytes are 60,000,000 bits, which
        // gives 1.000 Mb/s.
        const double rate = static_cast<double>(traffic_bytes_) * 8.0 / 60.0 / 1000000.0;
        qInfo().noquote() << "[transport] traffic 60s bytes=" << traffic_bytes_
                          << "rate=" << QString::number(rate, 'f', 3) << "Mb/s path=" << path_
                          << " target=" << target_;
    }
    traffic_bytes_ = 0;
}

// ---- signalling ----------------------------------------------------------

void RealtimeSocket::handle_signalling_connected()
{
    if (closing_)
        return;
    signalling_connected_ = true;
    qInfo().noquote() << "[transport] websocket connected target=" << target_ << "path=" << path_;
    traffic_bytes_ = 0;
    traffic_timer_.setInterval(realtime_timing().traffic_window_ms);
    traffic_timer_.start();
    // The first session of a run may come before the WebRTC stack's set-up
    // finished on its worker: it waits for it here, not on this thread.
    QPointer<RealtimeSocket> self(this);
    // The wait can outlast this connection. The generation catches a close followed by a new open,
    // and the test of session_ prevents a second peer connection.
    const auto generation = generation_;
    when_rtc_backend_ready(this, [self, generation] {
        if (self && self->generation_ == generation && !self->closing_ && self->signalling_connected_ && !self->session_)
            self->build_peer_connection();
    });
}

void RealtimeSocket::handle_signalling_binary()
{
    if (closing_)
        return;
    fail(QStringLiteral("RTC 信令收到协议外的二进制消息。"));
}

// Dispatches one signalling message by its type. Text that is not a JSON object yields an empty
// type and so ends in the unsupported-type failure at the bottom.
void RealtimeSocket::handle_signalling_message(const QString& text)
{
    if (closing_)
        return;
    traffic_bytes_ += text.size();
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue type_value = message.value(QLatin1String("type"));
    const QString type = type_value.isString() ? type_value.toString() : QString();

    // Accepted only if this session asked for video off; in other sessions the same message counts
    // as unsupported.
    if (video_off_requested_ && type == QLatin1String("video_state")) {
        const QJsonValue enabled = message.value(QLatin1String("enabled"));
        const QJsonValue profile = message.value(QLatin1String("profile_id"));
        // Both fields must agree with the request: "enabled":false with profile "SyncHD" confirms
        // it, while a missing field or another value fails the session.
        if (enabled.isBool() && !enabled.toBool() && profile.isString() &&
            profile.toString() == QLatin1String("SyncHD")) {
            video_off_confirmed_ = true;
            check_ready();
        } else {
            fail(QStringLiteral("RTC 同步控制状态确认不一致。"));
        }
        return;
    }
    static const QStringList warm_types = {
        QStringLiteral("warm_ready"), QStringLiteral("warm_connected"), QStringLiteral("warm_renewed"),
        QStringLiteral("media_started"), QStringLiteral("media_stopped")};
    // Outside a warm path these types fall through to the failure at the end.
    if (warm_path_ && warm_types.contains(type)) {
        if (type == QLatin1String("warm_ready")) {
            qInfo() << "[transport] rtc warm_ready received";
        } else if (type == QLatin1String("warm_connected")) {
            qInfo() << "[transport] rtc warm_connected received";
            warm_connected_ = true;
            check_ready();
        }
        // closing_ is tested again because check_ready may have run on_ready_, which can close the
        // session.
        if (warm_event_handler && !closing_)
            warm_event_handler(type);
        return;
    }
    if (type == QLatin1String("answer")) {
        handle_answer(message);
        return;
    }
    if (type == QLatin1String("error")) {
        const QJsonValue code = message.value(QLatin1String("code"));
        const QJsonValue msg = message.value(QLatin1String("msg"));
        fail(QStringLiteral("RTC 节点拒绝：%1 %2")
                 .arg(code.isString() ? code.toString() : QString(), msg.isString() ? msg.toString() : QString()));
        return;
    }
    if (type == QLatin1String("bye")) {
        // Copied before the close, so the handler is still valid if it opens the session again.
        auto on_closed = on_closed_;
        close(true);
        if (on_closed)
            on_closed();
        return;
    }
    fail(QStringLiteral("RTC 信令收到不支持的消息类型：%1").arg(type));
}

// Applies the remote description. The answer must name one unambiguous video SSRC, which is passed
// to the backend along with the SDP.
void RealtimeSocket::handle_answer(const QJsonObject& message)
{
    const QJsonValue sdp_value = message.value(QLatin1String("sdp"));
    const QString sdp = sdp_value.isString() ? sdp_value.toString() : QString();
    if (!session_ || !session_->backend || sdp.isEmpty()) {
        fail(QStringLiteral("RTC 应答缺少会话描述。"));
        return;
    }
    const std::optional<std::uint32_t> ssrc = answer_video_ssrc(sdp);
    if (!ssrc) {
        fail(QStringLiteral("RTC 应答缺少唯一的视频 SSRC。"));
        return;
    }
    QString error;
    if (!session_->backend->set_remote_description(sdp, *ssrc, &error)) {
        fail(QStringLiteral("RTC 应答无效：%1").arg(error));
        return;
    }
    qInfo() << "[transport] rtc answer accepted";
    // Watching starts with the accepted answer, so a peer that goes silent during the handshake is
    // caught as well.
    liveness_timer_.setInterval(realtime_timing().peer_liveness_check_ms);
    liveness_timer_.start();
}

void RealtimeSocket::handle_signalling_error(const QString& text, int error, int close_code)
{
    qInfo() << "[rtc-close] event=signal-error generation=" << generation_ << "closing=" << closing_
            << "code=" << error << "close_code=" << close_code;
    if (closing_)
        return;
    if (error == 1) {  // remote host closed
        handle_remote_disconnect();
        return;
    }
    RuntimeDiagnosticEvent event;
    event.event_code = 3;
    event.operation = 10;
    event.instance_id = address();
    event.network_error = error;
    report_session_event(event);
    qWarning().noquote() << "[transport] websocket error target=" << target_ << "error_code=" << error
                         << "message=" << text;
    fail(text);
}

void RealtimeSocket::handle_signalling_disconnected(int close_code)
{
    qInfo() << "[rtc-close] event=signal-disconnected generation=" << generation_ << "closing=" << closing_
            << "code=" << close_code;
    // The disconnect is also what a pending release was waiting for, so its timeout must no longer
    // fire.
    release_timer_.stop();
    heartbeat_timer_.stop();
    traffic_timer_.stop();
    liveness_timer_.stop();
    close_send_pending_ = false;
    // A disconnect during our own close is expected and gives no diagnostic event.
    if (!closing_) {
        RuntimeDiagnosticEvent event;
        event.event_code = 4;
        event.operation = 10;
        event.instance_id = address();
        event.error_code = close_code;
        report_session_event(event);
    }
    qInfo().noquote() << "[transport] websocket disconnected target=" << target_ << "path=" << path_
                      << "closing=" << closing_ << "close_code=" << close_code;
    // Taken before the calls below, which can close this session. Unlike on_closed, it is called
    // even when the session was already closing.
    std::function<void()> takeover;
    if (close_code == 4001)
        takeover = on_takeover_close;
    stop_rtc();
    // The pool's own reference may be the last one; keep the object alive
    // until this handler has finished.
    std::shared_ptr<RealtimeSocket> keep = self_ref;
    release_self();
    // Returns at once if we were closing ourselves, so on_closed reports only endings that came
    // from the other side.
    handle_remote_disconnect();
    if (takeover)
        takeover();
}

// When nothing can be sent, done is called with false before this returns; otherwise it goes to
// the socket together with the text. Callers must cope with both timings.
void RealtimeSocket::send_signalling_text(const QString& text, std::function<void(bool)> done)
{
    if (closing_ || !signalling_) {
        if (done)
            done(false);
        return;
    }
    SignallingSocket* socket = signalling_;
    queue_call(socket, [socket, text, done = std::move(done)]() mutable { socket->send_text(text, std::move(done)); });
}

// Posted when gathering completes. The signalling handler has no message type for separate
// candidates, so the description is sent whole and not earlier.
void RealtimeSocket::send_offer()
{
    const QString description = session_ && session_->backend ? session_->backend->local_description() : QString();
    if (description.isEmpty()) {
        fail(QStringLiteral("RTC 未生成会话描述。"));
        return;
    }
    // Assembled by hand, with json_string escaping the line breaks of the SDP. With video off it
    // ends in "video_enabled":false before the closing brace.
    QString text = QStringLiteral("{\"type\":\"offer\",\"sdp\":") + json_string(description);
    if (video_off_requested_)
        text += QStringLiteral(",\"video_enabled\":false");
    text += QLatin1Char('}');
    std::weak_ptr<RtcSession> weak = session_;
    QPointer<RealtimeSocket> self(this);
    // The result counts only if the same peer connection is still current; a failed write from an
    // earlier one must not end its successor.
    send_signalling_text(text, [self, weak](bool written) {
        const auto current = weak.lock();
        if (!self || !current || self->session_ != current || self->closing_)
            return;
        if (written)
            qInfo() << "[transport] rtc offer sent";
        else
            self->fail(QStringLiteral("RTC 会话描述信令发送失败。"));
    });
}

void RealtimeSocket::send_stream_command(const QString& type, const QString& endpoint, std::function<void(bool)> done)
{
    // For "start" with endpoint "e" the text sent is
    // {"endpoint":"e","resume_audio":true,"type":"start"}; an empty endpoint is left out
    // altogether.
    QJsonObject command{{QStringLiteral("type"), type}};
    if (!endpoint.isEmpty())
        command.insert(QStringLiteral("endpoint"), endpoint);
    if (type == QLatin1String("start"))
        command.insert(QStringLiteral("resume_audio"), true);
    send_signalling_text(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)), std::move(done));
}

// ---- peer connection -----------------------------------------------------

void RealtimeSocket::build_peer_connection()
{
    auto rtc = std::make_shared<RtcSession>();
    rtc->owner = this;
    rtc->media = media_;
    rtc->warm_path = warm_path_;
    // Set before the backend exists, because post drops calls from a session that is not the
    // current one, and callbacks may begin as soon as the factory runs.
    session_ = rtc;

    // The callbacks live in the backend, which the session owns. A strong reference here would
    // form a cycle, and neither would be freed.
    std::weak_ptr<RtcSession> weak = rtc;
    RtcBackend::Callbacks callbacks;
    // Media takes the direct route to a sink on the callback's thread. When no sink is set, it is
    // posted to the owner and given to on_binary_ or on_audio_.
    const auto deliver = [weak](QByteArray payload, bool video) {
        const auto s = weak.lock();
        if (!s || s->deliver_media(payload, video))
            return;
        s->post([payload, video](RealtimeSocket& session) {
            session.traffic_bytes_ += payload.size();
            if (video) {
                ++session.reply_packets_;
                if (session.on_binary_)
                    session.on_binary_(payload);
            } else if (session.on_audio_) {
                session.on_audio_(payload);
            }
        });
    };
    callbacks.video = [deliver](QByteArray payload) { deliver(std::move(payload), true); };
    callbacks.audio = [deliver](QByteArray payload) { deliver(std::move(payload), false); };
    // Turns a member function into a callback that runs it through post, under the same checks as
    // other posted calls.
    const auto post_call = [weak](void (RealtimeSocket::*method)()) {
        return [weak, method] {
            if (const auto s = weak.lock())
                s->post([method](RealtimeSocket& session) { (session.*method)(); });
        };
    };
    // Builds an error callback whose text replaces %1 in the given message.
    const auto fail_with = [weak](const QString& format) {
        return [weak, format](const QString& text) {
            if (const auto s = weak.lock())
                s->fail(format.arg(text));
        };
    };
    callbacks.video_opened = post_call(&RealtimeSocket::handle_video_opened);
    callbacks.video_error = fail_with(QStringLiteral("RTC 视频轨道错误：%1"));
    callbacks.audio_error = fail_with(QStringLiteral("RTC 音频轨道错误：%1"));
    callbacks.control_opened = post_call(&RealtimeSocket::handle_control_opened);
    callbacks.control_closed = [weak] {
        if (const auto s = weak.lock())
            s->fail(QStringLiteral("RTC 控制通道已关闭。"));
    };
    callbacks.control_error = fail_with(QStringLiteral("RTC 控制通道错误：%1"));
    callbacks.control_text = [weak](QString text) {
        if (const auto s = weak.lock())
            s->post([text](RealtimeSocket& session) { session.handle_control_text(text); });
    };
    callbacks.control_binary = [weak](QByteArray bytes) {
        if (const auto s = weak.lock())
            s->post([bytes](RealtimeSocket& session) { session.handle_control_binary(bytes); });
    };
    callbacks.gathering_complete = post_call(&RealtimeSocket::send_offer);
    callbacks.state_changed = [weak](int state) {
        const auto s = weak.lock();
        if (!s)
            return;
        // Cleared on the callback's thread, so media stops before the posted handler runs. The
        // condition must match the one in handle_peer_state; post does not test active, so the
        // state still gets through.
        if (state == RtcBackend::Failed || state == RtcBackend::Closed ||
            (state == RtcBackend::Disconnected && !s->warm_path))
            s->active.store(false);
        s->post([state](RealtimeSocket& session) { session.handle_peer_state(state); });
    };

    QString error;
    RtcBackendFactory factory = rtc_backend_factory();
    std::unique_ptr<RtcBackend> backend;
    if (factory)
        backend = factory(RtcBackend::Config{audio_enabled_}, std::move(callbacks), &error);
    else
        error = QStringLiteral("no WebRTC stack");
    if (!backend) {
        fail(QStringLiteral("RTC 初始化失败：%1").arg(error));
        return;
    }
    // Stored before the job is queued, because create_offer uses the backend without testing it.
    rtc->backend = std::move(backend);
    queue_call(signalling_executor()->worker(), [rtc] { rtc->create_offer(); });
}

// Asks for a keyframe as soon as video opens, so that decoding can begin without waiting for the
// next regular one.
void RealtimeSocket::handle_video_opened()
{
    qInfo() << "[transport] rtc video opened";
    QString error;
    bool sent = false;
    if (claimed_) {
        sent = request_keyframe();
    } else if (session_ && session_->backend) {
        sent = session_->backend->request_keyframe(&error);
    }
    // An unsent request ends the session only if the backend gave a reason; without an error text
    // the set-up goes on.
    if (!sent && !error.isEmpty()) {
        fail(QStringLiteral("RTC 关键帧请求失败：%1").arg(error));
        return;
    }
    if (session_)
        session_->video_open = true;
    check_ready();
}

void RealtimeSocket::handle_control_opened()
{
    qInfo() << "[transport] rtc control opened";
    if (session_)
        session_->control_open = true;
    check_ready();
}

// Ends the session on Failed or Closed, and on Disconnected unless the path is warm. Other states
// are only logged.
void RealtimeSocket::handle_peer_state(int state)
{
    qInfo() << "[rtc-close] event=peer-state generation=" << generation_ << "socket=" << address()
            << "closing=" << closing_ << "state=" << state;
    qInfo().noquote() << "[transport] rtc state=" << state << "target=" << target_ << "socket=" << address();
    if (state == RtcBackend::Failed || state == RtcBackend::Closed ||
        (state == RtcBackend::Disconnected && !warm_path_)) {
        RuntimeDiagnosticEvent event;
        event.event_code = 4;
        event.operation = 11;
        event.instance_id = address();
        event.error_code = state;
        report_session_event(event);
        fail(QStringLiteral("RTC 媒体连接中断。"));
    }
}

// A peer that stops answering never makes webrtcbin fail the connection (it
// stays "connected" for minutes, or neither ready nor failed when the peer
// went away during the handshake). Silence past the limit fails it here,
// exactly like a failed connection.
void RealtimeSocket::check_peer_liveness()
{
    if (closing_ || !session_ || !session_->backend)
        return;
    const qint64 silent = session_->backend->counters().ms_since_peer_traffic;
    // Silence equal to the limit already counts as too long; only a shorter one passes.
    if (silent < realtime_timing().peer_silence_limit_ms)
        return;
    liveness_timer_.stop();
    qInfo().noquote() << "[transport] rtc peer silent ms=" << silent << "target=" << target_
                      << "socket=" << address();
    handle_peer_state(RtcBackend::Failed);
}

// ---- control channel -------------------------------------------------------

bool RealtimeSocket::send_control(const std::string& text)
{
    if (pooled_front_)
        return pool_ ? pool_->send_control(this, text) : false;
    // The channel being open is not enough: the peer connection must be Connected as well.
    const bool open = !closing_ && session_ && session_->backend && session_->backend->control_open() &&
                      session_->backend->state() == RtcBackend::Connected;
    if (!open) {
        qWarning().noquote() << "[transport] control channel is not open target=" << target_
                             << "bytes=" << static_cast<qint64>(text.size());
        return false;
    }
    // The job keeps the session and its backend alive through the send, even if stop_rtc runs
    // meanwhile. True returned below means queued, not sent; a later error arrives through
    // RtcSession::fail.
    std::shared_ptr<RtcSession> rtc = session_;
    const QByteArray bytes = QByteArray::fromStdString(text);
    queue_call(
        control_send_executor()->worker(),
        [rtc, bytes] {
            // The session may have failed or been stopped while the message was waiting, in which
            // case it is dropped silently.
            if (!rtc->active.load() || !rtc->backend)
                return;
            QString error;
            qint64 buffered = 0;
            if (!rtc->backend->send_text(bytes, &error, &buffered)) {
                if (rtc->fail(QStringLiteral("RTC 控制发送失败：%1").arg(error)))
                    qWarning().noquote() << "[transport] RTC control send failed worker=" << thread_id_text();
                return;
            }
            // Logged only when the amount is above zero and has changed: 100, 100, 250 gives two
            // lines.
            if (buffered > 0 && rtc->logged_buffered.exchange(buffered) != buffered)
                qInfo() << "[transport] SCTP control buffered bytes=" << buffered;
            if (!rtc->send_worker_logged.exchange(true))
                qInfo().noquote() << "[transport] RTC control send worker=" << thread_id_text();
        });
    return true;
}

void RealtimeSocket::send_heartbeat()
{
    if (!session_ || !session_->backend || !session_->backend->control_open())
        return;
    // Only the latest heartbeat is remembered; a new one overwrites the time of one that was not
    // answered.
    heartbeat_sent_ms_ = realtime_wall_clock_ms();
    if (!heartbeat_logged_) {
        heartbeat_logged_ = true;
        qInfo().noquote() << "[transport] latency heartbeat sent target=" << target_
                          << "timestamp=" << heartbeat_sent_ms_;
    }
    send_control("{\"msg_type\":1001,\"timestamp\":" + std::to_string(heartbeat_sent_ms_) + "}");
}

// Handles a control message, which may be the answer to a heartbeat. Heartbeat answers update the
// server figures and the latency, and on_text_ receives them like other messages.
void RealtimeSocket::handle_control_text(const QString& text)
{
    traffic_bytes_ += text.size();
    ++text_messages_;
    bool heartbeat_reply = false;
    qint64 rtt = 0;
    core::HeartbeatReply reply;
    if (!text.isEmpty() && heartbeat_sent_ms_ != 0) {
        reply = core::read_heartbeat_reply(text);
        rtt = realtime_wall_clock_ms() - heartbeat_sent_ms_;
        // The clock is a wall clock and can step back, hence the lower bound. A reply after 4999
        // ms is too old to measure and is treated as ordinary text.
        heartbeat_reply = reply.is_reply && rtt >= 0 && rtt <= 4999;
    }
    if (heartbeat_reply) {
        // Marks the heartbeat as answered, so a repeated reply is not measured again.
        heartbeat_sent_ms_ = 0;
        // A field missing from the reply keeps its previous value.
        server_frames_ = reply.frames_sent.value_or(server_frames_);
        server_frame_gap_ms_ = reply.frame_gap_ms.value_or(server_frame_gap_ms_);
        server_keyframe_age_ms_ = reply.keyframe_age_ms.value_or(server_keyframe_age_ms_);
        server_total_frames_ = reply.total_frames.value_or(server_total_frames_);
        server_dropped_ = reply.dropped_frames.value_or(server_dropped_);
        server_packet_loss_ = reply.packet_loss.value_or(server_packet_loss_);
        if (!rtt_logged_) {
            rtt_logged_ = true;
            qInfo().noquote() << "[transport] latency heartbeat rtt=" << rtt << "ms target=" << target_;
        }
        // Half the round trip is passed on as latency: sent at 10000 and answered at 10080 gives
        // 80, so 40 is reported.
        if (on_latency_)
            on_latency_(rtt <= 0 ? 0 : rtt / 2);
    } else if (logged_text_messages_ < 3) {
        ++logged_text_messages_;
        qInfo().noquote() << "[transport] text message target=" << target_ << "path=" << path_
                          << "payload=" << text.left(200);
    }
    if (on_text_)
        on_text_(text);
}

void RealtimeSocket::handle_control_binary(const QByteArray& bytes)
{
    // The length is given explicitly because the literal begins with zero bytes. Without it the
    // prefix would be empty, and startsWith would accept everything.
    static const QByteArray prefix("\x00\x00\x00\x02", 4);
    if (!bytes.startsWith(prefix)) {
        fail(QStringLiteral("RTC 控制通道收到无效的二进制回包。"));
        return;
    }
    traffic_bytes_ += bytes.size();
    ++reply_packets_;
    // The message is passed on with its four-byte prefix still in place.
    if (on_binary_)
        on_binary_(bytes);
}

// ---- media and counters ----------------------------------------------------

void RealtimeSocket::set_media_active(bool active)
{
    // The wish is stored even when there is no slot yet; the pool is told only while this front
    // holds a slot key.
    media_wanted_ = active;
    if (pooled_front_ && pool_ && !slot_key_.isEmpty())
        pool_->set_media_active(this);
}

// Gives the claimed session the sinks that were set on this front, for a claim made after
// set_media_sinks was called.
void RealtimeSocket::forward_media_sinks()
{
    // Stays locked during the call, which takes the claimed session's own media mutex: the order
    // is front first, then claimed.
    std::lock_guard<std::mutex> lock(media_->mutex);
    if (claimed_)
        claimed_->set_media_sinks(media_->video_sink, media_->audio_sink);
}

void RealtimeSocket::set_media_sinks(BytesHandler video_sink, BytesHandler audio_sink)
{
    {
        // Stored here as well as forwarded, so that forward_media_sinks can pass them to a session
        // claimed later. Empty handlers switch media back to the posted route.
        std::lock_guard<std::mutex> lock(media_->mutex);
        media_->video_sink = video_sink;
        media_->audio_sink = audio_sink;
    }
    if (claimed_)
        claimed_->set_media_sinks(video_sink, audio_sink);
}

qint64 RealtimeSocket::received_packets() const
{
    const RealtimeSocket* node = root();
    // Video handed to a sink plus packets that came through the owner, control binaries included:
    // 3 direct and 2 posted give 5.
    return node->media_->video_packets.load() + static_cast<qint64>(node->reply_packets_);
}

qint64 RealtimeSocket::rtp_packets() const
{
    const RealtimeSocket* node = root();
    // Zero without a peer connection, so it cannot be told apart from one that has received
    // nothing yet.
    return node->session_ && node->session_->backend ? node->session_->backend->counters().rtp_packets : 0;
}

qint64 RealtimeSocket::rtp_bytes() const
{
    const RealtimeSocket* node = root();
    return node->session_ && node->session_->backend ? node->session_->backend->counters().rtp_bytes : 0;
}

qint64 RealtimeSocket::ms_since_last_rtp() const
{
    const RealtimeSocket* node = root();
    // Minus one means that there is no peer connection to ask, as opposed to 0 for a packet that
    // has just arrived.
    return node->session_ && node->session_->backend ? node->session_->backend->counters().ms_since_last_rtp : -1;
}

// Acts on the root, so a front asks the session it has claimed. The backend's error text is not
// passed on; false covers both a failed request and a missing peer connection.
bool RealtimeSocket::request_keyframe()
{
    RealtimeSocket* node = root();
    if (!node->session_ || !node->session_->backend)
        return false;
    QString error;
    return node->session_->backend->request_keyframe(&error);
}

}  // namespace orvane::transport
