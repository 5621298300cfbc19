/*
 * Shows video frames or still images through a composition visual that lies below the window's
 * widget layer. On the GUI thread the widget works out where it lies, stores that layout and posts
 * a render job to the device's video thread. SharedSubmission is the meeting point of both
 * threads: its mutex guards the current frame or image, the last layout and the closed flag.
 * Frames arrive through submit_frame() or through the sink, which hands them over on the video
 * thread. The destructor sets the closed flag first, so jobs and sinks that outlive the widget
 * find it and stop.
 */
#include "ui/video/d3d_video/d3d_video.h"

#include "app/application/host_window.h"
#include "media/video_execution.h"
#include "sys/dcomp/window_composition.h"
#include "ui/components/window_coordinates.h"
#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QDynamicPropertyChangeEvent>
#include <QPainter>
#include <QThread>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace orvane::ui {

namespace {

// The video thread of the device while it runs; null once the execution
// threads are stopped (or were never started), when waiting there would
// never end.
QObject* running_context(std::uint64_t index)
{
    QObject* context = media::video_execution_context(index);
    if (!context || !context->thread() || !context->thread()->isRunning())
        return nullptr;
    return context;
}

QImage premultiplied(const QImage& image)
{
    // Null images and those already in this format come back as they are, without a pixel copy.
    if (image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

D3dVideo::D3dVideo(std::shared_ptr<media::D3d11VideoDevice> device, QWidget* parent)
    : QWidget(parent), device_(std::move(device))
{
    renderer_ = std::make_shared<Renderer>(device_, this, [this](const QString& message) { report_error(message); });
    submission_ = std::make_shared<SharedSubmission>();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::Window, QColor(0x11, 0x11, 0x11));
    setPalette(p);
    lower();
    // The view gets no Move event when a parent moves, though its place in the window changes.
    // Watching the ancestors lets eventFilter() publish the new position.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        ancestor->installEventFilter(this);
}

D3dVideo::~D3dVideo()
{
    {
        // Closing under the mutex means that whoever takes the lock afterwards sees the flag and
        // gives up before storing or drawing a frame.
        std::lock_guard<std::mutex> lock(submission_->mutex);
        submission_->closed = true;
        submission_->frame = media::NativeVideoFrame();
    }
    // The renderer goes on its video thread, after every job queued there.
    std::shared_ptr<Renderer> renderer = std::move(renderer_);
    if (QObject* context = running_context(device_->execution_index)) {
        // A blocking call to one's own thread would wait for itself, so on the video thread the
        // renderer is released directly. Otherwise the call blocks until the job has run, which is
        // why it may capture the local pointer by reference.
        if (context->thread() == QThread::currentThread())
            renderer.reset();
        else
            QMetaObject::invokeMethod(context, [&renderer] { renderer.reset(); }, Qt::BlockingQueuedConnection);
    } else {
        qWarning("[video] video thread %llu is not running; the view's renderer is released without device work",
                 static_cast<unsigned long long>(device_->execution_index));
        renderer.reset();
    }
    composition_host_.reset();
    window_.clear();
    error_handler_ = nullptr;
    error_text_.clear();
    overlays_.clear();
    coverage_ = solid_coverage_ = edge_ = glass_ = QImage();
    submission_.reset();
}

void D3dVideo::render(Renderer& renderer, const PresentLayout& layout)
{
    d3d_video::render(renderer, layout);
}

QObject* D3dVideo::execution_context() const
{
    return media::video_execution_context(device_->execution_index);
}

void D3dVideo::post_to_video(std::function<void()> job)
{
    // Without a running video thread the job is dropped. Callers get no sign of that and must not
    // depend on the job's effects.
    if (QObject* context = running_context(device_->execution_index))
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

// Prepares the host window for composition, and can be called as often as needed: publish_layout()
// and paintEvent() both call it first. It returns false as long as the window is not ready, and a
// later event tries again.
bool D3dVideo::bind_composition()
{
    QWidget* host = host_window(this);
    if (!host || !host->isVisible() || !host->testAttribute(Qt::WA_WState_Created) || !host->windowHandle())
        return false;
    QWindow* handle = host->windowHandle();
    auto enable = sys::platform_function_as<sys::EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    // Asked on each call, even for a window that is already bound, so a failure that appears later
    // is still passed to the renderer.
    sys::HResult hr = enable ? enable(handle, device_->device.get()) : sys::kHrNoInterface;
    if (hr < 0) {
        std::shared_ptr<Renderer> renderer = renderer_;
        post_to_video([renderer, hr] { renderer->check_composition_host(hr); });
        return false;
    }
    if (window_ && window_ == handle)
        return true;
    // Set before the resources are requested, so later calls for the same handle stop at the check
    // above, whatever the request returns.
    window_ = handle;
    // The host reports size, visibility and window state. Its QWindow reports the error property
    // set further down. Qt keeps one entry per filter object, so installing it again on the host
    // does not double the events.
    host->installEventFilter(this);
    handle->installEventFilter(this);
    auto resources = sys::platform_function_as<sys::DCompVideoResourcesFn>("orvaneDCompVideoResources");
    sys::DCompDevice* composition = nullptr;
    sys::DCompVisual* root = nullptr;
    QSharedPointer<QMutex> lock;
    hr = resources ? resources(handle, &composition, &root, &lock) : sys::kHrNoInterface;
    if (hr >= 0 && composition && root) {
        auto made = std::make_shared<CompositionHost>();
        // Both pointers arrive with a reference that has to be given back. Here the smart pointers
        // take it over, while the failure path below calls Release() on whichever pointer was
        // filled in.
        made->composition_device = sys::ComPtr<sys::DCompDevice>::adopt(composition);
        made->video_root = sys::ComPtr<sys::DCompVisual>::adopt(root);
        made->composition_lock = lock;
        composition_host_ = std::move(made);
        host->update();
        return true;
    }
    if (composition)
        composition->Release();
    if (root)
        root->Release();
    // Every view of the window hears of it through the property; the call
    // is not made again for this window.
    handle->setProperty("orvaneDCompError", qlonglong(hr < 0 ? hr : sys::kHrFail));
    return false;
}

D3dVideo::PresentLayout D3dVideo::build_layout()
{
    PresentLayout l;
    QWidget* host = host_window(this);
    // A hidden or minimised view leaves the position, size and clip at their defaults, but still
    // carries the style and masks.
    l.visible = isVisible() && host && !host->isMinimized();
    if (l.visible) {
        const qreal ratio = host->devicePixelRatioF();
        const QRectF mapped = map_rect_to_window(this);
        // How much larger or smaller the view appears in the window than its own size: a view 320
        // wide that is mapped to 160 gives 0.5. With a pixel ratio of 1.5 the factor s below
        // becomes 0.75, and a clip 100 wide becomes 75 pixels.
        const qreal k = width() > 0 ? mapped.width() / width() : 1.0;
        l.window_id = host->winId();
        l.position = (mapped.topLeft() * ratio).toPoint();
        l.size = QSize(qRound(mapped.width() * ratio), qRound(mapped.height() * ratio));
        QRect clip = rect();
        QWidget* top = window();
        for (QWidget* a = parentWidget(); a; a = a->parentWidget()) {
            // Each ancestor cuts the clip down to its own area, in this view's coordinates. The
            // composition visual is not a widget, so Qt's usual clipping by parents has to be
            // worked out here.
            clip &= QRect(mapFromGlobal(a->mapToGlobal(QPoint(0, 0))), a->size());
            const double radius = a->property("previewOrderCornerRadius").toDouble();
            // The loop goes on after a hit, so when several ancestors carry a radius, the
            // outermost one wins.
            if (radius > 0)
                l.corner_radius = radius * ratio * k;
            if (a == top)
                break;
        }
        const qreal s = k * ratio;
        l.clip = QRect((QPointF(clip.topLeft()) * s).toPoint(), QSize(qRound(clip.width() * s), qRound(clip.height() * s)));
    }
    l.rotated = rotated_;
    l.fill = fill_;
    l.background = palette().color(QPalette::Window);
    l.composition_host = composition_host_;
    // Scales the strength from the view's units to pixels: strength 10 on a view 320 wide and 480
    // pixels across gives 15. The width tests avoid a division by zero.
    l.glass_radius = width() > 0 && l.size.width() > 0 ? l.size.width() * glass_strength_ / width() : 0;
    l.coverage = solid_coverage_;
    l.edge = edge_;
    l.glass = glass_;
    return l;
}

void D3dVideo::publish_layout()
{
    // While the publication covers this view, the view posts nothing of its own.
    if (preview_layout_publication_covers(this))
        return;
    if (!renderer_ || !bind_composition())
        return;
    PresentLayout layout = build_layout();
    {
        std::lock_guard<std::mutex> lock(submission_->mutex);
        if (submission_->closed)
            return;
        // Stored for the sink as well, which draws new frames with the last published layout
        // without asking the GUI thread.
        submission_->layout = layout;
    }
    ++posted_jobs_;
    std::shared_ptr<Renderer> renderer = renderer_;
    std::shared_ptr<SharedSubmission> submission = submission_;
    post_to_video([renderer, submission, layout]() mutable {
        {
            std::lock_guard<std::mutex> lock(submission->mutex);
            if (submission->closed)
                return;
            // The frame is fetched when the job runs, not when it is posted, so a job that waited
            // in the queue draws the newest frame and not an outdated one.
            layout.frame = submission->frame;
            layout.image = submission->image;
        }
        // Drawn after the lock is released, so a slow render does not hold up the GUI thread or
        // another submission.
        render(*renderer, layout);
    });
}

bool D3dVideo::event(QEvent* e)
{
    // The base class goes first, so the layout is published after the widget has handled the event
    // itself.
    const bool result = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ScreenChangeInternal:
        publish_layout();
        break;
    default:
        break;
    }
    return result;
}

bool D3dVideo::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == window_ && e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "orvaneDCompError") {
        // The property is how a failed composition reaches each view of the window, including a
        // failure that bind_composition() of another view has set.
        const auto hr = static_cast<sys::HResult>(window_->property("orvaneDCompError").toLongLong());
        std::shared_ptr<Renderer> renderer = renderer_;
        if (renderer)
            post_to_video([renderer, hr] { renderer->check_composition_flush(hr); });
    } else if (watched->isWidgetType()) {
        const QEvent::Type type = e->type();
        // Minimising arrives as a WindowStateChange, and build_layout() then marks the view as not
        // visible. A move of the host is left out because positions are relative to the window.
        if (watched == host_window(this) && static_cast<QWidget*>(watched)->isWindow()) {
            if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide ||
                type == QEvent::WindowStateChange)
                publish_layout();
        } else if (type == QEvent::Move || type == QEvent::Resize) {
            publish_layout();
        }
    }
    return QWidget::eventFilter(watched, e);
}

