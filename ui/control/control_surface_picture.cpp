// The picture side of the control surface: decoder results, the current
// picture and its aspect, the video view, layout, hand-off pictures,
// orientation and screenshots.
#include "ui/control/control_surface.h"

#include "app/diagnostics/preview_stage_table.h"
#include "app/platform/runtime_event.h"
#include "media/d3d11_video_device.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/video/gpu_video.h"
#include "ui/video/stream_debug_overlay.h"
#include "ui/video/view_events.h"

#include <QLabel>
#include <QThread>
#include <QTransform>

#include <cmath>

namespace orvane::ui {

using Result = media::ControlVideoDecoder::Result;

namespace {

// Two sizes count as alike when both lie the same way and their short-to-long ratios nearly match.
// 720x1280 and 1080x1920 both give 0.5625 and pass; 1088x1920 gives about 0.5667 and fails against
// either, as the difference of 0.0042 exceeds the limit. An empty size is like nothing, itself
// included, and accept_picture relies on that when no candidate size is set.
bool similar_aspect(const QSize& a, const QSize& b)
{
    if (a.isEmpty() || b.isEmpty() || is_landscape(a) != is_landscape(b))
        return false;
    auto ratio = [](const QSize& s) {
        return double(std::min(s.width(), s.height())) / double(std::max(s.width(), s.height()));
    };
    return std::abs(ratio(a) - ratio(b)) <= 7.8125e-4;
}

// A frame without a picture gives an invalid size, which callers test with isEmpty().
QSize native_size(const media::NativeVideoFrame& frame)
{
    return frame.frame ? QSize(frame.width, frame.height) : QSize();
}

}  // namespace

// ---- the view ---------------------------------------------------------------

void ControlSurface::build_view()
{
    // The error handler outlives no guarantee about the surface, so it goes through a QPointer and
    // does nothing once the surface is gone.
    QPointer<ControlSurface> self(this);
    auto on_error = [self](const QString& text) {
        if (!self)
            return;
        qWarning().noquote() << "[control] GPU video error=" << text;
        self->fail_with_message(text);
    };
    if (session_device_) {
        auto* d3d = new D3dVideo(session_device_, this);
        d3d->set_error_handler(on_error);
        // An existing dispatch is reused when the view is rebuilt. Sinks and frame callbacks
        // already handed out hold weak pointers to this very object and look up the view's sink in
        // it for each frame, so they find the new view without being handed out again.
        if (!dispatch_)
            dispatch_ = std::make_shared<NativeDispatch>();
        {
            // Decoder and video threads copy these three under the same mutex, so they get a sink,
            // dispatcher and context that belong to one view.
            std::lock_guard<std::mutex> lock(dispatch_->mutex);
            dispatch_->sink = d3d->native_frame_sink();
            dispatch_->dispatcher = d3d->execution_dispatcher(nullptr);
            dispatch_->context = d3d->execution_context();
        }
        view_ = d3d;
    } else {
        auto* gpu = new GpuVideo(this);
        gpu->set_error_handler(on_error);
        view_ = gpu;
    }
    view_->setObjectName(QStringLiteral("streamVideo"));
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Replaces the D3D view with a new one on the same session device. It needs an existing dispatch_,
// which is used unchecked, and a session_device_, since otherwise build_view would make a GpuVideo
// and the cast below would be wrong.
void ControlSurface::rebuild_d3d_view()
{
    {
        // The old view's sink and dispatcher are withdrawn before the view is deleted, so a thread
        // that looks them up from now on finds them empty and drops its frame.
        std::lock_guard<std::mutex> lock(dispatch_->mutex);
        dispatch_->closed = true;
        dispatch_->stream = 0;
        dispatch_->own_frames_started = false;
        dispatch_->sink = nullptr;
        dispatch_->dispatcher = nullptr;
    }
    // The overlays registered with the old view (the surface's own and the
    // window's toast) stay registered with the new one while they exist.
    QList<QPointer<QWidget>> overlays;
    if (D3dVideo* old = d3d_video())
        overlays = old->overlay_widgets();
    // The list of overlays must be read before this delete. Its QPointers turn null for widgets
    // that die with the old view, and the loop below skips those.
    delete view_;
    view_ = nullptr;
    build_view();
    auto* d3d = static_cast<D3dVideo*>(view_);
    d3d->setGeometry(rect());
    // A new view knows nothing of the surface's state, so geometry, rotation and masks are set
    // again from the surface's own fields.
    d3d->set_rotated(orientation_ == Landscape);
    if (!coverage_mask_.isNull() || !edge_mask_.isNull())
        d3d->set_shape_masks(coverage_mask_, edge_mask_);
    for (const QPointer<QWidget>& w : overlays)
        if (w)
            d3d->add_overlay_widget(w);
    // A rebuilt view has no pair: the surface shows one view.
    d3d->pair_with(nullptr);
    // A child widget made after its parent was shown stays hidden until show(), and it starts on
    // top of its siblings, so lower() puts it back beneath the labels and the spinner.
    d3d->show();
    d3d->lower();
}

media::ControlVideoDecoder::Presentation ControlSurface::presentation() const
{
    media::ControlVideoDecoder::Presentation p;
    p.display_size = view_ ? view_->size() : QSize();
    p.landscape = orientation_ == Landscape;
    return p;
}

// Connects a stream's decoded frames to the view. Binding alone shows nothing: the callback passes
// a frame on while dispatch_->stream equals this stream, so a stream can be bound before it takes
// over. Stream 0 means no stream.
void ControlSurface::bind_stream(quint64 stream)
{
    if (!stream)
        return;
    video_decoder_->set_stream_view(stream, presentation());
    if (!dispatch_)
        return;
    // The decoder keeps the callback, so it holds the dispatch weakly and does not extend its
    // life.
    std::weak_ptr<NativeDispatch> weak = dispatch_;
    // still_wanted runs on the video thread under the dispatch mutex (the
    // view's sink takes it there); it marks the own frames as started.
    auto still_wanted = [weak, stream] {
        auto d = weak.lock();
        if (!d || d->closed || !d->media_enabled || d->stream != stream)
            return false;
        // Setting this flag shuts out the preview tile: the check in native_frame_sink refuses
        // hand-off frames from here on.
        d->own_frames_started = true;
        return true;
    };
    video_decoder_->set_frame_callback(stream, [weak, stream, still_wanted](media::NativeVideoFrame frame) {
        auto d = weak.lock();
        // An early check that saves work for unwanted frames. It cannot replace still_wanted,
        // because the frame may wait in the video thread's queue: if dispatch_->stream goes from 3
        // to 4 meanwhile, a waiting frame of stream 3 passes here but is refused there.
        if (!d || d->closed || d->stream != stream)
            return;
        NativeFrameSink sink;
        std::function<void(std::function<void()>)> dispatcher;
        QPointer<QObject> context;
        {
            // The lock covers the copying and is released before the sink is called. The check
            // given to the sink locks the same non-recursive mutex, so calling it with the lock
            // held would deadlock.
            std::lock_guard<std::mutex> lock(d->mutex);
            sink = d->sink;
            dispatcher = d->dispatcher;
            context = d->context;
        }
        if (!sink || !dispatcher)
            return;
        // The presentation is the surface's job on the view's video thread:
        // run through the view's dispatcher, which renders the frame it hands
        // over once the job is done.
        auto hand_over = [sink, dispatcher, frame = std::move(frame), still_wanted, weak]() mutable {
            // The job captures by reference, so the dispatcher has to run it before returning.
            dispatcher([&] {
                sink(std::move(frame), [weak, still_wanted] {
                    auto d = weak.lock();
                    if (!d)
                        return false;
                    std::lock_guard<std::mutex> lock(d->mutex);
                    return still_wanted();
                });
            });
        };
        // On the video thread the frame is handed over at once, from another thread it is queued
        // there. With the context gone the frame is dropped.
        if (context && QThread::currentThread() == context->thread())
            hand_over();
        else if (context)
            QMetaObject::invokeMethod(context, std::move(hand_over), Qt::QueuedConnection);
    });
}

// ---- decoder results ---------------------------------------------------------

void ControlSurface::handle_decoder_result(Result result)
{
    // This comes before take_pending_result, so a pending stream cannot take over while the
    // surface is closing or its media is inactive.
    if (closing_ || !media_active_)
        return;
    if (!result.stream_id)
        return;
    // A race candidate or the replacement takes over with its first picture.
    if (result.stream_id != hd_stream_ && !take_pending_result(result))
        return;
    if (!result.error.isEmpty()) {
        decode_failed(result);
        return;
    }
    // On the native path a result may carry no more than a size, so a size alone counts as a
    // picture here.
    const bool has_frame = result.ok && (result.frame.frame || !result.frame_size.isEmpty() || !result.image.isNull());
    if (d3d_video() && has_frame) {
        const QSize size = !result.frame_size.isEmpty() ? result.frame_size : native_size(result.frame);
        // This shortcut leaves last_native_frame_ as it was. Code that needs the newest picture,
        // such as present_current and grab_frame, therefore asks the decoder for its last frame
        // instead.
        if (first_frame_seen_ && size == screen_picture_size()) {
            // The picture reached the view on the video thread already.
            ++frames_presented_;
            spinner_->reset();
            debug_overlay_->note_frame(size);
            return;
        }
        // The stored picture, aspect and layout must change, and that takes the frame itself, so
        // it is fetched from the decoder.
        result.frame = video_decoder_->last_frame(result.stream_id);
    }
    // Neither error nor picture: the details are kept in last_decode_ and the current picture
    // stays.
    if (!has_frame) {
        last_decode_.nal_type = result.diagnostics.nal_type;
        last_decode_.send_result = result.diagnostics.send_result;
        last_decode_.receive_result = result.diagnostics.receive_result;
        last_decode_.step = QString::fromLatin1(result.diagnostics.step ? result.diagnostics.step : "");
        last_decode_.text = result.diagnostics.message;
        return;
    }
    const QSize size = result.frame.frame ? native_size(result.frame)
                                          : (!result.frame_size.isEmpty() ? result.frame_size : result.image.size());
    debug_overlay_->note_frame(size);
    // The mark is taken before the pixmap conversion, so the recorded stage includes it.
    const PreviewStageMark mark = mark_preview_stage();
    QPixmap pixmap = result.image.isNull() ? QPixmap() : QPixmap::fromImage(result.image);
    accept_picture(std::move(pixmap), &result);
    record_preview_stage(StageControlPresent, mark);
}

// Reports the failure twice, as a runtime diagnostic and as a client exception, and then puts the
// surface into its failed state. The exception's optional fields are filled according to the step
// that failed, so a reader can tell an unset value from a real 0.
void ControlSurface::decode_failed(const Result& result)
{
    const media::DecodeReport& d = result.diagnostics;
    media::DecodeReport failure = d;
    failure.message = result.error;
    apply_media_failure(make_view_exception(transport::RuntimeDiagnosticEvent::ControlRuntime,
                                            transport::RuntimeDiagnosticEvent::VideoDecodeFailed, this,
                                            QString::fromStdString(plan_.device_id)),
                        failure);
    const QString step = QString::fromLatin1(d.step ? d.step : "");
    core::ClientException e;
    e.category = core::ClientException::video_decode;
    e.stage = core::ClientException::decode;
    e.packet_bytes = result.packet_bytes;
    if (const int n = media::decode_step_number(d.step); n > 0)
        e.decode_step = n;
    if (!step.isEmpty() && step != QLatin1String("runtime"))
        e.nal_type = d.nal_type;
    if (step == QLatin1String("send") || step == QLatin1String("receive")) {
        e.send_result = d.send_result;
        e.error_code = d.send_result;
    }
    // For a failed receive both results are set and error_code ends up as the later one: with send
    // 0 and receive -5 it becomes 0 above and -5 here.
    if (step == QLatin1String("receive")) {
        e.receive_result = d.receive_result;
        e.error_code = d.receive_result;
    }
    if (client_exception_sink_)
        client_exception_sink_(e);
    qWarning().noquote() << "[control] media runtime unavailable error=" << result.error;
    fail_with_message(result.error);
}

// ---- the current picture -----------------------------------------------------

QSize ControlSurface::screen_picture_size() const
{
    if (last_native_frame_.frame)
        return native_size(last_native_frame_);
    return last_pixmap_.size();
}

// Makes a picture the current one. The first picture sets orientation and aspect at once; a later
// one with another aspect must be confirmed by a second before it is stored. A picture with
// neither pixmap nor native frame is ignored.
void ControlSurface::accept_picture(QPixmap pixmap, Result* result)
{
    const bool has_native = result && result->frame.frame;
    if (pixmap.isNull() && !has_native)
        return;
    QSize s;
    if (has_native)
        s = native_size(result->frame);
    else if (result && !result->frame_size.isEmpty())
        s = result->frame_size;
    else if (result && !result->image.isNull())
        s = result->image.size();
    else
        s = pixmap.size();
    // Size and orientation are compared with the old state here, before the fields below are
    // overwritten.
    const bool changed = s != screen_picture_size();
    const DisplayOrientation previous = orientation_;
    const bool first = !first_frame_seen_;

    if (first) {
        orientation_ = is_landscape(s) ? Landscape : Portrait;
        accepted_size_ = s;
    } else if (!similar_aspect(s, accepted_size_)) {
        // With 1080x1920 accepted, a 1920x1080 picture becomes the candidate with count 1 and is
        // not stored. A second one raises the count to 2 and is accepted, turning the surface to
        // landscape. A picture of the accepted aspect in between resets the candidate, so a single
        // stray size does not turn the window.
        if (!similar_aspect(s, candidate_size_)) {
            candidate_size_ = s;
            candidate_count_ = 1;
            return;
        }
        if (++candidate_count_ <= 1)
            return;
        // The orientation changes when the picture itself turns. A new aspect lying the same way
        // leaves a rotation chosen by the user alone.
        if (is_landscape(s) != is_landscape(accepted_size_))
            orientation_ = is_landscape(s) ? Landscape : Portrait;
        accepted_size_ = s;
    }
    // A size of the same aspect, such as 720x1280 after 1080x1920, arrives here directly:
    // device_size_ follows it while accepted_size_ keeps the earlier value.
    candidate_size_ = QSize();
    candidate_count_ = 0;
    device_size_ = s;
    last_pixmap_ = pixmap;
    last_image_ = result && !result->image.isNull() ? result->image : pixmap.toImage();
    last_native_frame_ = has_native ? result->frame : media::NativeVideoFrame();
    video_decoder_->keep_last_frame(last_native_frame_);
    video_decoder_->set_image_slot(0, last_image_);

    ++frames_presented_;
    spinner_->reset();
    spinner_->set_suppressed(false);
    handoff_shown_ = false;
    first_frame_seen_ = true;
    if (first)
        qInfo().noquote() << "[control] first HD frame received size="
                          << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    debug_overlay_->set_status_text(QStringLiteral("已连接"));

    // The stored picture and orientation are already new when this runs, because the callback may
    // resize the window and so re-enter relayout through resizeEvent. It comes before relayout so
    // that the layout uses the resulting size. The lambda holds the caller's result pointer and
    // must run before this method returns.
    auto apply = [this, changed, previous, result] {
        const bool turned = orientation_ != previous;
        if (turned && orientation_changed_)
            orientation_changed_(orientation_);
        if (changed || turned)
            relayout();
        present_current(result);
    };
    if (d3d_video() && orientation_ != previous)
        publish_preview_layout(window(), apply);
    else
        apply();
    // Called last, with the picture already submitted; nothing after it touches the surface.
    if (first && first_frame_)
        first_frame_();
}

// With a result it submits that picture if the view still needs it; with null it submits the
// current picture again, for instance after a resize or a turn.
void ControlSurface::present_current(Result* result)
{
    if (screen_picture_size().isEmpty())
        return;
    const bool rotated = orientation_ == Landscape;
    D3dVideo* d3d = d3d_video();
    if (d3d)
        d3d->set_rotated(rotated);
    // A D3D view that already has a frame gets the stream's pictures on the video thread through
    // bind_stream, so a result from a stream is not submitted again. It is submitted when the view
    // is a GpuVideo, the result has no stream id, or the D3D view has no frame yet.
    if (result && (!d3d || !result->stream_id || !d3d->frame_size().isValid())) {
        if (d3d) {
            if (result->frame.frame)
                d3d->submit_frame(result->frame, rotated);
            else
                d3d->submit_image(result->image, rotated);
        } else if (auto* gpu = static_cast<GpuVideo*>(view_)) {
            if (result->frame.frame)
                gpu->submit_frame(result->frame, rotated);
            else
                gpu->submit_image(result->image, rotated);
        }
        return;
    }
    if (result)
        return;
    if (d3d) {
        // Once own frames run, last_native_frame_ can lag behind, as pictures of unchanged size do
        // not update it, and submitting it would step back in time. Before that it holds the
        // hand-off frame, if there is one.
        media::NativeVideoFrame frame =
            first_frame_seen_ && hd_stream_ ? video_decoder_->last_frame(hd_stream_) : last_native_frame_;
        if (frame.frame)
            d3d->submit_frame(frame, rotated);
        else
            d3d->submit_image(last_image_, rotated);
    } else if (auto* gpu = static_cast<GpuVideo*>(view_)) {
        if (last_native_frame_.frame)
            gpu->submit_frame(last_native_frame_, rotated);
        else
            gpu->submit_image(last_image_, rotated);
    }
}

// Forgets the picture in the surface, the decoder and the view together, so a later redraw cannot
// bring it back. With first_frame_seen_ false, hand-off pictures are accepted again and the next
// own picture counts as the first. The orientation is kept.
void ControlSurface::clear_picture()
{
    device_size_ = QSize();
    accepted_size_ = QSize();
    candidate_size_ = QSize();
    candidate_count_ = 0;
    last_pixmap_ = QPixmap();
    last_image_ = QImage();
    last_native_frame_ = media::NativeVideoFrame();
    video_decoder_->keep_last_frame({});
    video_decoder_->set_image_slot(0, {});
    video_decoder_->set_image_slot(1, {});
    first_frame_seen_ = false;
    handoff_shown_ = false;
    if (D3dVideo* d3d = d3d_video())
        d3d->clear();
    else if (auto* gpu = static_cast<GpuVideo*>(view_))
        gpu->clear();
    video_decoder_->set_image_slot(2, {});
    relayout();
}

// ---- layout -----------------------------------------------------------------

void ControlSurface::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    relayout();
    // The layout comes first so that the picture is submitted to a view of the new size, without
    // waiting for the next one from the device.
    present_current(nullptr);
}

void ControlSurface::relayout()
{
    // Resize events can come before the children exist. The labels below are used unchecked, so
    // they have to exist by the time view_ and spinner_ do.
    if (!view_ || !spinner_)
        return;
    view_->setGeometry(rect());
    const QRect view = view_->geometry();
    QSize picture = screen_picture_size();
    // The picture is measured as it appears on screen, so its sides are swapped when it is shown
    // turned.
    if (!picture.isEmpty() && is_landscape(picture) != (orientation_ == Landscape))
        picture.transpose();
    QRect r;
    if (!picture.isEmpty()) {
        // A 1080x1920 picture in a 400x800 view scales to 400x711 and is centred with its top at
        // 44, leaving bars above and below.
        const QSize scaled = picture.scaled(view.size(), Qt::KeepAspectRatio);
        r = QRect(QPoint((view.width() - scaled.width()) / 2, (view.height() - scaled.height()) / 2) + view.topLeft(),
                  scaled);
    }
    // Without a picture the whole view serves as the video area, so the labels still have a place.
    video_rect_ = r.isValid() ? r : view;
    // The badge is sized and placed first because the debug overlay and the audio status are
    // positioned from its bottom edge.
    latency_badge_->adjustSize();
    latency_badge_->move(video_rect_.left() + 10, video_rect_.top() + 10);
    debug_overlay_->move(video_rect_.left() + 10, latency_badge_->geometry().bottom() + 6);
    audio_status_->move(video_rect_.left() + 10, latency_badge_->geometry().bottom() + 6);
    keyboard_hint_->adjustSize();
    keyboard_hint_->move(video_rect_.center().x() - keyboard_hint_->width() / 2,
                         video_rect_.bottom() - keyboard_hint_->height() - 20);
    latency_badge_->raise();
    debug_overlay_->raise();
    keyboard_hint_->raise();
    // The audio status starts at the same point as the debug overlay, so it is raised later to lie
    // above it. The spinner is raised last and lies over them all.
    audio_status_->raise();
    spinner_->setGeometry(rect());
    spinner_->raise();
    // Every stream that may take over decodes for the view as it is now.
    const media::ControlVideoDecoder::Presentation now = presentation();
    if (hd_stream_)
        video_decoder_->set_stream_view(hd_stream_, now);
    if (replacement_stream_)
        video_decoder_->set_stream_view(replacement_stream_, now);
    for (const auto& candidate : candidates_)
        if (candidate && candidate->stream)
            video_decoder_->set_stream_view(candidate->stream, now);
}

// ---- hand-off pictures -------------------------------------------------------

void ControlSurface::show_handoff_pixmap(const QPixmap& pixmap)
{
    if (first_frame_seen_ || pixmap.isNull())
        return;
    const bool first = last_pixmap_.isNull();
    const bool changed = screen_picture_size() != pixmap.size();
    last_pixmap_ = pixmap;
    last_native_frame_ = media::NativeVideoFrame();
    last_image_ = pixmap.toImage();
    video_decoder_->set_image_slot(0, last_image_);
    device_size_ = pixmap.size();
    handoff_shown_ = true;
    ++handoff_pictures_;
    bool turned = false;
    // The pixmap decides the orientation when there is no valid plan and no size has been accepted
    // yet, so later hand-off pixmaps do not turn the window again.
    if (!plan_.is_valid() && accepted_size_.isEmpty()) {
        accepted_size_ = pixmap.size();
        const DisplayOrientation o = is_landscape(pixmap.size()) ? Landscape : Portrait;
        turned = o != orientation_;
        orientation_ = o;
        if (turned && orientation_changed_)
            orientation_changed_(orientation_);
    }
    if (changed || turned)
        relayout();
    if (first)
        qInfo().noquote() << "[control] initial preview prepared window=" << QString::number(quintptr(this), 16)
                          << "source=" << QStringLiteral("%1x%2").arg(pixmap.width()).arg(pixmap.height())
                          << "viewport=" << QStringLiteral("%1x%2").arg(view_->width()).arg(view_->height())
                          << "surface=" << QStringLiteral("%1x%2").arg(width()).arg(height());
    present_current(nullptr);
    spinner_->reset();
    spinner_->set_suppressed(true);
}

// The native counterpart of show_handoff_pixmap. The orientation is taken from the frame when
// nothing was on screen before.
void ControlSurface::show_handoff_frame(const media::NativeVideoFrame& frame)
{
    // Only a frame of the view's own device can be shown (see native_frame_sink).
    if (first_frame_seen_ || !frame.frame || !d3d_video() || frame.device != session_device_)
        return;
    const bool empty = screen_picture_size().isEmpty();
    const bool changed = screen_picture_size() != native_size(frame);
    last_native_frame_ = frame;
    last_pixmap_ = QPixmap();
    last_image_ = QImage();
    device_size_ = native_size(frame);
    handoff_shown_ = true;
    ++handoff_pictures_;
    if (empty) {
        accepted_size_ = device_size_;
        orientation_ = is_landscape(device_size_) ? Landscape : Portrait;
        if (orientation_changed_)
            orientation_changed_(orientation_);
    }
    // A frame of the same size as the current picture is stored and counted but not submitted
    // here; the next redraw uses it.
    if (changed) {
        relayout();
        present_current(nullptr);
    } else if (empty) {
        present_current(nullptr);
    }
    spinner_->reset();
}

// Returns a sink through which a preview tile can feed its frames to this view from its own
// thread. Without a dispatch the sink drops whatever it gets.
ControlSurface::NativeFrameSink ControlSurface::native_frame_sink()
{
    std::weak_ptr<NativeDispatch> weak = dispatch_;
    // The raw pointer is compared, not dereferenced, so it need not keep the device alive.
    const media::D3d11VideoDevice* own_device = session_device_.get();
    return [weak, own_device](media::NativeVideoFrame frame, std::function<bool()> tile_wants) {
        auto d = weak.lock();
        // A tile decoding on another device cannot lend its frames to this
        // view: its textures live in that device.
        if (!d || frame.device.get() != own_device)
            return;
        NativeFrameSink sink;
        std::function<void(std::function<void()>)> dispatcher;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            sink = d->sink;
            dispatcher = d->dispatcher;
        }
        if (!sink || !dispatcher)
            return;
        dispatcher([&] {
            sink(std::move(frame), [weak, tile_wants] {
                auto d = weak.lock();
                // Evaluated when the view is about to take the frame, so a tile frame still on its
                // way is refused once the surface's own stream has started. An empty tile_wants
                // counts as consent.
                return d && !d->closed && d->media_enabled && !d->own_frames_started && (!tile_wants || tile_wants());
            });
        });
    };
}

