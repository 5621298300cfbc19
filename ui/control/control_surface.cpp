/*
 * Shows one device's live stream and keeps its connection, decoder, sound and status display in
 * step. A plan opens a socket whose packets go through sinks into the video and audio decoders,
 * while replies, latency and failures come back through callbacks to the surface and on to its
 * owner. A second socket can be opened beside the current one for a seamless switch. Session,
 * stream and media numbers let late callbacks be recognised and dropped, and closing_ and
 * operation_in_progress_ block new streams. Closing, pausing and device operations each take down
 * a different part of this state.
 */
#include "ui/control/control_surface.h"

#include "app/diagnostics/client_exception_reporter.h"
#include "app/platform/runtime_event.h"
#include "media/async_audio_decoder.h"
#include "media/audio_output.h"
#include "media/ffmpeg_runtime.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/gpu_video.h"
#include "ui/video/stream_debug_overlay.h"
#include "ui/video/view_events.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QLabel>

namespace orvane::ui {

using Event = transport::RuntimeDiagnosticEvent;

namespace {

const char* const kLabelStyle = "color: #ffffff; background: rgba(9, 27, 32, 210); border-radius: 4px; padding: %1;";

// Plain text format keeps messages from being read as markup, and mouse events pass through to the
// picture below. The label starts hidden and belongs to parent.
QLabel* make_label(QWidget* parent, const char* name, const QString& text, const QString& style)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}

}  // namespace

// Fills in the missing environment hooks, builds the view, decoder and overlays, and opens the
// stream last, when everything open_hd_stream touches exists. With an invalid plan the surface
// stays idle until a later reopen or switch brings a valid one.
ControlSurface::ControlSurface(core::RealtimePlan plan, std::function<void(DisplayOrientation)> orientation_changed,
                               QWidget* parent, transport::RtcWarmPool* warm_pool,
                               std::shared_ptr<media::D3d11VideoDevice> session_device, Environment environment)
    : QFrame(parent),
      plan_(std::move(plan)),
      warm_pool_(warm_pool),
      env_(std::move(environment)),
      session_device_(std::move(session_device)),
      orientation_changed_(std::move(orientation_changed)),
      client_exception_sink_(env_.client_exceptions ? env_.client_exceptions : transport::client_exception_sink())
{
    // Hooks supplied by the caller are kept; only empty ones get the defaults, so code further
    // down can call them without testing.
    if (!env_.socket_factory)
        env_.socket_factory = realtime_socket_factory();
    if (!env_.timers)
        env_.timers = qt_surface_timers();
    // The lambda owns its timer, which starts at the first call: that call returns about 0 and
    // later ones the milliseconds since. The values suit differences, not times of day.
    if (!env_.clock)
        env_.clock = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid())
                timer->start();
            return timer->elapsed();
        };
    if (!env_.now)
        env_.now = [] { return QDateTime::currentDateTime(); };
    if (!env_.single_shot)
        env_.single_shot = [](int ms, QObject* context, std::function<void()> job) {
            QTimer::singleShot(ms, context, std::move(job));
        };
    qInfo() << "[control] create surface plan_valid=" << plan_.is_valid();

    setObjectName(QStringLiteral("controlSurface"));
    setProperty("diagnosticViewKind", 2);
    setProperty("deviceId", QString::fromStdString(plan_.device_id));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);

    build_input_timers();
    build_view();

    video_decoder_ = std::make_unique<media::ControlVideoDecoder>(nullptr, session_device_);
    // Callbacks handed to the decoder, spinner and sockets hold this guarded pointer, so one that
    // runs late finds null instead of a destroyed surface.
    QPointer<ControlSurface> self(this);
    video_decoder_->set_result_callback([self](media::ControlVideoDecoder::Result result) {
        if (self)
            self->handle_decoder_result(std::move(result));
    });
    video_decoder_->set_keyframe_request_callback([self](quint64 stream) {
        if (self)
            self->request_keyframe(stream);
    });

    latency_badge_ = make_label(this, "streamLatencyBadge", QStringLiteral("-- ms"),
                                QStringLiteral("color: #ffffff; background: rgba(9, 27, 32, 210); border: 1px solid "
                                               "rgba(159, 217, 206, 125); border-radius: 4px; padding: 4px 8px;"));
    keyboard_hint_ = make_label(this, "keyboardInputHint", QStringLiteral("键盘已连接"),
                                QString::fromLatin1(kLabelStyle).arg(QLatin1String("6px 11px")));
    audio_status_ = make_label(this, "controlAudioStatus", QString(),
                               QString::fromLatin1(kLabelStyle).arg(QLatin1String("4px 8px")));
    debug_overlay_ = new StreamDebugOverlay(this);
    debug_overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    debug_overlay_->hide();
    debug_overlay_->begin_stream(plan_, QStringLiteral("高清控制"), QString(), 0);
    spinner_ = new ConnectionSpinner(this);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Other overlays are placed anew whenever the spinner appears or goes.
    spinner_->set_visibility_listener([self] {
        if (self)
            self->relayout();
    });
    // In the Direct3D view the labels, overlay and spinner must be registered with the view as
    // well as being child widgets.
    if (D3dVideo* d3d = d3d_video()) {
        for (QWidget* w : {static_cast<QWidget*>(latency_badge_), static_cast<QWidget*>(keyboard_hint_),
                           static_cast<QWidget*>(audio_status_), static_cast<QWidget*>(debug_overlay_),
                           static_cast<QWidget*>(spinner_)})
            d3d->add_overlay_widget(w);
    }

    build_navigation_toolbar();

    relayout();
    watchdog_.setInterval(5000);
    connect(&watchdog_, &QTimer::timeout, this, [this] { run_watchdog(); });
    watchdog_.start();

    if (plan_.is_valid())
        open_hd_stream();
}

