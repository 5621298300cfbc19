#pragma once

#include "media/d3d11_video_device.h"
#include "sys/dcomp/swap_chain.h"
#include "ui/video/d3d_video/present_layout.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace orvane::ui::d3d_video {

struct CompositionTarget;
struct SharedShaders;
struct DispatchBatch;

// The device side of one video view: its visual under the window's video
// root, its composition swap chain, its program and textures, all in the
// view's session device's context. Used on that device's video execution
// thread only (built on the GUI thread before any work is posted there).
// The first failure is permanent: one message for the view (delivered on
// the GUI thread while the view exists) and, for a failed step with a code,
// one runtime event.
class Renderer {
public:
    using ErrorSink = std::function<void(const QString&)>;

    Renderer(std::shared_ptr<media::D3d11VideoDevice> device, QWidget* view, ErrorSink report_error);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool create_device_resources(const PresentLayout& layout);
    bool import_nv12(const media::NativeVideoFrame& frame);
    bool upload_layer(int index, const QImage& image, bool opaque_when_null);
    bool draw(const PresentLayout& layout);

    // The render job's steps.
    void render(const PresentLayout& layout);
    bool ensure_view_resources(const PresentLayout& layout);
    bool resize_atlas(QSize size);
    bool place_video_visual(const PresentLayout& layout, bool force);
    // Takes a placed visual's content away (a job of a hidden view).
    bool withdraw_video_visual();

    // True for a success code; otherwise reports the step and fails.
    bool check_hresult(sys::HResult hr, const char* step);
    void fail(const QString& message);
    static QString failure_text(const char* step, sys::HResult hr);

    // Results of the window's composition calls, checked on the video thread.
    void check_composition_host(sys::HResult hr);
    void check_composition_flush(sys::HResult hr);

    bool failed() const { return failed_; }
    bool composition_ready() const { return composition_ready_; }
    QString last_error() const;
    const std::shared_ptr<media::D3d11VideoDevice>& device() const { return device_; }
    QObject* execution_context() const;

    DispatchBatch* active_batch = nullptr;  // set only while a dispatcher job runs

    // The owner's jobs run through the view's dispatcher: how many ran, the
    // thread the last one ran on and the frames their batches rendered.
    struct DispatchCounters {
        std::atomic<int> jobs{0};
        std::atomic<int> batched_frames{0};
        std::atomic<QThread*> thread{nullptr};
    };
    DispatchCounters& dispatch_counters() { return dispatch_counters_; }
    const DispatchCounters& dispatch_counters() const { return dispatch_counters_; }

    // For tests: what the renderer has done.
    struct Counters {
        int layer_uploads = 0;
        int layer_creations = 0;
        int nv12_creations = 0;
        int presents = 0;
        int commits = 0;
        int resizes = 0;
    };
    const Counters& counters() const { return counters_; }
    sys::SwapChain* swap_chain() const { return atlas_.swap_chain.get(); }
    // Programs built in this process, and the renderers of a window's target.
    static int program_builds();
    static std::int64_t composition_target_users(WId window);
    // Forgets a failed program build (tests only).
    static void reset_program_for_tests();

private:
    struct Layer {
        unsigned texture = 0;
        QSize size;
        std::int64_t key = 0;  // 0 never uploaded, -1 a null image
        QRect alpha_bounds;    // its pixels with any alpha; kept for the glass
    };
    struct Atlas {
        sys::ComPtr<sys::SwapChain> swap_chain;
        bool target_view = false;
        QSize size;
    };

    sys::HResult gl_result() const;
    // The fault armed for the step, or what the work returns.
    sys::HResult run_step(const char* step, const std::function<sys::HResult()>& work) const;
    bool build_shaders();
    bool on_device_thread() const;
    void unbind_textures();

    std::shared_ptr<media::D3d11VideoDevice> device_;
    DispatchCounters dispatch_counters_;
    QPointer<QWidget> view_;
    ErrorSink report_error_;
    int view_kind_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<bool> composition_ready_{false};
    std::shared_ptr<CompositionTarget> composition_target_;
    WId target_window_ = 0;
    sys::ComPtr<sys::DCompVisual> video_visual_;
    Atlas atlas_;
    QPoint placed_position_;
    QRect placed_clip_;
    bool placed_ = false;
    bool placed_dragged_ = false;
    std::shared_ptr<SharedShaders> shaders_;
    unsigned vertex_array_ = 0;
    unsigned layout_buffer_ = 0;
    unsigned linear_sampler_ = 0;
    unsigned nearest_sampler_ = 0;
    bool rasterizer_ = false;
    unsigned nv12_luma_ = 0;
    unsigned nv12_u_ = 0;  // the chroma planes, half size, R8
    unsigned nv12_v_ = 0;
    QSize nv12_size_;
    QPointF chroma_offset_{0, 0.5};
    std::array<Layer, 5> layers_{};
    mutable std::mutex error_mutex_;
    QString last_error_;
    Counters counters_;
};

// The render job (Renderer::render): draws the layout into the view's swap
// chain, presents it, places the visual and commits. Video execution thread.
inline void render(Renderer& renderer, const PresentLayout& layout)
{
    renderer.render(layout);
}

}  // namespace orvane::ui::d3d_video