// ---- orientation and screenshots ----------------------------------------------

void ControlSurface::set_orientation(DisplayOrientation orientation, bool report)
{
    // A real turn of a D3D view goes through publish_preview_layout, as in accept_picture;
    // otherwise the change is applied directly.
    if (!d3d_video() || orientation == orientation_)
        apply_orientation(orientation, report);
    else
        publish_preview_layout(window(), [this, orientation, report] { apply_orientation(orientation, report); });
}

void ControlSurface::apply_orientation(DisplayOrientation orientation, bool report)
{
    const bool turned = orientation != orientation_;
    orientation_ = orientation;
    // With report set the callback runs even if the orientation stays the same; layout and redraw
    // are skipped in that case.
    if (report && orientation_changed_)
        orientation_changed_(orientation_);
    if (!turned)
        return;
    relayout();
    present_current(nullptr);
}

void ControlSurface::toggle_orientation()
{
    const QSize picture = screen_picture_size();
    const DisplayOrientation target = orientation_ == Landscape ? Portrait : Landscape;
    qInfo().noquote() << "[control] local rotate source=" << QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())
                      << "target=" << (target == Landscape ? "landscape" : "portrait")
                      << "angle=" << quarter_turn_for(picture, target);
    set_orientation(target, true);
}

QSize ControlSurface::frame_size() const
{
    // Gives the size as displayed: an accepted 1080x1920 in landscape is returned as 1920x1080.
    // Once own pictures run, the accepted size is used, so a change of resolution with the same
    // aspect does not alter the result.
    QSize s = first_frame_seen_ ? accepted_size_ : screen_picture_size();
    if (!s.isEmpty() && is_landscape(s) != (orientation_ == Landscape))
        s.transpose();
    return s;
}