ControlSurface::~ControlSurface()
{
    // close_stream returns at once if closing_ is already set, so a socket still held is deleted
    // directly below. The decoder goes last, because closing its streams still calls into it.
    close_stream();
    if (hd_socket_) {
        StreamSocket* socket = hd_socket_;
        hd_socket_ = nullptr;
        delete socket;
    }
    destroy_audio();
    video_decoder_.reset();
}

D3dVideo* ControlSurface::d3d_video() const
{
    // dispatch_ exists only together with the Direct3D view, and the cast relies on that; with any
    // other view the result is null.
    return dispatch_ ? static_cast<D3dVideo*>(view_) : nullptr;
}

void ControlSurface::set_route_name(const QString& name)
{
    route_name_ = name;
    debug_overlay_->set_node_text(name);
}

void ControlSurface::set_status(int state, const QString& text)
{
    spinner_->set_state(state, text);
}

// ---- opening and closing ----------------------------------------------------

void ControlSurface::open_hd_stream()
{
    // Callers clear these flags first: reopen_with_plan resets closing_, and leave_operation_state
    // ends the operation.
    if (operation_in_progress_ || closing_)
        return;
    if (!load_media_runtime()) {
        spinner_->set_state(8, QStringLiteral("媒体运行库不可用"));
        return;
    }
    // close_stream marks the dispatch as closed, so a reopened surface gets a new Direct3D view,
    // as does one whose renderer failed.
    if (D3dVideo* d3d = d3d_video(); d3d && (dispatch_->closed || d3d->renderer_failed()))
        rebuild_d3d_view();

    // The old decoder stream is closed before the new number is taken, so frames still tied to the
    // old number do not belong to the new stream.
    close_decoder_stream(hd_stream_);
    hd_stream_ = video_decoder_->create_stream();
    if (dispatch_) {
        // The three fields change under one lock, so a reader holding the mutex does not see the
        // new stream number with the old stream's flags.
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        dispatch_->stream = hd_stream_;
        dispatch_->own_frames_started = false;
        dispatch_->closed = false;
    }
    qInfo() << "[control] opening HD stream";
    // A hand-off picture already on show is not covered by the connecting text.
    if (!handoff_shown_)
        spinner_->set_state(1, QStringLiteral("正在连接实时画面…"));
    debug_overlay_->set_status_text(QStringLiteral("正在连接"));
    socket_ready_ = false;
    first_frame_seen_ = false;
    replace_hd_socket();

    recreate_audio_decoder();
    // Must follow recreate_audio_decoder, which destroys the output as well. A paused surface gets
    // no output until set_media_visible resumes it.
    ensure_audio_output(plan_.audio_enabled && media_active_);
    open_socket(hd_socket_, hd_stream_, plan_);
}