void D3dVideo::paintEvent(QPaintEvent*)
{
    // Until the renderer is ready, nothing is cut out of the widget layer, as there would be no
    // video behind the hole.
    if (!bind_composition() || !renderer_ || renderer_->failed() || !renderer_->composition_ready())
        return;
    // Clear this view's part of the widget layer; the video visual shows below.
    QPainter painter(this);
    // This mode removes what is already painted in proportion to the source's alpha, and the
    // colour plays no part. Opaque white clears fully, and a mask alpha of 128 leaves about half.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    if (coverage_.isNull())
        painter.fillRect(rect(), Qt::white);
    else
        painter.drawImage(rect(), coverage_);
}

void D3dVideo::submit_frame(media::NativeVideoFrame frame, bool rotated)
{
    // A frame from another device or in another pixel format is reported and dropped, and what was
    // submitted before stays in place.
    if (!frame.frame || frame.format != AV_PIX_FMT_D3D11 || frame.device.get() != device_.get()) {
        report_error(QStringLiteral("D3D 视频帧设备或格式无效"));
        return;
    }
    rotated_ = rotated;
    {
        std::lock_guard<std::mutex> lock(submission_->mutex);
        // Frame and image exclude each other: whoever stores one clears the other under the same
        // lock, here, in submit_image() and in the sink.
        submission_->frame = std::move(frame);
        submission_->image = QImage();
    }
    publish_layout();
}