QPixmap ControlSurface::grab_frame()
{
    QPixmap pixmap;
    // The sources are tried from newest to oldest: the decoder's last frame, the stored native
    // frame, then the pixmap. A capture that yields nothing falls through to the next, and the
    // result is null if none has a picture.
    if (d3d_video() && first_frame_seen_ && hd_stream_)
        pixmap = QPixmap::fromImage(video_decoder_->capture_image(video_decoder_->last_frame(hd_stream_)));
    if (pixmap.isNull() && last_native_frame_.frame)
        pixmap = QPixmap::fromImage(video_decoder_->capture_image(last_native_frame_));
    if (pixmap.isNull())
        pixmap = last_pixmap_;
    if (pixmap.isNull())
        return pixmap;
    // Captured pictures come unrotated, so the turn shown on screen is applied to the pixmap here.
    const int turn = quarter_turn_for(pixmap.size(), orientation_);
    if (turn != 0)
        pixmap = pixmap.transformed(QTransform().rotate(turn), Qt::SmoothTransformation);
    return pixmap;
}

void ControlSurface::set_shape_masks(const QImage& coverage, const QImage& edge)
{
    // The masks are kept as well as passed on, because rebuild_d3d_view needs them for the new
    // view.
    coverage_mask_ = coverage;
    edge_mask_ = edge;
    if (D3dVideo* d3d = d3d_video()) {
        d3d->set_shape_masks(coverage, edge);
    } else if (auto* gpu = static_cast<GpuVideo*>(view_)) {
        gpu->set_shape_masks(coverage, edge);
    }
}

}  // namespace orvane::ui