// A fresh HD socket; the old one closes with release and goes later, so
// callbacks already queued for it find it alive and are ignored.
void ControlSurface::replace_hd_socket()
{
    if (hd_socket_) {
        release_socket(hd_socket_);
        hd_socket_ = nullptr;
    }
    // The factory's unique pointer gives up the socket, and the parent set next becomes its owner.
    hd_socket_ = env_.socket_factory(warm_pool_.data()).release();
    hd_socket_->setParent(this);
}

// Loads the FFmpeg libraries once and returns early from then on. After a failure the same runtime
// object is kept and the next call tries again, by default from the application's directory.
bool ControlSurface::load_media_runtime()
{
    if (media_runtime_ && media_runtime_->is_loaded())
        return true;
    if (!media_runtime_)
        media_runtime_ = std::make_shared<media::FfmpegRuntime>();
    const QString dir = env_.ffmpeg_directory.isEmpty() ? QCoreApplication::applicationDirPath() : env_.ffmpeg_directory;
    if (media_runtime_->load(dir))
        return true;
    qWarning().noquote() << "[control] media runtime unavailable error=" << media_runtime_->error_text();
    return false;
}

void ControlSurface::release_socket(StreamSocket* socket)
{
    if (!socket)
        return;
    // The surface stays the parent, so the socket is freed with it even if the event loop never
    // reaches the deferred delete.
    socket->setParent(this);
    socket->close(true);
    socket->deleteLater();
}

// Pointer and session must both match. The pointer alone would accept a callback from an earlier
// session of the same socket.
bool ControlSurface::is_hd(const StreamSocket* socket, quint64 session) const
{
    return !closing_ && socket && socket == hd_socket_ && session == session_generation_;
}

bool ControlSurface::is_replacement(const StreamSocket* socket, quint64 session) const
{
    return !closing_ && socket && socket == replacement_socket_ && session == replacement_session_;
}

