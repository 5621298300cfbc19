#pragma once

#include "media/d3d11_video_device.h"
#include "media/decoded_frame.h"
#include "ui/video/d3d_video/present_layout.h"
#include "ui/video/d3d_video/renderer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>

namespace orvane::ui {

namespace d3d_video {
struct DispatchBatch;
}

// The hardware video view of preview tiles and control windows. It never
// paints a video pixel: its renderer keeps a composition visual under the
// window's widget layer, and the view clears its own area of that layer so
// the visual shows. It publishes its geometry as layouts (one render job on
// its device's video thread each), takes hardware frames from decoder
// threads by a blocking hand-over on that thread, and passes its first
// failure to its owner, who replaces a failed view.
class D3dVideo : public QWidget {
public:
    using PresentLayout = d3d_video::PresentLayout;
    using CompositionHost = d3d_video::CompositionHost;
    using Renderer = d3d_video::Renderer;
    using DispatchBatch = d3d_video::DispatchBatch;

    // What decoder threads, the GUI thread and the video thread share.
    struct SharedSubmission {
        std::mutex mutex;
        PresentLayout layout;
        media::NativeVideoFrame frame;
        QImage image;
        bool closed = false;
    };

    using FrameSink = std::function<void(media::NativeVideoFrame, std::function<bool()>)>;
    using Dispatcher = std::function<void(std::function<void()>)>;

    D3dVideo(std::shared_ptr<media::D3d11VideoDevice> device, QWidget* parent);
    ~D3dVideo() override;

    // The render job on the renderer's video thread.
    static void render(Renderer& renderer, const PresentLayout& layout);

    void submit_frame(media::NativeVideoFrame frame, bool rotated);
    void submit_image(QImage image, bool rotated);
    void clear();
    media::NativeVideoFrame current_frame() const;
    QSize frame_size() const;
    void set_shape_masks(QImage coverage, QImage edge);
    void set_glass_mask(QImage glass, double strength);
    void set_rotated(bool rotated);
    void set_preview_style(bool fill);
    void set_error_handler(std::function<void(const QString&)> handler);
    void report_error(const QString& text);
    bool renderer_failed() const;
    void add_overlay_widget(QWidget* widget);
    // The widgets registered with add_overlay_widget, in order (gone ones null).
    const QList<QPointer<QWidget>>& overlay_widgets() const { return overlays_; }
    QObject* execution_context() const;
    // For decoder threads: blocks until the video thread has taken and
    // rendered the frame; runs inline on that thread.
    FrameSink native_frame_sink();
    std::function<void(media::NativeVideoFrame)> frame_sink_with(std::function<bool()> still_wanted);
    // Runs an owner's job on the view's video thread and waits for it; the
    // frames handed over meanwhile on that thread render once, the last of
    // them, when the job is done. Views are never paired: pass null.
    Dispatcher execution_dispatcher(D3dVideo* second_view);
    void pair_with(D3dVideo* other);
    bool bind_composition();
    void publish_layout();

    // For tests and owners: the render jobs posted so far.
    int posted_jobs() const { return posted_jobs_; }
    PresentLayout published_layout() const;
    const std::shared_ptr<Renderer>& renderer() const { return renderer_; }
    QString error_text() const { return error_text_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PresentLayout build_layout();
    void post_to_video(std::function<void()> job);

    std::shared_ptr<media::D3d11VideoDevice> device_;
    std::shared_ptr<Renderer> renderer_;
    std::shared_ptr<SharedSubmission> submission_;
    QImage coverage_;
    QImage solid_coverage_;
    QImage edge_;
    QImage glass_;
    QList<QPointer<QWidget>> overlays_;
    bool rotated_ = false;
    bool fill_ = false;
    double glass_strength_ = 0;
    QString error_text_;
    std::function<void(const QString&)> error_handler_;
    QPointer<QWindow> window_;
    std::shared_ptr<CompositionHost> composition_host_;
    int posted_jobs_ = 0;
};

namespace d3d_video {

// One running dispatcher job, on the video thread's stack.
struct DispatchBatch {
    struct Pending {
        std::shared_ptr<Renderer> renderer;
        std::shared_ptr<D3dVideo::SharedSubmission> submission;
        PresentLayout layout;
    };
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<Pending> pending;
    bool committed = false;

    // A frame handed over during the job replaces any earlier one.
    void hand_over(std::shared_ptr<Renderer> by, std::shared_ptr<D3dVideo::SharedSubmission> submission,
                   PresentLayout layout);
    // Renders the last frame handed over, once.
    void commit();
};

}  // namespace d3d_video

}  // namespace orvane::ui