void D3dVideo::submit_image(QImage image, bool rotated)
{
    image = premultiplied(image);
    rotated_ = rotated;
    {
        std::lock_guard<std::mutex> lock(submission_->mutex);
        submission_->frame = media::NativeVideoFrame();
        submission_->image = std::move(image);
    }
    publish_layout();
}

void D3dVideo::clear()
{
    {
        std::lock_guard<std::mutex> lock(submission_->mutex);
        submission_->frame = media::NativeVideoFrame();
        submission_->image = QImage();
    }
    publish_layout();
}

media::NativeVideoFrame D3dVideo::current_frame() const
{
    std::lock_guard<std::mutex> lock(submission_->mutex);
    return submission_->frame;
}

D3dVideo::PresentLayout D3dVideo::published_layout() const
{
    std::lock_guard<std::mutex> lock(submission_->mutex);
    // This copy holds geometry, style and masks but no frame or image, since those are added to a
    // job's own copy.
    return submission_->layout;
}

QSize D3dVideo::frame_size() const
{
    std::lock_guard<std::mutex> lock(submission_->mutex);
    // With neither a frame nor an image the size is 0 x 0, not Qt's invalid size of -1 x -1.
    if (submission_->frame.frame)
        return QSize(submission_->frame.width, submission_->frame.height);
    return submission_->image.isNull() ? QSize(0, 0) : submission_->image.size();
}