// The HD socket and the replacement share these callbacks: each asks which
// role the socket has now, so a promoted replacement acts as the HD socket.
void ControlSurface::open_socket(StreamSocket* socket, quint64 stream, const core::RealtimePlan& plan, bool replacement)
{
    socket->set_media_active(media_active_);
    // Both roles draw from one counter, so an HD session and a replacement session never share a
    // number: if the HD stream got 1, the replacement opened next gets 2.
    const quint64 session = ++session_counter_;
    (replacement ? replacement_session_ : session_generation_) = session;
    if (!replacement)
        close_reported_ = false;
    bind_stream(stream);
    media::AsyncAudioDecoder* audio = replacement ? replacement_audio_.get() : audio_decoder_.get();
    // The replacement's audio is not connected to the output here, so it decodes unheard while the
    // current stream keeps playing.
    if (!replacement)
        connect_audio();
    // Set before the socket opens, so the first packets already have somewhere to go. Without an
    // audio decoder the audio sink is empty.
    socket->set_media_sinks(video_decoder_->packet_sink(stream),
                            audio ? audio->packet_sink() : StreamSocket::BytesHandler());

    QPointer<ControlSurface> self(this);
    QPointer<StreamSocket> from(socket);
    // Resolves the role at the moment of each call: alive gives the surface while this socket is
    // the HD one, spare while it is the replacement. Both give null after a release or a newer
    // session, and the callback then does nothing.
    auto alive = [self, from, session]() -> ControlSurface* {
        if (!self || !from || !self->is_hd(from.data(), session))
            return nullptr;
        return self.data();
    };
    auto spare = [self, from, session]() -> ControlSurface* {
        if (!self || !from || !self->is_replacement(from.data(), session))
            return nullptr;
        return self.data();
    };
    StreamSocket::Callbacks c;
    // Replies are handled in either role, but only the HD socket counts as activity for the
    // spinner, so a busy replacement cannot hide a stalled picture.
    c.on_binary = [alive, spare](const QByteArray& bytes) {
        if (ControlSurface* s = alive()) {
            s->spinner_->note_activity();
            s->handle_device_reply(bytes);
        } else if (ControlSurface* r = spare()) {
            r->handle_device_reply(bytes);
        }
    };
    c.on_text = [alive, spare](const QString& text) {
        if (ControlSurface* s = alive()) {
            s->on_control_text(text);
        } else if (ControlSurface* r = spare()) {
            // From a replacement only these two message types pass. Text that is not a JSON object
            // yields type 0 and is dropped.
            const int type = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("msg_type")).toInt();
            if (type == 1130 || type == 1131)
                r->on_control_text(text);
        }
    };
    c.on_ready = [alive, spare] {
        if (ControlSurface* s = alive())
            s->hd_media_started();
        else if (ControlSurface* r = spare())
            r->replacement_ready_now();
    };
    c.on_failure = [alive, spare](const QString& text) {
        if (ControlSurface* r = spare()) {
            r->replacement_lost(false, text);
            return;
        }
        ControlSurface* s = alive();
        if (!s)
            return;
        s->report_event(Event::RealtimeConnectFailed, [&](Event& e) { e.error_text = text; });
        qWarning().noquote() << "[control] websocket error role=" << "HD" << "message=" << text;
        // Set before the owner is told, so the close that may follow this failure does not call
        // failure_ a second time for the same session.
        s->close_reported_ = true;
        s->socket_lost();
        // During a device operation the spinner already shows the waiting text, which a connection
        // error must not replace.
        if (!s->operation_in_progress_) {
            s->debug_overlay_->set_status_text(QStringLiteral("连接失败"));
            s->spinner_->set_state(8, QStringLiteral("实时连接失败"));
        }
        if (s->failure_)
            s->failure_(text);
    };
    c.on_latency = [alive](qint64 ms) {
        ControlSurface* s = alive();
        if (!s)
            return;
        s->spinner_->note_activity();
        s->latency_badge_->setText(QStringLiteral("%1 ms").arg(ms));
        if (s->latency_)
            s->latency_(ms);
    };
    c.on_closed = [alive, spare] {
        if (ControlSurface* r = spare()) {
            r->replacement_lost(true, QString());
            return;
        }
        ControlSurface* s = alive();
        if (!s)
            return;
        s->report_event(Event::RealtimeInterrupted, [](Event& e) { e.operation = 1; });
        qWarning() << "[control] HD websocket disconnected";
        s->socket_lost();
        // Also before ready: a server that says "bye" during negotiation
        // must still let the window retry; once per session.
        if (!s->close_reported_) {
            s->close_reported_ = true;
            if (s->failure_)
                s->failure_(QStringLiteral("连接断开"));
        }
    };
    c.on_audio = [alive, spare](const QByteArray& payload) {
        if (ControlSurface* r = spare()) {
            if (r->replacement_audio_)
                r->replacement_audio_->packet_sink()(payload);
            return;
        }
        ControlSurface* s = alive();
        if (!s || !s->audio_decoder_)
            return;
        // Repeated for each payload because the output may have been created or replaced since the
        // last one; it does nothing while either side is missing.
        s->connect_audio();
        s->audio_decoder_->packet_sink()(payload);
    };
    // Last on purpose: session number, sinks and callbacks must be in place before the socket can
    // report anything.
    socket->open(plan, std::move(c));
}

// Frees the decoder stream and sound but keeps hd_socket_, which the next open_hd_stream replaces.
// The picture is not cleared here.
void ControlSurface::socket_lost()
{
    socket_ready_ = false;
    close_decoder_stream(hd_stream_);
    destroy_audio();
}

void ControlSurface::hd_media_started()
{
    qInfo() << "[control] HD media started on RTC";
    socket_ready_ = true;
    // Baselines for the watchdog, so its next tick counts only what arrives after media started.
    frames_at_last_tick_ = frames_presented_;
    packets_at_last_tick_ = hd_socket_->received_packets();
    // Starting a running timer again restarts its interval, which gives the new stream a full 5 s
    // before the first freeze check.
    watchdog_.start();
    QPointer<StreamSocket> socket(hd_socket_);
    // Captured by value, so the check in 3 s can tell whether it still concerns the same
    // connection and the same visible period.
    const quint64 session = session_generation_;
    const quint64 media = media_generation_;
    QPointer<ControlSurface> self(this);
    env_.single_shot(3000, hd_socket_, [self, socket, session, media] {
        if (self && socket)
            self->first_frame_check(socket.data(), session, media);
    });
    if (!operation_in_progress_)
        debug_overlay_->set_status_text(QStringLiteral("等待关键帧"));
}

