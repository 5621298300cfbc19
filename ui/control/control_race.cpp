// Route changes of the control surface: the route race (one candidate stream
// per route, the first decoded picture takes over) and the seamless switch
// (one replacement stream, promoted on its first decoded picture).
#include "ui/control/control_surface.h"

#include "app/platform/runtime_event.h"
#include "media/async_audio_decoder.h"
#include "media/audio_output.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/stream_debug_overlay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <algorithm>

namespace orvane::ui {

using Event = transport::RuntimeDiagnosticEvent;
using Result = media::ControlVideoDecoder::Result;

namespace {

// A picture can arrive in three forms: a decoded frame, just a frame size, or an image. Any of
// them is enough to let a stream take over.
bool carries_frame(const Result& result)
{
    return result.ok && (result.frame.frame || !result.frame_size.isEmpty() || !result.image.isNull());
}

QString size_text(const Result& result)
{
    // Takes the decoded frame's size first, then the reported one, and the image's when that is
    // empty.
    QSize s = result.frame.frame ? QSize(result.frame.width, result.frame.height) : result.frame_size;
    if (s.isEmpty())
        s = result.image.size();
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Every candidate of a race went without taking over: the stream that
// played before the race plays on.
void race_kept_current(const core::RealtimePlan& plan)
{
    qInfo().noquote() << "[control] route race ended: the current route plays on node="
                      << QString::fromStdString(plan.node_id);
}

}  // namespace

ControlSurface::PendingCandidate::~PendingCandidate() = default;

qint64 ControlSurface::race_elapsed() const
{
    return env_.clock() - race_started_ms_;
}

// ---- the race ------------------------------------------------------------------

void ControlSurface::race_routes(std::vector<core::RealtimePlan> plans)
{
    // A race doesn't start during another operation. Past this point any earlier race or
    // replacement is cancelled, even if no valid plan is left.
    if (operation_in_progress_ || closing_)
        return;
    spinner_->set_state(4, QStringLiteral("正在切换线路…"));
    cancel_pending_streams();
    plans.erase(std::remove_if(plans.begin(), plans.end(), [](const core::RealtimePlan& p) { return !p.is_valid(); }),
                plans.end());
    if (plans.empty()) {
        qWarning() << "[control] automatic route race skipped: no valid plans";
        spinner_->set_state(8, QStringLiteral("自动线路均不可用"));
        return;
    }
    if (!load_media_runtime()) {
        spinner_->set_state(8, QStringLiteral("媒体运行库不可用"));
        return;
    }
    race_started_ms_ = env_.clock();
    bool any_audio = false;
    QPointer<ControlSurface> self(this);
    // All candidates are listed before the first one is opened, so one that fails at once can't
    // look like the last of the race.
    for (core::RealtimePlan& plan : plans) {
        auto candidate = std::make_shared<PendingCandidate>();
        candidate->stream = video_decoder_->create_stream();
        if (plan.audio_enabled) {
            any_audio = true;
            // The frame callback stays empty while the routes race. Only the winner's decoder is
            // connected to the output, through adopt_audio.
            candidate->audio = std::make_unique<media::AsyncAudioDecoder>(
                media::AsyncAudioDecoder::FrameCallback(),
                [self](QString text) {
                    if (self)
                        self->audio_failed(text);
                },
                env_.ffmpeg_directory);
        }
        // The plan is moved from here, so its audio flag has to be read above.
        candidate->plan = std::move(plan);
        // The raw pointer's ownership passes to the Qt parent set on the next line;
        // remove_candidate or the end of the race releases the socket earlier.
        candidate->socket = env_.socket_factory(warm_pool_.data()).release();
        candidate->socket->setParent(this);
        candidates_.push_back(std::move(candidate));
    }
    ensure_audio_output(any_audio);
    const quint64 generation = route_generation_;
    // Opening a candidate may call back and change candidates_, so the loop walks a copy. A
    // changed route generation means a winner was found meanwhile, and the rest need not be
    // opened.
    const auto walk = candidates_;
    for (const auto& candidate : walk) {
        if (closing_ || route_generation_ != generation)
            break;
        open_candidate(candidate);
    }
}

bool ControlSurface::listed(const PendingCandidate* candidate) const
{
    return std::any_of(candidates_.begin(), candidates_.end(),
                       [candidate](const std::shared_ptr<PendingCandidate>& c) { return c.get() == candidate; });
}

void ControlSurface::open_candidate(const std::shared_ptr<PendingCandidate>& candidate)
{
    StreamSocket* socket = candidate->socket;
    // The socket pointer is cleared when the candidate wins; identity keeps its value so that
    // callbacks can still compare it with hd_socket_.
    candidate->identity = socket;
    socket->set_media_active(media_active_);
    // The stream is bound and the sinks are set before open, so the first packets already have
    // somewhere to go.
    bind_stream(candidate->stream);
    socket->set_media_sinks(video_decoder_->packet_sink(candidate->stream),
                            candidate->audio ? candidate->audio->packet_sink() : StreamSocket::BytesHandler());

    QPointer<ControlSurface> self(this);
    // The socket keeps these callbacks, and the candidate refers to the socket. A weak pointer
    // lets a dropped candidate go; locking it in find keeps it alive for the length of one
    // callback.
    std::weak_ptr<PendingCandidate> weak = candidate;
    // The surface and the candidate while it races or after it won; the won
    // flag tells which (a won candidate is no longer listed).
    auto find = [self, weak]() -> std::pair<ControlSurface*, std::shared_ptr<PendingCandidate>> {
        auto c = weak.lock();
        if (!self || !c || self->closing_)
            return {nullptr, nullptr};
        if (c->won ? self->hd_socket_ == c->identity : self->listed(c.get()))
            return {self.data(), c};
        return {nullptr, nullptr};
    };
    StreamSocket::Callbacks cb;
    cb.on_binary = [find](const QByteArray& bytes) {
        auto [s, c] = find();
        if (!s)
            return;
        s->spinner_->note_activity();
        s->handle_device_reply(bytes);
    };
    cb.on_text = [find](const QString& text) {
        auto [s, c] = find();
        // Texts count only from the winner, and not while a replacement is being prepared. Text
        // that is no JSON object gives type 0 and is passed over.
        if (!s || !c->won || s->replacement_socket_)
            return;
        const int type = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("msg_type")).toInt();
        if (type == 1130 || type == 1131)
            s->on_control_text(text);
    };
    cb.on_ready = [find, weak] {
        auto [s, c] = find();
        if (!s)
            return;
        if (c->won) {
            s->hd_media_started();
            return;
        }
        const quint64 media = s->media_generation_;
        QPointer<ControlSurface> surface(s);
        // The three seconds for a first picture start when the socket is ready, not when it is
        // opened, so a slow connection doesn't use them up. The media generation is captured so
        // that the check lapses if it changes before then.
        s->env_.single_shot(3000, c->socket, [surface, weak, media] {
            if (auto candidate = weak.lock(); surface && candidate)
                surface->candidate_first_frame_check(candidate, media);
        });
    };
    cb.on_failure = [find](const QString& text) {
        auto [s, c] = find();
        if (!s)
            return;
        if (!c->won) {
            s->candidate_ended(c, false, text);
            return;
        }
        // Read before socket_lost, which may change it. The failure is reported outside only if
        // the route had been ready.
        const bool was_ready = s->socket_ready_;
        s->socket_lost();
        if (was_ready && s->failure_)
            s->failure_(text);
    };
    cb.on_latency = [self, weak](qint64 ms) {
        auto c = weak.lock();
        if (!self || !c || self->closing_ || !c->won)
            return;
        self->spinner_->note_activity();
        self->latency_badge_->setText(QStringLiteral("%1 ms").arg(ms));
        if (self->latency_)
            self->latency_(ms);
    };
    cb.on_closed = [find] {
        auto [s, c] = find();
        if (!s)
            return;
        if (!c->won) {
            s->candidate_ended(c, true, QString());
            return;
        }
        const bool was_ready = s->socket_ready_;
        s->socket_lost();
        if (was_ready && s->failure_)
            s->failure_(QStringLiteral("连接断开"));
    };
    cb.on_audio = [find](const QByteArray& payload) {
        auto [s, c] = find();
        if (!s)
            return;
        // Before the win, the sound goes to the candidate's own decoder. That decoder becomes
        // audio_decoder_ on the win, so the same callback then feeds it there.
        if (!c->won) {
            if (c->audio)
                c->audio->packet_sink()(payload);
            return;
        }
        if (!s->audio_decoder_)
            return;
        s->connect_audio();
        s->audio_decoder_->packet_sink()(payload);
    };
    socket->open(candidate->plan, std::move(cb));
}

// The caller must hold its own shared pointer: the erase may drop the list's reference, and the
// rest of the method still uses the candidate.
void ControlSurface::remove_candidate(const std::shared_ptr<PendingCandidate>& candidate)
{
    candidates_.erase(std::remove(candidates_.begin(), candidates_.end(), candidate), candidates_.end());
    candidate->audio.reset();
    close_decoder_stream(candidate->stream);
    StreamSocket* socket = candidate->socket;
    // Cleared before the release, so the candidate never points at a socket that is going away.
    candidate->socket = nullptr;
    release_socket(socket);
}

void ControlSurface::candidate_ended(const std::shared_ptr<PendingCandidate>& candidate, bool closed, const QString& text)
{
    remove_candidate(candidate);
    // One failed route says nothing while others still race; only the last to go sets the
    // spinner's message.
    if (!candidates_.empty())
        return;
    if (socket_ready_)
        race_kept_current(plan_);
    if (closed) {
        qWarning() << "[control] all race candidates ended without frames";
        spinner_->set_state(8, QStringLiteral("自动线路均未收到画面"));
    } else {
        qWarning().noquote() << "[control] all race candidates failed error=" << text;
        spinner_->set_state(8, QStringLiteral("自动线路连接失败"));
    }
    // With a current route still ready, the lost race is not a failure for the caller.
    if (!socket_ready_ && failure_)
        failure_(closed ? QStringLiteral("连接断开") : text);
}

void ControlSurface::candidate_first_frame_check(const std::shared_ptr<PendingCandidate>& candidate, quint64 media)
{
    // The timer may fire after the candidate has won or been removed, after media was paused, or
    // in a later media generation. In each case there is nothing left to drop.
    if (!media_active_ || media != media_generation_ || closing_ || !listed(candidate.get()))
        return;
    qInfo().noquote() << "[control] race candidate dropped: no picture in time node="
                      << QString::fromStdString(candidate->plan.node_id);
    remove_candidate(candidate);
    if (!candidates_.empty())
        return;
    if (socket_ready_)
        race_kept_current(plan_);
    else if (failure_)
        failure_(QStringLiteral("首帧超时"));
}

// Returns true only when the result's stream has just become the current one. Errors, results
// without a picture and candidates turned down give false.
bool ControlSurface::take_pending_result(const Result& result)
{
    if (replacement_stream_ && result.stream_id == replacement_stream_) {
        if (!result.error.isEmpty()) {
            decode_failed(result);
            return false;
        }
        if (!carries_frame(result))
            return false;
        promote_replacement(result);
        return true;
    }
    const auto it = std::find_if(candidates_.begin(), candidates_.end(),
                                 [&](const std::shared_ptr<PendingCandidate>& c) { return c->stream == result.stream_id; });
    if (it == candidates_.end())
        return false;
    if (!result.error.isEmpty()) {
        decode_failed(result);
        return false;
    }
    if (!carries_frame(result))
        return false;
    // A copy, not a reference into the list: candidate_picture empties or shrinks candidates_, and
    // the won flag is read afterwards.
    const std::shared_ptr<PendingCandidate> candidate = *it;
    candidate_picture(candidate, result);
    return candidate->won;
}

void ControlSurface::candidate_picture(const std::shared_ptr<PendingCandidate>& candidate, const Result& result)
{
    const qint64 elapsed = race_elapsed();
    // A working route is replaced only by one that needed at most 70% of its time. With a current
    // 1000 ms, a picture at 700 ms wins (7000 is not more than 7000) and one at 701 ms is dropped.
    // Without a ready route, a first frame or a time to compare with, the first picture wins.
    if (socket_ready_ && first_frame_seen_ && current_race_ms_ > 0 && elapsed * 10 > current_race_ms_ * 7) {
        qInfo().noquote() << "[control] race candidate dropped: not clearly better than current route candidate_ms="
                          << elapsed << "current_ms=" << current_race_ms_
                          << "node=" << QString::fromStdString(candidate->plan.node_id);
        remove_candidate(candidate);
        if (candidates_.empty())
            race_kept_current(plan_);
        return;
    }
    candidate->won = true;
    // Keeps the winner alive once it is off the list; the socket's callbacks hold only a weak
    // pointer to it.
    won_candidate_ = candidate;
    std::vector<std::shared_ptr<PendingCandidate>> others;
    // The list is emptied before the losers are closed, so a callback from one of their sockets
    // finds it unlisted and does nothing.
    others.swap(candidates_);
    for (const auto& other : others) {
        if (other == candidate)
            continue;
        other->audio.reset();
        close_decoder_stream(other->stream);
        StreamSocket* socket = other->socket;
        other->socket = nullptr;
        release_socket(socket);
    }
    StreamSocket* old = hd_socket_;
    hd_socket_ = candidate->socket;
    candidate->socket = nullptr;
    // The old stream is closed while hd_stream_ still holds its id; the next line overwrites it.
    close_decoder_stream(hd_stream_);
    hd_stream_ = candidate->stream;
    if (dispatch_) {
        // The stream id in dispatch_ is guarded by its mutex, so it has to change under the lock
        // along with hd_stream_.
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        dispatch_->stream = hd_stream_;
    }
    // The stream now belongs to the surface; the 0 keeps the candidate from claiming it too.
    candidate->stream = 0;
    adopt_audio(std::move(candidate->audio));
    plan_ = candidate->plan;
    socket_ready_ = true;
    replacement_ready_ = false;
    // This time becomes the measure for the next race.
    current_race_ms_ = elapsed;
    // Tells a race_routes loop that is still opening candidates to stop.
    ++route_generation_;
    debug_overlay_->begin_stream(plan_, QStringLiteral("高清控制"), route_name_, race_elapsed());
    if (node_changed_)
        node_changed_(plan_.node_id);
    begin_new_hd_stream(result);
    // Released last: hd_socket_ already names the new socket, so late callbacks of a former race
    // winner no longer match and can't mark the new route as lost.
    release_socket(old);
}

// ---- shared by a win and a promotion ---------------------------------------------

void ControlSurface::adopt_audio(std::unique_ptr<media::AsyncAudioDecoder> decoder)
{
    // Without a decoder the new route has no sound, and the output is dropped as well. The status
    // text belonged to the route before.
    audio_decoder_ = std::move(decoder);
    if (audio_decoder_)
        connect_audio();
    else
        audio_output_.reset();
    audio_status_->clear();
    audio_status_->hide();
}

void ControlSurface::begin_new_hd_stream(const Result& result)
{
    // A negative byte count is taken as 0; cast to unsigned, -1 would become an enormous number.
    debug_overlay_->note_bytes(std::uint64_t(std::max<std::int32_t>(result.packet_bytes, 0)));
    // The first-frame and size state starts afresh, so nothing seen on the former route counts for
    // the new one.
    first_frame_seen_ = false;
    accepted_size_ = QSize();
    candidate_count_ = 0;
    latency_badge_->setText(QStringLiteral("-- ms"));
}

// ---- the seamless switch's replacement ------------------------------------------------

void ControlSurface::replacement_ready_now()
{
    qInfo() << "[control] replacement websocket connected";
    replacement_ready_ = true;
    QPointer<ControlSurface> self(this);
    // The socket is remembered so that the check can tell whether it is still the same
    // replacement; a timer left from an earlier one must not cancel its successor.
    QPointer<StreamSocket> socket(replacement_socket_);
    const quint64 media = media_generation_;
    env_.single_shot(3000, replacement_socket_, [self, socket, media] {
        if (self && socket)
            self->replacement_first_frame_check(socket.data(), media);
    });
}

void ControlSurface::replacement_first_frame_check(StreamSocket* socket, quint64 media)
{
    if (!media_active_ || media != media_generation_ || closing_ || socket != replacement_socket_ || !replacement_ready_)
        return;
    report_event(Event::FirstFrameTimeout, [](Event& e) {
        e.elapsed_ms = 3000;
        e.operation = 2;
    });
    qWarning() << "[control] replacement first frame timeout after media ready";
    // Gives up only the waiting stream. The current route plays on, and the failure goes outside
    // only if there is none ready.
    cancel_pending_streams();
    if (!socket_ready_ && failure_)
        failure_(QStringLiteral("首帧超时"));
}

void ControlSurface::replacement_lost(bool closed, const QString& text)
{
    if (closed) {
        report_event(Event::RealtimeInterrupted, [](Event& e) { e.operation = 2; });
        qWarning() << "[control] replacement websocket disconnected";
    } else {
        report_event(Event::RealtimeConnectFailed, [&](Event& e) {
            e.error_text = text;
            e.operation = 2;
        });
        qWarning().noquote() << "[control] websocket error role=" << "replacement" << "message=" << text;
    }
    replacement_ready_ = false;
    cancel_pending_streams();
    if (!closed)
        qWarning().noquote() << "[control] replacement failed message=" << text
                             << "keeping_node=" << QString::fromStdString(plan_.node_id) << "socket_ready=" << socket_ready_;
    // Tested after the cleanup: losing a replacement matters to the caller only when no current
    // route is left to play.
    if (!socket_ready_ && failure_)
        failure_(closed ? QStringLiteral("连接断开") : text);
}

// Runs when the replacement has delivered a picture, so the old stream is closed only once there
// is something to show in its place.
void ControlSurface::promote_replacement(const Result& result)
{
    StreamSocket* old = hd_socket_;
    hd_socket_ = replacement_socket_;
    // Cleared early, because send_control prefers a replacement while one is set; from here on
    // input goes through hd_socket_.
    replacement_socket_ = nullptr;
    // The session's generation moves with its socket, and a close of the new session can be
    // reported again.
    session_generation_ = replacement_session_;
    close_reported_ = false;
    socket_ready_ = true;
    replacement_ready_ = false;
    close_decoder_stream(hd_stream_);
    hd_stream_ = replacement_stream_;
    if (dispatch_) {
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        dispatch_->stream = hd_stream_;
    }
    // With the id at 0, take_pending_result no longer takes this stream's later results for a
    // replacement's.
    replacement_stream_ = 0;
    adopt_audio(std::move(replacement_audio_));
    plan_ = replacement_plan_;
    ++route_generation_;
    qInfo().noquote() << "[control] replacement stream promoted after first decoded frame size=" << size_text(result);
    debug_overlay_->begin_stream(plan_, QStringLiteral("高清控制"), route_name_, race_elapsed());
    begin_new_hd_stream(result);
    // As after a race, the old socket goes once every member points at the new route.
    release_socket(old);
}

}  // namespace orvane::ui