void D3dVideo::set_shape_masks(QImage coverage, QImage edge)
{
    coverage_ = premultiplied(coverage);
    edge_ = premultiplied(edge);
    // Two versions are kept: paintEvent() cuts with the soft mask, while the layout carries a hard
    // one. Pixels on a soft edge thus blend the widget layer over video that is fully present.
    solid_coverage_ = coverage_;
    if (!solid_coverage_.isNull()) {
        solid_coverage_.detach();
        for (int y = 0; y < solid_coverage_.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(solid_coverage_.scanLine(y));
            // A value above 0x00FFFFFF has an alpha of at least 1. So 0x01010101 becomes opaque
            // white, while a fully transparent pixel becomes 0.
            for (int x = 0; x < solid_coverage_.width(); ++x)
                line[x] = line[x] > 0x00FFFFFFu ? 0xFFFFFFFFu : 0u;
        }
    }
    // The widget layer is cut with coverage_, so it needs a repaint too. The glass mask goes into
    // the layout alone, and set_glass_mask() does without one.
    update();
    publish_layout();
}

void D3dVideo::set_glass_mask(QImage glass, double strength)
{
    glass_ = premultiplied(glass);
    glass_strength_ = strength;
    publish_layout();
}

void D3dVideo::set_rotated(bool rotated)
{
    if (rotated == rotated_)
        return;
    rotated_ = rotated;
    publish_layout();
}

void D3dVideo::set_preview_style(bool fill)
{
    fill_ = fill;
    publish_layout();
}

void D3dVideo::report_error(const QString& text)
{
    // Only a direct repeat is held back: the texts A, A, B, A reach the handler as A, B, A.
    if (text == error_text_)
        return;
    error_text_ = text;
    if (error_handler_)
        error_handler_(text);
}

void D3dVideo::set_error_handler(std::function<void(const QString&)> handler)
{
    error_handler_ = std::move(handler);
    // An error raised before a handler was set is delivered now, so early failures are not lost.
    if (error_handler_ && !error_text_.isEmpty())
        error_handler_(error_text_);
}

bool D3dVideo::renderer_failed() const
{
    return renderer_ && renderer_->failed();
}

void D3dVideo::add_overlay_widget(QWidget* widget)
{
    if (widget)
        overlays_.append(QPointer<QWidget>(widget));
}