void ControlSurface::first_frame_check(StreamSocket* socket, quint64 session, quint64 media)
{
    // If media_generation_ was 4 when the check was set, hiding the surface makes it 5 and showing
    // it again 6, so the old check returns. A reconnect changes the session in the same way.
    if (!media_active_ || media != media_generation_ || session != session_generation_ || closing_ ||
        socket != hd_socket_ || !socket_ready_ || first_frame_seen_)
        return;
    report_event(Event::FirstFrameTimeout, [](Event& e) {
        e.elapsed_ms = 3000;
        e.operation = 1;
    });
    qWarning() << "[control] first frame timeout after media ready";
    if (failure_)
        failure_(QStringLiteral("首帧超时"));
}

void ControlSurface::report_event(int code, const std::function<void(Event&)>& fill)
{
    // The common fields are filled first, so fill can add to them or override them before the
    // event is handed over.
    Event event = make_view_exception(Event::ControlRuntime, code, this, QString::fromStdString(plan_.device_id));
    fill(event);
    transport::report_runtime_event(std::move(event));
}

// Runs every 5 s, logs the counts since the last tick and reports a freeze when no frame was
// presented although media is ready and visible. Packets may still be arriving then; the reported
// counts help tell a network stall from a decoding one.
void ControlSurface::run_watchdog()
{
    const int frames = frames_presented_ - frames_at_last_tick_;
    frames_at_last_tick_ = frames_presented_;
    qint64 packets = 0;
    if (hd_socket_) {
        const qint64 read = hd_socket_->received_packets();
        // A reading below the last one means the counter started again, as with a new socket: from
        // 900 to 40 counts 40 packets, while from 900 to 960 counts 60.
        packets = read < packets_at_last_tick_ ? read : read - packets_at_last_tick_;
        packets_at_last_tick_ = read;
    }
    const qint64 queue = video_decoder_->queued_packets();
    if (socket_ready_)
        qInfo().noquote() << "[control-performance] window=" << QString::number(quintptr(this), 16)
                          << "frames=" << frames << "packets=" << packets << "queue=" << queue;
    // A paused, unready or missing socket is expected to give no frames and is not a freeze.
    if (!media_active_ || !socket_ready_ || frames > 0 || !hd_socket_)
        return;
    StreamSocket* s = hd_socket_;
    report_event(Event::NoNewFrame5s, [&](Event& e) {
        e.frames_5s = frames;
        e.packets_5s = packets;
        e.pending_work = queue;
        // A negative reading means the value is not known, and the event field then keeps its
        // default.
        if (s->server_frames() >= 0)
            e.server_frames = s->server_frames();
        if (s->server_frame_gap_ms() >= 0)
            e.server_gap_ms = s->server_frame_gap_ms();
        if (s->server_dropped() >= 0)
            e.server_dropped = s->server_dropped();
        e.raw_packets = s->rtp_packets();
        e.raw_bytes = s->rtp_bytes();
        if (s->ms_since_last_rtp() >= 0)
            e.raw_age_ms = s->ms_since_last_rtp();
        e.error_text = QStringLiteral("大窗口连续5秒没有新画面");
        e.route_key = transport::message_hash(QString::fromStdString(plan_.node_id));
    });
    qWarning().noquote() << "[control] stream frozen frames_5s=0 packets_5s=" << packets
                         << "socket_ready=" << socket_ready_ << "pending=" << (replacement_socket_ || !candidates_.empty()) << "closing=" << closing_
                         << "last_decode_step=" << (last_decode_.step.isEmpty() ? QStringLiteral("none") : last_decode_.step)
                         << "last_nal=" << last_decode_.nal_type << "send=" << last_decode_.send_result
                         << "recv=" << last_decode_.receive_result << "node=" << QString::fromStdString(plan_.node_id)
                         << "server_frames=" << s->server_frames() << "server_frame_gap_ms=" << s->server_frame_gap_ms()
                         << "server_keyframe_age_ms=" << s->server_keyframe_age_ms()
                         << "server_total_frames=" << s->server_total_frames() << "server_dropped=" << s->server_dropped()
                         << "server_packet_loss=" << s->server_packet_loss();
}

// Takes the number by reference and zeroes it; 0 means no stream, so a second call does nothing.
void ControlSurface::close_decoder_stream(quint64& stream)
{
    if (!stream)
        return;
    if (dispatch_) {
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        // Cleared only if the view shows this very stream, so dropping a replacement does not stop
        // the HD picture.
        if (dispatch_->stream == stream)
            dispatch_->stream = 0;
    }
    video_decoder_->close_stream(stream);
    stream = 0;
}

