// The tile's construction, the wall's and the control window's operations,
// media visibility and the operation state.
#include "ui/preview/device_preview.h"

#include "app/ui_setup/ui_fonts.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "ui/components/line_label.h"
#include "ui/preview/preview_glass.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/stream_debug_overlay.h"

#include <QDebug>
#include <QLabel>

#include <algorithm>

namespace orvane::ui {

namespace {

constexpr int kWatchdogMs = 5000;
constexpr int kOperationTickMs = 1000;
constexpr int kExpiryTickMs = 60000;

// The live tiles in construction order and the latency control windows
// published last; GUI thread only.
QList<DevicePreview*>& live_tiles()
{
    static QList<DevicePreview*> tiles;
    return tiles;
}

// Kept beyond the broadcast itself, so that a tile constructed later starts with the latency the
// tiles before it already show.
DevicePreview::ControlLatency& published_latency()
{
    static DevicePreview::ControlLatency latency;
    return latency;
}

}  // namespace

DevicePreview::DevicePreview(std::function<void()> activation, QWidget* parent, transport::RtcWarmPool* owner,
                             std::shared_ptr<media::D3d11VideoDevice> session_device, Environment environment)
    : QFrame(parent),
      env_(std::move(environment)),
      activation_(std::move(activation)),
      session_device_(std::move(session_device)),
      owner_(owner)
{
    // An Environment passed with an empty factory gets the real one here, before the timers and
    // the session below call them.
    if (!env_.socket_factory)
        env_.socket_factory = realtime_socket_factory();
    if (!env_.timers)
        env_.timers = qt_surface_timers();
    touch_move_timer_ = env_.timers(16, false, this, [this] { touch_move_fired(); });
    authorization_timeout_ =
        env_.timers(15000, false, this, [this] { finish_control_jobs(QStringLiteral("等待预览或控制授权超时")); });
    setObjectName(QStringLiteral("devicePreviewStream"));
    setProperty("diagnosticViewKind", 1);
    setCursor(Qt::PointingHandCursor);
    load_ui_fonts();
    QFont tile_font = font();
    tile_font.setFamily(ui_font_family());
    tile_font.setWeight(50);
    tile_font.setHintingPreference(QFont::PreferNoHinting);
    setFont(tile_font);

    video_label_ = new QLabel(this);
    video_label_->setObjectName(QStringLiteral("devicePreviewVideo"));
    video_label_->setAlignment(Qt::AlignCenter);
    video_label_->setMinimumSize(0, 0);
    // With an ignored size policy and no minimum, the size of a picture in the label cannot push
    // the tile's own size up.
    video_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    video_label_->setAttribute(Qt::WA_TransparentForMouseEvents);

    debug_overlay_ = new StreamDebugOverlay(this);
    debug_overlay_->set_expanded(true);
    // The tile places the panel itself, down to no height in a flat tile.
    debug_overlay_->setMinimumHeight(0);
    debug_overlay_->setMaximumHeight(QWIDGETSIZE_MAX);
    debug_overlay_->move(8, 8);
    debug_overlay_->setVisible(qEnvironmentVariableIsSet("ORVANE_DEBUG_OVERLAY"));

    spinner_ = new ConnectionSpinner(this);
    spinner_->set_tile_layout(true);
    spinner_->set_density(density_);

    build_overlays();

    expiry_timer_.setInterval(kExpiryTickMs);
    connect(&expiry_timer_, &QTimer::timeout, this, [this] { refresh_expiry(); });
    operation_timer_.setInterval(kOperationTickMs);
    connect(&operation_timer_, &QTimer::timeout, this, [this] { refresh_operation_status(); });
    watchdog_.setInterval(kWatchdogMs);
    connect(&watchdog_, &QTimer::timeout, this, [this] { check_no_frame(); });
    watchdog_.start();

    // The listener holds the tile weakly and looks again after relayout(), so refresh_backdrops()
    // is not called on a tile that was destroyed in between.
    QPointer<DevicePreview> self(this);
    spinner_->set_visibility_listener([self] {
        if (!self)
            return;
        self->relayout();
        if (self)
            self->refresh_backdrops();
    });

    own_session_ = env_.socket_factory(owner_.data());

    // Comes after build_overlays(), as the loop uses the frames, and the dispatch exists before
    // the native view is built. Without a session device dispatch_ stays null, which is why
    // disconnect_stream() tests it.
    if (session_device_) {
        dispatch_ = std::make_shared<NativeDispatch>();
        rebuild_native_view();
        for (PreviewGlassFrame* frame : {info_overlay_, expiry_badge_, share_badge_})
            frame->set_video_glass(true);
    }
    spinner_->installEventFilter(this);
    debug_overlay_->installEventFilter(this);
    // Each raise() puts its widget on top of its siblings, so the last call wins: the expiry badge
    // ends up above the info overlay, then the spinner, the share badge and the debug overlay.
    debug_overlay_->raise();
    share_badge_->raise();
    spinner_->raise();
    info_overlay_->raise();
    expiry_badge_->raise();
    spinner_->set_state(1, QStringLiteral("正在准备实时预览…"));
    live_tiles().append(this);
    if (published_latency().valid) {
        control_latency_ = published_latency();
        preview_latency_ = -1;
    }
    relayout();
}

DevicePreview::~DevicePreview()
{
    // Leaving the list first keeps broadcast_control_latency() from reaching a tile that is being
    // torn down. The session is reset by hand because it is declared early and would otherwise
    // outlive most of the members after it.
    live_tiles().removeAll(this);
    disconnect_stream(false);
    own_session_.reset();
}

bool DevicePreview::in_restart_or_restore() const
{
    // The status text itself decides: one containing "重启" (restart) or "恢复" (restore) blocks new
    // attempts, plans and route failures. An operation with any other wording lets them through
    // and merely keeps its own status on display.
    return operation_active_ &&
           (operation_status_.contains(QStringLiteral("重启")) || operation_status_.contains(QStringLiteral("恢复")));
}

void DevicePreview::set_route_label(const QString& route)
{
    route_text_ = route;
    debug_overlay_->set_node_text(route);
}

void DevicePreview::set_plan_callbacks(PlanRequester requester, std::function<void()> input_sent)
{
    plan_requester_ = std::move(requester);
    input_sent_ = std::move(input_sent);
}

void DevicePreview::set_device_number(const QString& number)
{
    device_number_ = number;
    spinner_->set_device_id(number);
}

// ---- attempts ----------------------------------------------------------------

void DevicePreview::prepare_candidate_plans(const QString& route)
{
    if (in_restart_or_restore())
        return;
    qInfo().noquote() << "[preview] preparing candidate plans device=" << device_number_ << "route=" << route;
    // disconnect_stream() raises the generation by exactly one. If it was 4 and is 5 afterwards,
    // this attempt goes on; if a callback run inside it disconnected again, it is 6 or more and
    // this call gives way to the newer one.
    const quint64 generation = stream_generation_;
    QPointer<DevicePreview> self(this);
    // Queued control jobs survive a fresh start but not a replaced stream.
    disconnect_stream(!stream_wanted_ && candidates_.empty());
    if (!self || stream_generation_ != generation + 1)
        return;
    if (session_device_ && (gpu_media_failed_ || !native_view_ || native_view_->renderer_failed()))
        rebuild_native_view();
    // Set after the disconnect, which clears stream_wanted_ and marks the plan list complete. Set
    // earlier, these values would be lost and apply_plan() would turn away each plan as late.
    first_frame_shown_ = false;
    stream_wanted_ = true;
    plan_list_complete_ = false;
    packet_logs_ = 0;
    preview_latency_ = -1;
    refresh_latency_text();
    route_text_ = route;
    debug_overlay_->set_node_text(route);
    if (!operation_active_) {
        debug_overlay_->set_status_text(QStringLiteral("正在连接"));
        spinner_->set_state(1, route.isEmpty() ? QStringLiteral("正在连接…") : QStringLiteral("正在连接 %1…").arg(route));
    }
}

void DevicePreview::apply_plan(const core::RealtimePlan& plan, const QString& route)
{
    if (in_restart_or_restore())
        return;
    const bool valid = plan.is_valid();
    if (!valid) {
        qWarning().noquote() << "[preview] rejected invalid candidate plan";
        return;
    }
    if (!stream_wanted_ || first_frame_shown_ || winner_)
        return;  // late for this attempt
    if (!route.isEmpty())
        route_text_ = route;
    // The first plan of an attempt resets the display. Later plans join the running candidates
    // without restarting the overlay's stream or clearing what is already shown.
    if (candidates_.empty()) {
        first_frame_shown_ = false;
        preview_latency_ = -1;
        winner_node_id_.clear();
        plan_list_complete_ = false;
        debug_overlay_->begin_stream(plan, QStringLiteral("预览"), route_text_, 0);
        debug_overlay_->set_status_text(operation_active_ ? operation_status_ : QStringLiteral("正在连接"));
    }
    start_candidate(plan);
}

void DevicePreview::show_routes_unavailable()
{
    if (in_restart_or_restore())
        return;
    // Recorded even while candidates are still connecting, since one of them may yet win. The
    // stream fails here when none is left to wait for.
    plan_list_complete_ = true;
    if (stream_wanted_ && !winner_ && !first_frame_shown_ && candidates_.empty())
        fail_stream(QStringLiteral("自动线路均不可用。"));
}

void DevicePreview::disconnect_stream(bool keep_jobs)
{
    QPointer<DevicePreview> self(this);
    // Goes first, while the winner, the pending requests and the grant are still in place. The
    // tile may be gone afterwards, hence the check.
    release_passthrough_touch();
    if (!self)
        return;
    ++passthrough_generation_;
    passthrough_requested_ = false;
    stream_ready_ = false;
    std::deque<ControlJob> dropped;
    // The jobs leave the queue now but are completed in the last line, so their completions find
    // the tile fully disconnected.
    if (!keep_jobs) {
        dropped = take_control_jobs();
        job_sending_ = false;
    }
    // No "preview_control" goes out: the device forgets it with the session.
    pending_requests_.clear();
    // Requests carry the generation they were sent with, so raising it sets those of the old
    // session apart from later ones.
    ++request_generation_;
    passthrough_.holds_control = false;
    passthrough_.granted = false;
    control_requested_ = false;
    failure_reported_ = false;
    decoded_frame_size_ = QSize(0, 0);
    ++stream_generation_;
    if (info_overlay_->isHidden())
        relayout();
    if (stream_wanted_ || !candidates_.empty())
        qInfo().noquote() << "[preview] disconnecting stream candidates=" << candidates_.size()
                          << "first_frame=" << first_frame_shown_ << "device=" << device_number_;
    stream_wanted_ = false;
    // Decoder threads deliver hardware frames through the dispatch, so it loses its current source
    // before the sessions and candidates close.
    if (dispatch_)
        dispatch_->set_current(nullptr);
    packet_baseline_ = 0;
    baseline_session_ = nullptr;
    if (own_session_)
        own_session_->close(true);
    // The swap empties candidates_ before anything closes, so code reached from close_candidate()
    // cannot change the vector being walked. The local list keeps the candidates alive until the
    // loop is done.
    std::vector<std::shared_ptr<CandidateStream>> old;
    old.swap(candidates_);
    winner_.reset();
    for (const auto& candidate : old)
        close_candidate(candidate);
    winner_node_id_.clear();
    winner_authority_.clear();
    plan_list_complete_ = true;
    // Both kept pictures are dropped before present_last_frame(), which would otherwise put the
    // old stream's picture back on the tile.
    last_pixmap_ = QPixmap();
    cached_native_frame_ = media::NativeVideoFrame();
    present_last_frame();
    if (!operation_active_ && device_online_) {
        spinner_->set_state(1, QStringLiteral("正在连接…"));
    } else if (!operation_active_) {
        spinner_->set_state(7, QStringLiteral("设备离线"));
        relayout();
    }
    // Stays last: a completion is outside code that may start another attempt or delete the tile.
    // The call is static and works on a local queue, so it needs no live tile.
    complete_control_jobs(dropped, QStringLiteral("预览连接已断开"));
}

// ---- media -------------------------------------------------------------------

void DevicePreview::set_media_visible(bool visible)
{
    visible_ = visible;
    QPointer<DevicePreview> self(this);
    refresh_key_mode();
    if (!self)
        return;
    if (!visible && passthrough_requested_) {
        leave_passthrough();
        if (!self)
            return;
    }
    // A hidden tile keeps its media running while a control window borrows the picture: visible
    // false with retention true still gives true. If the result equals the current state, the
    // sockets are not told again.
    const bool wanted = visible || retained_for_control_;
    if (wanted == media_active_)
        return;
    // Cleared on each switch, in both directions, so received_packets() reports 0 until the stream
    // is ready again.
    stream_ready_ = false;
    media_active_ = wanted;
    spinner_->set_stall_watch_paused(!wanted);
    if (own_session_)
        own_session_->set_media_active(wanted);
    for (const auto& candidate : candidates_)
        if (candidate->socket)
            candidate->socket->set_media_active(wanted);
    if (wanted) {
        // Gives the resumed stream a full 5000 ms period before the next check, instead of what
        // was left of the running one.
        restart_watchdog();
        request_control_authorization();
    }
    qInfo().noquote() << "[preview] media visible=" << media_active_ << "RTC retained=" << has_stream();
}

void DevicePreview::set_retained_for_control(bool retained)
{
    // Runs the same visibility through again, because retention is part of the decision there.
    // Ending retention on a hidden tile therefore pauses its media at once.
    retained_for_control_ = retained;
    set_media_visible(visible_);
}

void DevicePreview::restart_watchdog()
{
    watchdog_.start(kWatchdogMs);
}

qint64 DevicePreview::received_packets() const
{
    if (!media_active_ || !stream_ready_)
        return 0;
    // The winner's socket counts when there is one, otherwise the tile's own session. Text
    // messages are added to media packets, so either kind of traffic raises the number.
    const StreamSocket* session = winner_ && winner_->socket ? winner_->socket.data() : own_session_.get();
    return session ? session->text_messages() + session->received_packets() : 0;
}

void DevicePreview::note_latency(qint64 ms)
{
    spinner_->note_activity();
    preview_latency_ = ms;
    refresh_latency_text();
}

// ---- operation state -----------------------------------------------------------

void DevicePreview::enter_operation_state(const QString& status, const QDateTime& since)
{
    qInfo().noquote() << "[preview] entering operation state status=" << status;
    if (session_device_)
        present_last_frame();
    // A control window borrowing the picture lets go of it.
    retained_for_control_ = false;
    set_media_visible(visible_);
    disconnect_stream(false);
    last_pixmap_ = QPixmap();
    video_label_->clear();
    operation_status_ = status;
    operation_since_ = since.isValid() ? since : QDateTime::currentDateTime();
    // Set after the disconnect, which during an operation leaves the spinner alone. The refresh
    // below then replaces the connecting or offline state it has just set.
    operation_active_ = true;
    operation_timer_.start();
    refresh_operation_status();
    refresh_key_mode();
}

void DevicePreview::finish_operation()
{
    // Ends the display of the operation without opening a stream. The next attempt still has to
    // come through prepare_candidate_plans().
    operation_timer_.stop();
    operation_active_ = false;
    operation_status_.clear();
    operation_since_ = QDateTime();
    spinner_->set_state(1, QStringLiteral("操作已完成，正在连接…"));
    // The spinner may stay up with another state: the offline look goes now.
    relayout();
}

void DevicePreview::broadcast_control_latency(ControlLatency latency)
{
    // Stored even when invalid, so that new tiles stop adopting an old value. Each tile's own
    // latency is reset to -1 as well, so after an invalid broadcast it has no figure until
    // note_latency() brings the next one.
    published_latency() = latency;
    for (DevicePreview* tile : live_tiles()) {
        tile->preview_latency_ = -1;
        tile->control_latency_ = latency;
        tile->refresh_latency_text();
    }
}

}  // namespace orvane::ui