D3dVideo::FrameSink D3dVideo::native_frame_sink()
{
    // The sink captures the submission and a weak renderer but not the widget, so it can be called
    // after the view is gone. The weak pointer keeps the sink from prolonging the renderer's life.
    std::shared_ptr<SharedSubmission> submission = submission_;
    std::weak_ptr<Renderer> weak = renderer_;
    const std::uint64_t index = device_->execution_index;
    return [submission, weak, index](media::NativeVideoFrame frame, std::function<bool()> still_wanted) {
        if (weak.expired() || !frame.frame)
            return;
        {
            std::lock_guard<std::mutex> lock(submission->mutex);
            if (submission->closed)
                return;
        }
        // Capturing the frame by reference works because the call below is either direct or
        // blocking, so the frame outlives the hand-over.
        auto hand_over = [weak, submission, still_wanted, &frame] {
            std::shared_ptr<Renderer> renderer = weak.lock();
            if (!renderer || renderer->failed())
                return;
            PresentLayout layout;
            {
                std::lock_guard<std::mutex> lock(submission->mutex);
                // still_wanted is asked at the last moment, on the video thread and with the mutex
                // held. It must not call methods of this view that take the same mutex, such as
                // current_frame(), or it would deadlock.
                if (submission->closed || (still_wanted && !still_wanted()))
                    return;
                submission->frame = std::move(frame);
                submission->image = QImage();
                layout = submission->layout;
                layout.frame = submission->frame;
            }
            // Inside a dispatcher job the drawing waits for the batch to be committed. Outside
            // one, the frame is drawn at once.
            if (DispatchBatch* batch = renderer->active_batch)
                batch->hand_over(renderer, submission, std::move(layout));
            else
                render(*renderer, layout);
        };
        // A stopped video thread would never run the hand-over: the frame is dropped.
        QObject* context = running_context(index);
        if (!context)
            return;
        if (context->thread() == QThread::currentThread())
            hand_over();
        else
            QMetaObject::invokeMethod(context, hand_over, Qt::BlockingQueuedConnection);
    };
}

D3dVideo::Dispatcher D3dVideo::execution_dispatcher(D3dVideo* /*second_view*/)
{
    std::shared_ptr<SharedSubmission> submission = submission_;
    std::weak_ptr<Renderer> weak = renderer_;
    const std::uint64_t index = device_->execution_index;
    return [submission, weak, index](std::function<void()> job) {
        auto run = [&] {
            std::shared_ptr<Renderer> renderer = weak.lock();
            if (!renderer)
                return;
            {
                std::lock_guard<std::mutex> lock(submission->mutex);
                if (submission->closed)
                    return;
            }
            if (renderer->failed())
                return;
            // The batch lives on this stack frame, so the renderer's pointer to it is valid during
            // the job and the commit, and is cleared straight after.
            DispatchBatch batch;
            batch.renderer = renderer;
            renderer->active_batch = &batch;
            Renderer::DispatchCounters& counters = renderer->dispatch_counters();
            counters.thread.store(QThread::currentThread());
            ++counters.jobs;
            job();
            // Frames that sinks delivered for this renderer during the job are drawn here, once,
            // after the job has finished.
            batch.commit();
            renderer->active_batch = nullptr;
        };
        // A stopped video thread would never run the job: it is dropped.
        QObject* context = running_context(index);
        if (!context)
            return;
        if (context->thread() == QThread::currentThread())
            run();
        else
            QMetaObject::invokeMethod(context, run, Qt::BlockingQueuedConnection);
    };
}

void D3dVideo::pair_with(D3dVideo* /*other*/)
{
    // Views of this client are never paired; an unpaired view stays as it is.
}

std::function<void(media::NativeVideoFrame)> D3dVideo::frame_sink_with(std::function<bool()> still_wanted)
{
    FrameSink sink = native_frame_sink();
    // Ties the check to the sink for callers that pass nothing but a frame. Each call still asks
    // still_wanted again.
    return [sink, still_wanted](media::NativeVideoFrame frame) { sink(std::move(frame), still_wanted); };
}

namespace d3d_video {

void DispatchBatch::hand_over(std::shared_ptr<Renderer> by, std::shared_ptr<D3dVideo::SharedSubmission> submission,
                              PresentLayout layout)
{
    // A second frame in the same batch replaces the first, so only the last one handed over is
    // drawn.
    pending = std::make_unique<Pending>(Pending{std::move(by), std::move(submission), std::move(layout)});
}

void DispatchBatch::commit()
{
    // A batch draws at most once, and a repeated commit does nothing.
    if (committed)
        return;
    committed = true;
    if (!pending)
        return;
    ++pending->renderer->dispatch_counters().batched_frames;
    render(*pending->renderer, pending->layout);
}

}  // namespace d3d_video

}  // namespace orvane::ui