void ControlSurface::request_keyframe(quint64 stream)
{
    StreamSocket* socket = nullptr;
    // Finds the socket feeding this stream among the HD one, the replacement and the candidates. A
    // stream closed in the meantime matches nothing and the request is dropped, as is stream 0.
    if (stream == hd_stream_)
        socket = hd_socket_;
    else if (stream == replacement_stream_)
        socket = replacement_socket_;
    for (const auto& candidate : candidates_)
        if (!socket && candidate->stream == stream)
            socket = candidate->socket;
    if (!stream || !socket)
        return;
    const bool sent = socket->request_keyframe();
    qInfo().noquote() << "[control] keyframe requested after decode backlog sent=" << sent;
}

// Opens a plan without clearing the picture, even after close_stream. open_hd_stream replaces the
// old socket and decoder stream itself.
void ControlSurface::reopen_with_plan(const core::RealtimePlan& plan)
{
    if (operation_in_progress_)
        return;
    if (!plan.is_valid()) {
        spinner_->set_state(8, QStringLiteral("线路参数无效"));
        return;
    }
    closing_ = false;
    plan_ = plan;
    debug_overlay_->begin_stream(plan_, QStringLiteral("高清控制"), route_name_, 0);
    open_hd_stream();
}

// With seamless, a second connection is opened and the current one keeps playing; otherwise the
// current one is torn down before the new plan opens. A device operation refuses both.
void ControlSurface::switch_to_plan(const core::RealtimePlan& plan, bool seamless)
{
    if (operation_in_progress_)
        return;
    if (seamless) {
        if (closing_) {
            qWarning() << "[control] route switch ignored because stream is closing";
            return;
        }
        qInfo().noquote() << "[control] route switch requested plan_valid=" << plan.is_valid() << "route=" << route_name_;
        cancel_pending_streams();
        if (!plan.is_valid()) {
            qWarning() << "[control] route switch rejected because plan is invalid";
            return;
        }
        if (!load_media_runtime())
            return;
        // Kept apart from plan_, which still describes the stream on screen and is used in its
        // reports.
        replacement_plan_ = plan;
        race_started_ms_ = env_.clock();
        replacement_ready_ = false;
        replacement_stream_ = video_decoder_->create_stream();
        // The empty frame callback means decoded sound goes nowhere until an output is connected.
        if (plan.audio_enabled) {
            QPointer<ControlSurface> self(this);
            replacement_audio_ = std::make_unique<media::AsyncAudioDecoder>(
                media::AsyncAudioDecoder::FrameCallback(),
                [self](QString text) {
                    if (self)
                        self->audio_failed(text);
                },
                env_.ffmpeg_directory);
        }
        replacement_socket_ = env_.socket_factory(warm_pool_.data()).release();
        replacement_socket_->setParent(this);
        // An output that works is kept as it is, so the sound now playing is not interrupted.
        ensure_audio_output(plan.audio_enabled);
        open_socket(replacement_socket_, replacement_stream_, replacement_plan_, true);
        return;
    }
    spinner_->set_state(1, route_name_.isEmpty() ? QStringLiteral("正在连接…")
                                                 : QStringLiteral("正在连接 %1…").arg(route_name_));
    if (!plan.is_valid()) {
        qWarning() << "[control] manual route switch rejected because plan is invalid";
        spinner_->set_state(8, QStringLiteral("线路参数无效"));
        return;
    }
    qInfo().noquote() << "[control] manual route switch to node=" << QString::fromStdString(plan.node_id)
                      << "was=" << QString::fromStdString(plan_.node_id);
    cancel_pending_streams();
    ++route_generation_;
    // While this is set, is_hd and is_replacement answer false, so callbacks raised during the
    // teardown are ignored. It must be cleared again before open_hd_stream, which returns while it
    // is set.
    closing_ = true;
    if (hd_socket_) {
        release_socket(hd_socket_);
        hd_socket_ = nullptr;
    }
    close_decoder_stream(hd_stream_);
    destroy_audio();
    socket_ready_ = false;
    clear_picture();
    plan_ = plan;
    closing_ = false;
    current_race_ms_ = 0;
    debug_overlay_->begin_stream(plan_, QStringLiteral("高清控制"), route_name_, 0);
    latency_badge_->setText(QStringLiteral("-- ms"));
    open_hd_stream();
}

// Drops the replacement and all race candidates and leaves the HD stream untouched. With nothing
// pending it is harmless to call, and several paths call it just in case.
void ControlSurface::cancel_pending_streams()
{
    ++route_generation_;
    if (replacement_socket_) {
        // The member is cleared before the release, so a callback raised while the socket closes
        // no longer finds it in the replacement role.
        StreamSocket* socket = replacement_socket_;
        replacement_socket_ = nullptr;
        release_socket(socket);
    }
    std::vector<std::shared_ptr<PendingCandidate>> gone;
    // The list is emptied first and the candidates removed from a local copy, so removal cannot
    // disturb the loop.
    gone.swap(candidates_);
    for (const auto& candidate : gone)
        remove_candidate(candidate);
    close_decoder_stream(replacement_stream_);
    replacement_audio_.reset();
    replacement_ready_ = false;
}

void ControlSurface::close_stream()
{
    if (closing_)
        return;
    qInfo() << "[control] closing HD stream first_frame=" << first_frame_seen_
            << "pending=" << (replacement_socket_ || !candidates_.empty());
    // Set before anything is released, so callbacks from the closing sockets are ignored and
    // nothing reopens halfway.
    closing_ = true;
    drop_pending_input();
    if (dispatch_) {
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        dispatch_->closed = true;
    }
    cancel_pending_streams();
    if (hd_socket_) {
        release_socket(hd_socket_);
        hd_socket_ = nullptr;
    }
    close_decoder_stream(hd_stream_);
    destroy_audio();
    // An audio failure shown for the closed stream goes with it.
    audio_status_->clear();
    audio_status_->hide();
    socket_ready_ = false;
}

void ControlSurface::fail_with_message(const QString& text)
{
    close_stream();
    // After close_stream, so the message stays as the final state.
    spinner_->set_state(8, text);
}

// Takes the stream down but leaves closing_ false: the surface is waiting, not closed.
// operation_in_progress_ then keeps plans from opening until leave_operation_state.
void ControlSurface::enter_operation_state(bool restore)
{
    if (closing_)
        return;
    spinner_->set_state(5, restore ? QStringLiteral("云机恢复出厂中，已等待 0 秒") : QStringLiteral("云机重启中，已等待 0 秒"));
    qInfo().noquote() << "[control] device reconnect started operation=" << (restore ? "restore" : "restart");
    cancel_pending_streams();
    if (hd_socket_) {
        release_socket(hd_socket_);
        hd_socket_ = nullptr;
    }
    destroy_audio();
    close_decoder_stream(hd_stream_);
    first_frame_seen_ = false;
    socket_ready_ = false;
    latency_badge_->setText(QStringLiteral("-- ms"));
    // The old picture would pass for a live one while the device is down.
    clear_picture();
    operation_in_progress_ = true;
    debug_overlay_->set_status_text(restore ? QStringLiteral("恢复出厂中") : QStringLiteral("重启中"));
}

// Only lifts the block and changes the text. The caller has to request a new plan, as the window
// does right after.
void ControlSurface::leave_operation_state()
{
    operation_in_progress_ = false;
    spinner_->set_state(1, QStringLiteral("操作已完成，正在连接…"));
}

// Pauses or resumes media without dropping the connection, so showing the surface again needs no
// new negotiation. Hiding keeps the socket, the video stream and the last frame; the sound objects
// are destroyed and built again on return.
void ControlSurface::set_media_visible(bool visible)
{
    if (visible == media_active_)
        return;
    // Cancels a first-frame check still waiting, since a hidden surface presents no frames.
    ++media_generation_;
    media_active_ = visible;
    spinner_->set_stall_watch_paused(!visible);
    if (dispatch_)
        dispatch_->media_enabled = visible;
    if (visible) {
        first_frame_seen_ = false;
        if (dispatch_)
            dispatch_->own_frames_started = false;
        // Nothing to resume: the next open_hd_stream reads media_active_ itself.
        if (closing_ || !plan_.is_valid() || !hd_stream_ || !hd_socket_)
            return;
        // The order matters: this call destroys the output as well as the decoder, so the output
        // is made after it, then the two are connected, and only then does the socket get the new
        // sinks and start media.
        recreate_audio_decoder();
        ensure_audio_output(plan_.audio_enabled);
        connect_audio();
        hd_socket_->set_media_sinks(video_decoder_->packet_sink(hd_stream_),
                                    audio_decoder_ ? audio_decoder_->packet_sink() : StreamSocket::BytesHandler());
        hd_socket_->set_media_active(true);
        qInfo() << "[control] media resume requested on retained RTC";
        return;
    }
    if (D3dVideo* d3d = d3d_video())
        last_native_frame_ = d3d->current_frame();
    // Silences the freeze report while hidden; the socket's ready callback sets it again.
    socket_ready_ = false;
    if (hd_socket_) {
        hd_socket_->set_media_active(false);
        // The audio sink is removed before destroy_audio frees the decoder behind it. The video
        // sink stays for the retained stream.
        hd_socket_->set_media_sinks(hd_stream_ ? video_decoder_->packet_sink(hd_stream_) : StreamSocket::BytesHandler(),
                                    {});
    }
    destroy_audio();
    qInfo() << "[control] media paused, RTC and last frame retained";
}

bool ControlSurface::awaiting_own_frame() const
{
    const int state = spinner_->state();
    // States 5 to 8 are settled messages such as a device operation or a failure, so nothing is
    // awaited in them. States 1 and 3, connecting and waiting to retry, still count.
    return !closing_ && !first_frame_seen_ && (state < 5 || state > 8);
}

void ControlSurface::note_handoff_activity()
{
    // Hand-off frames keep the stall watch quiet only until the surface has a frame of its own;
    // after that they say nothing about this stream.
    if (media_active_ && handoff_shown_ && awaiting_own_frame())
        spinner_->note_activity();
}

std::string ControlSurface::current_endpoint() const
{
    // The service decides whether the carrier of the endpoint may be named.
    if (closing_ || !socket_ready_ || !first_frame_seen_ || plan_.picture != 1)
        return {};
    return plan_.stream_endpoint;
}

// ---- sound ------------------------------------------------------------------

void ControlSurface::ensure_audio_output(bool wanted)
{
    // Not wanted means leave alone, not stop: an existing output survives such a call. One that
    // has failed is replaced when sound is next wanted.
    if (!wanted || (audio_output_ && !audio_output_failed_))
        return;
    audio_output_.reset();
    audio_output_failed_ = false;
    QPointer<ControlSurface> self(this);
    audio_output_ = std::make_unique<media::AudioOutput>(
        [self](QString text) {
            if (!self)
                return;
            // The output is only marked, since destroying it here would free it inside its own
            // callback. The next ensure_audio_output replaces it.
            self->audio_output_failed_ = true;
            self->audio_failed(text);
        },
        [] {}, client_exception_sink_);
}

// Takes the output along with the decoder, so whoever wants sound afterwards must make both again
// and call connect_audio.
void ControlSurface::destroy_audio()
{
    audio_output_.reset();
    audio_decoder_.reset();
}

void ControlSurface::recreate_audio_decoder()
{
    destroy_audio();
    // A failure text belongs to the decoder just destroyed, so the new one starts with an empty,
    // hidden label.
    audio_status_->clear();
    audio_status_->hide();
    // audio_decoder_ then stays null, and open_socket hands the socket an empty audio sink.
    if (!plan_.audio_enabled || !media_active_)
        return;
    QPointer<ControlSurface> self(this);
    audio_decoder_ = std::make_unique<media::AsyncAudioDecoder>(
        media::AsyncAudioDecoder::FrameCallback(),
        [self](QString text) {
            if (self)
                self->audio_failed(text);
        },
        env_.ffmpeg_directory);
}

// Joins the decoder to the output once both exist and does nothing before that, so it can be
// called after either is made and as often as needed.
void ControlSurface::connect_audio()
{
    if (audio_decoder_ && audio_output_)
        audio_decoder_->set_frame_callback(audio_output_->frame_sink());
}

void ControlSurface::audio_failed(const QString& text)
{
    qWarning().noquote() << "[audio] stream failed node=" << QString::fromStdString(plan_.node_id) << "error=" << text;
    audio_status_->setText(QStringLiteral("音频失败：%1").arg(text));
}

}  // namespace orvane::ui
