/*
 * Draws one view's picture into its own swap chain and shows it through a composition visual under
 * the window's widget layer. A render on the device's thread creates what is missing, sizes the
 * back buffer, copies the hardware frame into sampled textures, uploads the changed mask images,
 * draws, presents and then places the visual. Renderers of one window share a counted
 * CompositionTarget, and those of one device share a set of programs. Steps run by name through
 * run_step and check_hresult, and the first failure stops further rendering and is passed to the
 * owner on the GUI thread.
 */
#include "ui/video/d3d_video/renderer.h"

#include "app/platform/runtime_event.h"
#include "app/platform/view_kind.h"
#include "media/video_execution.h"
#include "sys/frame_trace.h"
#include "sys/gl_faults.h"
#include "sys/stage_cpu.h"
#include "ui/video/d3d_video/layout_block.h"
#include "ui/video/d3d_video/video_shader.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <map>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace orvane::ui::d3d_video {

using sys::HResult;

// The renderers of one top-level window share its composition resources.
struct CompositionTarget {
    QSharedPointer<QMutex> composition_lock;
    // Counts the renderers using this target and is changed under g_targets_mutex. The renderer
    // that brings it to 0 erases the map entry.
    std::int64_t users = 0;
    std::shared_ptr<media::D3d11VideoDevice> device;
    sys::ComPtr<sys::DCompDevice> composition_device;
    sys::ComPtr<sys::DCompVisual> video_root;
};

// The video programs of one session device, shared by its renderers: each
// kind for a picture in NV12 planes and for any other source. A software
// rasterizer runs both sides of a branch, so each program samples only the
// source it is built for.
struct SharedShaders {
    // The values index both kDefines and programs, so the order here and there has to stay the
    // same. The last name, kinds, is the count.
    enum Kind { glass, plain, bare, kinds };
    static constexpr const char* kDefines[kinds] = {
        "#define GLASS_BLUR 1\n",  // with the glass blur
        "",                        // without it, for views without glass
        "#define NO_LAYERS 1\n",   // without the blur and the edge, overlay and coverage layers
    };
    // The destructor needs the device to lock it and make its context current, so the set keeps a
    // reference of its own.
    std::shared_ptr<media::D3d11VideoDevice> device;
    unsigned programs[2][kinds] = {};  // [NV12 source][kind]
    unsigned program(bool nv12, Kind kind) const { return programs[nv12 ? 1 : 0][kind]; }
    ~SharedShaders();
};

namespace {

// video, coverage, edge, overlay, glass, video_u, video_v
constexpr int kTextureUnits = 7;

// Guards g_targets and the user counts inside its entries. Where a composition lock is needed as
// well, this mutex is taken first, as in ~Renderer.
std::mutex g_targets_mutex;
std::map<WId, std::shared_ptr<CompositionTarget>> g_targets;

// Each execution thread serves one device; its map holds that device's set.
thread_local std::map<sys::GlVideoDevice*, std::weak_ptr<SharedShaders>> t_shaders;

// A compile that failed once is not tried again in this process.
std::mutex g_compile_mutex;
HResult g_vertex_failure = sys::kHrOk;
HResult g_pixel_failure = sys::kHrOk;
std::atomic<int> g_program_builds{0};

// Locks a composition lock that may be null.
class CompositionLocker {
public:
    // Holds its own reference to the lock, so the mutex outlives the guarded block even if that
    // block drops the target it came from.
    explicit CompositionLocker(const QSharedPointer<QMutex>& lock) : lock_(lock)
    {
        if (lock_)
            lock_->lock();
    }
    ~CompositionLocker()
    {
        if (lock_)
            lock_->unlock();
    }

private:
    QSharedPointer<QMutex> lock_;
};

HResult compile(QOpenGLExtraFunctions* f, GLenum type, const char* source, unsigned* shader,
                const char* prelude = "#version 330 core\n")
{
    *shader = f->glCreateShader(type);
    // The strings are joined in order, and GLSL wants its #version line ahead of other code, so
    // the prelude carrying it comes before the source. The shader name is handed out even when
    // compiling fails, and the caller deletes it.
    const char* parts[2] = {prelude, source};
    f->glShaderSource(*shader, 2, parts, nullptr);
    f->glCompileShader(*shader);
    GLint ok = 0;
    f->glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
    return ok ? sys::kHrOk : sys::kHrFail;
}

// The bounds of a mask's pixels with any alpha; empty when it has none.
QRect alpha_bounds(const QImage& mask)
{
    // The edges start inside out, so the first pixel found sets them, and right stays -1 when
    // there is none. Rows run downwards, so bottom just takes the latest y. The pixels are read as
    // 32-bit ARGB, a format upload_layer ensures before calling.
    int left = mask.width(), top = mask.height(), right = -1, bottom = -1;
    for (int y = 0; y < mask.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            if (line[x] >> 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = y;
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The target pixels whose nearest mask texel lies in `bounds`, a pixel wider
// on each side for rounding; target row 0 is the view's top row, like the
// mask's.
QRect target_rect_of(const QRect& bounds, const QSize& mask, const QSize& target)
{
    if (bounds.isEmpty() || mask.isEmpty() || target.isEmpty())
        return {};
    const double sx = double(target.width()) / mask.width();
    const double sy = double(target.height()) / mask.height();
    // QRect corners are inclusive. With a 100x50 mask on a 200x100 target, mask columns 10 to 19
    // cover target columns 20 to 39; the cut runs from 20 - 1 = 19 to ceil(20 * 2) = 40, one wider
    // on both sides. The intersection then keeps it within the target.
    const QRect cut(QPoint(int(std::floor(bounds.left() * sx)) - 1, int(std::floor(bounds.top() * sy)) - 1),
                    QPoint(int(std::ceil((bounds.right() + 1) * sx)), int(std::ceil((bounds.bottom() + 1) * sy))));
    return cut.intersected(QRect(QPoint(0, 0), target));
}

}  // namespace

// Runs when the last renderer holding the set lets go. Programs belong to the device's context, so
// they are deleted only on its thread with that context current; otherwise their names are just
// dropped.
SharedShaders::~SharedShaders()
{
    std::lock_guard<std::recursive_mutex> lock(device->mutex);
    sys::GlVideoDevice* gl = device->device.get();
    if (gl && gl->thread() == QThread::currentThread() && gl->make_current()) {
        auto* f = gl->context()->extraFunctions();
        f->glUseProgram(0);
        for (const auto& source : programs)
            for (unsigned program : source)
                f->glDeleteProgram(program);
    }
    // An entry that has not expired belongs to a newer set built for the same device and has to
    // stay.
    auto it = t_shaders.find(gl);
    if (it != t_shaders.end() && it->second.expired())
        t_shaders.erase(it);
}

// Makes no GL or composition calls; those wait for the first visible render. The view's kind is
// read now, so a failure report on the video thread need not touch the widget.
Renderer::Renderer(std::shared_ptr<media::D3d11VideoDevice> device, QWidget* view, ErrorSink report_error)
    : device_(std::move(device)), view_(view), report_error_(std::move(report_error)),
      view_kind_(platform::view_kind_of(view))
{
}

Renderer::~Renderer()
{
    // Away from the device's thread (its thread stopped) only references are
    // dropped: no device or composition calls.
    const bool on_thread = on_device_thread();
    // The lock is left open at first because it also records the outcome: it is still held below
    // only if this is the device's thread and the context became current. The GL cleanup depends
    // on that.
    std::unique_lock<std::recursive_mutex> device_lock(device_->mutex, std::defer_lock);
    if (on_thread) {
        device_lock.lock();
        if (!device_->device->make_current())
            device_lock.unlock();
    }
    const bool gl = device_lock.owns_lock();
    if (gl && nv12_luma_)
        unbind_textures();
    if (composition_target_) {
        // Leaving the target and erasing its map entry happen under one hold of the mutex, so a
        // renderer starting for the same window either joins while the count is above 0 or creates
        // a fresh target.
        std::lock_guard<std::mutex> targets(g_targets_mutex);
        {
            CompositionLocker composition(composition_target_->composition_lock);
            if (video_visual_ && on_thread) {
                // The removal takes effect at Commit. Without it the window could go on showing
                // the visual of a view that is gone.
                composition_target_->video_root->RemoveVisual(video_visual_.get());
                composition_target_->composition_device->Commit();
            }
            video_visual_.reset();
        }
        if (--composition_target_->users == 0)
            g_targets.erase(target_window_);
        composition_target_.reset();
    }
    video_visual_.reset();
    if (gl) {
        auto* f = device_->device->context()->extraFunctions();
        std::vector<unsigned> textures{nv12_luma_, nv12_u_, nv12_v_};
        for (const Layer& layer : layers_)
            textures.push_back(layer.texture);
        for (unsigned t : textures)
            if (t)
                f->glDeleteTextures(1, &t);
        if (layout_buffer_)
            f->glDeleteBuffers(1, &layout_buffer_);
        const unsigned samplers[2] = {linear_sampler_, nearest_sampler_};
        f->glDeleteSamplers(2, samplers);
        if (vertex_array_)
            f->glDeleteVertexArrays(1, &vertex_array_);
    }
    // The swap chain and the shared programs are released last, while the device lock is still
    // held if the context was current. Dropping the last reference to the programs runs
    // ~SharedShaders, which takes the same recursive mutex again.
    atlas_.swap_chain.reset();
    shaders_.reset();
}

bool Renderer::on_device_thread() const
{
    return device_->device && device_->device->thread() == QThread::currentThread();
}

QObject* Renderer::execution_context() const
{
    return media::video_execution_context(device_->execution_index);
}

QString Renderer::last_error() const
{
    std::lock_guard<std::mutex> lock(error_mutex_);
    return last_error_;
}

int Renderer::program_builds()
{
    return g_program_builds;
}

// Gives 0 for a window without a target, since an entry is erased when its last user leaves.
std::int64_t Renderer::composition_target_users(WId window)
{
    std::lock_guard<std::mutex> lock(g_targets_mutex);
    auto it = g_targets.find(window);
    return it == g_targets.end() ? 0 : it->second->users;
}

// Clears only the remembered failures, so the next build_shaders compiles again. A program set
// still held by some renderer goes on being reused.
void Renderer::reset_program_for_tests()
{
    std::lock_guard<std::mutex> lock(g_compile_mutex);
    g_vertex_failure = g_pixel_failure = sys::kHrOk;
}

// The code is printed as unsigned hexadecimal, so a negative result such as -1 reads 0xffffffff
// instead of carrying a minus sign.
QString Renderer::failure_text(const char* step, HResult hr)
{
    return QStringLiteral("%1 失败：0x%2").arg(QString::fromUtf8(step)).arg(std::uint32_t(hr), 0, 16);
}

// A removed device takes precedence over GL errors. The loop drains all pending error flags, so an
// old one is not charged to a later step; equally, an error left by an earlier unchecked call is
// reported by the step that asks next.
HResult Renderer::gl_result() const
{
    if (const HResult removed = device_->device->removed_reason())
        return removed;
    auto* f = device_->device->context()->extraFunctions();
    HResult hr = sys::kHrOk;
    while (f->glGetError() != GL_NO_ERROR)
        hr = sys::kHrFail;
    return hr;
}

// An injected fault replaces the work, which then does not run. That is also why some steps here
// do nothing but return success: GL has no matching object to create, yet the step name remains a
// point where a failure can be produced.
HResult Renderer::run_step(const char* step, const std::function<HResult()>& work) const
{
    if (const HResult injected = sys::gl_fault(step))
        return injected;
    return work();
}

// Negative codes are failures, zero and positive ones success. A failure is reported as a runtime
// event and then passed to fail, so callers only have to return.
bool Renderer::check_hresult(HResult hr, const char* step)
{
    if (hr >= 0)
        return true;
    const QString text = failure_text(step, hr);
    transport::RuntimeDiagnosticEvent event;
    event.category = transport::RuntimeDiagnosticEvent::GpuRender;
    event.event_code = transport::RuntimeDiagnosticEvent::RenderFailed;
    event.error_code = std::int64_t(hr);
    event.view_kind = view_kind_;
    event.error_text = text;
    event.error_type = QString::fromUtf8(step);
    event.source_file = QStringLiteral("d3d_video");
    event.message_hash = transport::message_hash(QString::fromUtf8(step));
    transport::report_runtime_event(event);
    fail(text);
    return false;
}

void Renderer::fail(const QString& message)
{
    {
        // The text is stored before failed_ is raised, so code that sees the flag and asks
        // last_error finds a message. Later failures leave the first text in place, though each
        // message still goes to the sink.
        std::lock_guard<std::mutex> lock(error_mutex_);
        if (!failed_)
            last_error_ = message;
    }
    failed_.exchange(true);
    // The view is looked at on the GUI thread only.
    QPointer<QWidget> view = view_;
    ErrorSink sink = report_error_;
    QMetaObject::invokeMethod(qApp, [view, sink, message] {
        if (view && sink)
            sink(message);
    }, Qt::QueuedConnection);
}

// Takes the result of composition work done outside this class. Once the renderer has failed,
// further results are ignored, so the owner is not told again.
void Renderer::check_composition_host(HResult hr)
{
    if (!failed_)
        check_hresult(hr, "Qt upper composition host");
}

void Renderer::check_composition_flush(HResult hr)
{
    if (!failed_)
        check_hresult(hr, "Qt upper composition flush");
}

// Called by the first visible render. It joins or creates the window's target, adds this view's
// visual, gets the programs and then makes the view's own buffer and samplers. Any failure marks
// the renderer failed, so a half-built state is not drawn with.
bool Renderer::create_device_resources(const PresentLayout& layout)
{
    target_window_ = layout.window_id;
    {
        std::lock_guard<std::mutex> lock(g_targets_mutex);
        auto it = g_targets.find(target_window_);
        // The first renderer of a window takes the composition objects from the layout; later ones
        // use the stored target and need no host in theirs.
        if (it == g_targets.end()) {
            const auto& host = layout.composition_host;
            if (!host || !host->composition_device || !host->video_root) {
                fail(QStringLiteral("Qt 统一合成宿主尚未初始化"));
                return false;
            }
            auto target = std::make_shared<CompositionTarget>();
            target->composition_lock = host->composition_lock;
            target->device = device_;
            target->composition_device = host->composition_device;
            target->video_root = host->video_root;
            it = g_targets.emplace(target_window_, target).first;
        }
        // The comparison keeps a renderer from counting itself twice for the same target.
        if (composition_target_ != it->second) {
            composition_target_ = it->second;
            ++composition_target_->users;
        }
    }
    {
        CompositionLocker composition(composition_target_->composition_lock);
        video_visual_.reset();
        sys::ComPtr<sys::DCompVisual> visual;
        HResult hr = run_step("Create video visual",
                              [&] { return composition_target_->composition_device->CreateVisual(visual.put()); });
        if (!check_hresult(hr, "Create video visual"))
            return false;
        // A new visual goes behind its sibling video visuals.
        hr = run_step("AddVisual", [&] { return composition_target_->video_root->AddVisual(visual.get(), true, nullptr); });
        if (!check_hresult(hr, "AddVisual"))
            return false;
        // Stored only after AddVisual succeeded, so the destructor does not try to remove a visual
        // that was never added. It has no content yet: the first placement sets that and commits
        // the tree.
        video_visual_ = visual;
    }
    if (!build_shaders())
        return false;

    auto* f = device_->device->context()->extraFunctions();
    // The buffer gets its size here and its contents in draw, which rewrites the whole block each
    // time.
    HResult hr = run_step("Create layout buffer", [&] {
        f->glGenVertexArrays(1, &vertex_array_);
        f->glGenBuffers(1, &layout_buffer_);
        f->glBindBuffer(GL_UNIFORM_BUFFER, layout_buffer_);
        f->glBufferData(GL_UNIFORM_BUFFER, sizeof(LayoutBlock), nullptr, GL_DYNAMIC_DRAW);
        f->glBindBuffer(GL_UNIFORM_BUFFER, 0);
        return gl_result();
    });
    if (!check_hresult(hr, "Create layout buffer"))
        return false;
    auto make_sampler = [&](unsigned* sampler, GLint filter) {
        f->glGenSamplers(1, sampler);
        f->glSamplerParameteri(*sampler, GL_TEXTURE_MIN_FILTER, filter);
        f->glSamplerParameteri(*sampler, GL_TEXTURE_MAG_FILTER, filter);
        f->glSamplerParameteri(*sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glSamplerParameteri(*sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glSamplerParameteri(*sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        return gl_result();
    };
    if (!check_hresult(run_step("Create linear sampler", [&] { return make_sampler(&linear_sampler_, GL_LINEAR); }),
                       "Create linear sampler"))
        return false;
    if (!check_hresult(run_step("Create nearest sampler", [&] { return make_sampler(&nearest_sampler_, GL_NEAREST); }),
                       "Create nearest sampler"))
        return false;
    // No culling, depth, scissor or blending: the draw sets that state itself.
    if (!check_hresult(run_step("Create rasterizer", [] { return sys::kHrOk; }), "Create rasterizer"))
        return false;
    rasterizer_ = true;
    return true;
}

// Reuses the device's program set while some renderer still holds it; otherwise it compiles, links
// and publishes a new one. The set enters t_shaders only when complete, so a failed build leaves
// nothing for others to pick up.
bool Renderer::build_shaders()
{
    sys::GlVideoDevice* gl = device_->device.get();
    auto found = t_shaders.find(gl);
    // The map holds weak references. After the last renderer has gone, lock gives null and the set
    // is built again.
    if (found != t_shaders.end())
        if ((shaders_ = found->second.lock()))
            return true;

    auto* f = gl->context()->extraFunctions();
    unsigned vertex = 0;
    unsigned pixels[2][SharedShaders::kinds] = {};
    // Used on the failure paths and also after linking: GL keeps a deleted shader that is still
    // attached until its program goes too.
    auto drop = [&] {
        if (vertex)
            f->glDeleteShader(vertex);
        for (const auto& source : pixels)
            for (unsigned shader : source)
                if (shader)
                    f->glDeleteShader(shader);
    };
    HResult vertex_hr = sys::kHrOk;
    HResult pixel_hr = sys::kHrOk;
    {
        // Held for the whole compile, so threads of different devices take turns, and a thread
        // that waited sees the failure just recorded instead of compiling the same source again.
        std::lock_guard<std::mutex> lock(g_compile_mutex);
        vertex_hr = g_vertex_failure;
        pixel_hr = g_pixel_failure;
        if (vertex_hr >= 0 && pixel_hr >= 0) {
            vertex_hr = run_step("D3D vertex shader compile",
                                 [&] { return compile(f, GL_VERTEX_SHADER, kVideoVertexShader, &vertex, ""); });
            if (vertex_hr >= 0)
                pixel_hr = run_step("D3D pixel shader compile", [&] {
                    // Two sources times three kinds give six fragment shaders. They come from one
                    // text and differ only in the defines set ahead of it. The first failure ends
                    // the loops, and drop deletes those already made.
                    for (int nv12 = 0; nv12 < 2; ++nv12)
                        for (int kind = 0; kind < SharedShaders::kinds; ++kind) {
                            const QByteArray prelude = QByteArray("#version 330 core\n") +
                                                       (nv12 ? "#define NV12_SOURCE 1\n" : "") +
                                                       SharedShaders::kDefines[kind];
                            const HResult hr = compile(f, GL_FRAGMENT_SHADER, kVideoPixelShader, &pixels[nv12][kind],
                                                       prelude.constData());
                            if (hr < 0)
                                return hr;
                        }
                    return sys::kHrOk;
                });
            // An injected fault is remembered like a real one, so tests have to call
            // reset_program_for_tests before the next build can succeed.
            g_vertex_failure = vertex_hr < 0 ? vertex_hr : sys::kHrOk;
            g_pixel_failure = pixel_hr < 0 ? pixel_hr : sys::kHrOk;
        }
    }
    if (!check_hresult(vertex_hr, "D3D vertex shader compile") || !check_hresult(pixel_hr, "D3D pixel shader compile")) {
        drop();
        return false;
    }
    auto shaders = std::make_shared<SharedShaders>();
    shaders->device = device_;
    for (auto& source : shaders->programs)
        for (unsigned& program : source)
            program = f->glCreateProgram();
    HResult hr = run_step("CreateVertexShader", [&] {
        for (const auto& source : shaders->programs)
            for (unsigned program : source)
                f->glAttachShader(program, vertex);
        return gl_result();
    });
    if (!check_hresult(hr, "CreateVertexShader")) {
        drop();
        return false;
    }
    hr = run_step("CreatePixelShader", [&] {
        GLint linked = 1;
        // All six programs are linked even after one fails; linked stays 0 from then on and the
        // step fails as a whole.
        for (int nv12 = 0; nv12 < 2; ++nv12)
            for (int kind = 0; kind < SharedShaders::kinds; ++kind) {
                const unsigned program = shaders->programs[nv12][kind];
                f->glAttachShader(program, pixels[nv12][kind]);
                f->glLinkProgram(program);
                GLint ok = 0;
                f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
                linked = linked && ok;
            }
        return linked ? gl_result() : sys::kHrFail;
    });
    drop();
    if (!check_hresult(hr, "CreatePixelShader"))
        return false;
    for (const auto& source : shaders->programs)
        for (unsigned program : source) {
            f->glUniformBlockBinding(program, f->glGetUniformBlockIndex(program, "Layout"), 0);
            f->glUseProgram(program);
            // Sampler units are stored in the program, so setting them once is enough. The names
            // have to stay in the order of the textures array in draw. A variant that does not use
            // a sampler reports location -1, which glUniform1i ignores.
            const char* units[kTextureUnits] = {"video", "coverage", "edge", "overlay", "glass", "video_u", "video_v"};
            for (int i = 0; i < kTextureUnits; ++i)
                f->glUniform1i(f->glGetUniformLocation(program, units[i]), i);
        }
    f->glUseProgram(0);
    ++g_program_builds;
    t_shaders[gl] = shaders;
    shaders_ = std::move(shaders);
    return true;
}

void Renderer::unbind_textures()
{
    auto* f = device_->device->context()->extraFunctions();
    // Counts down so that unit 0 is the active one afterwards. The samplers are released too,
    // because a bound sampler overrides the parameters of whatever texture is bound to its unit
    // next.
    for (int unit = kTextureUnits - 1; unit >= 0; --unit) {
        f->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glBindSampler(GLuint(unit), 0);
    }
}

// Checks the frame, then copies its slice into the renderer's own three plane textures. It also
// leaves the chroma offset and texture size that draw passes to make_layout_block, so it has to
// run before draw.
bool Renderer::import_nv12(const media::NativeVideoFrame& frame)
{
    const AVFrame* av = frame.frame.get();
    auto* pool = av ? reinterpret_cast<const sys::Nv12Pool*>(av->data[0]) : nullptr;
    // The plane names in the pool are valid only in the context of the device that owns it, so a
    // frame from another device is refused before any GL call.
    if (frame.format != AV_PIX_FMT_D3D11 || frame.device.get() != device_.get() || !pool ||
        pool->owner != device_->device.get()) {
        fail(QStringLiteral("D3D 视频帧不是当前设备的硬解表面"));
        return false;
    }
    // data[1] carries the array index as a pointer-sized number, not an address.
    const auto slice = reinterpret_cast<std::intptr_t>(av->data[1]);
    if (slice < 0 || slice >= pool->count || frame.width <= 0 || frame.height <= 0 || frame.width > pool->width ||
        frame.height > pool->height) {
        fail(QStringLiteral("D3D 硬解 NV12 表面尺寸或数组下标无效"));
        return false;
    }
    // These are the values make_layout_block has coefficients for: 1 has its own set, while 2, 5
    // and 6 share the other.
    const int space = frame.colorspace;
    if (space != 1 && space != 2 && space != 5 && space != 6) {
        fail(QStringLiteral("D3D 视频帧未支持码流色彩空间：%1").arg(space));
        return false;
    }
    const int location = int(av->chroma_location);
    if (location < 0 || location > 6) {
        fail(QStringLiteral("D3D 视频帧未支持码流色度采样位置：%1").arg(location));
        return false;
    }
    chroma_offset_ = chroma_offset_for(location);
    unbind_textures();

    auto* f = device_->device->context()->extraFunctions();
    const QSize full(pool->width, pool->height);
    // The textures have the pool's size, not the frame's, and are kept while it stays the same. A
    // 1920x1080 frame from a 1920x1088 pool gets 1920x1088 textures, and the layout block carries
    // both the frame size and 1/1920, 1/1088.
    if (!nv12_luma_ || nv12_size_ != full) {
        const unsigned old[3] = {nv12_luma_, nv12_u_, nv12_v_};
        f->glDeleteTextures(3, old);
        nv12_luma_ = nv12_u_ = nv12_v_ = 0;
        // Cleared before the new textures are made, so that the size matches again only after all
        // three planes exist.
        nv12_size_ = QSize();
        auto make = [&](unsigned* texture, GLenum internal, GLenum format, QSize size) {
            f->glGenTextures(1, texture);
            f->glBindTexture(GL_TEXTURE_2D, *texture);
            f->glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), size.width(), size.height(), 0, format,
                            GL_UNSIGNED_BYTE, nullptr);
            // A new texture's default filter expects mipmaps. Limiting it to level 0 makes the
            // single level complete, which glCopyImageSubData requires.
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            return gl_result();
        };
        if (!check_hresult(run_step("Create shader NV12 texture", [&] { return make(&nv12_luma_, GL_R8, GL_RED, full); }),
                           "Create shader NV12 texture"))
            return false;
        // In GL the planes are textures of their own: the luma texture is its view.
        if (!check_hresult(run_step("Create NV12 Y view", [] { return sys::kHrOk; }), "Create NV12 Y view"))
            return false;
        // NV12 stores one chroma sample for each 2x2 block of pixels, so a 1920x1088 luma plane
        // goes with 960x544 planes for U and V.
        const QSize half(full.width() / 2, full.height() / 2);
        if (!check_hresult(run_step("Create NV12 UV view",
                                    [&] {
                                        const HResult u = make(&nv12_u_, GL_R8, GL_RED, half);
                                        return u ? u : make(&nv12_v_, GL_R8, GL_RED, half);
                                    }),
                           "Create NV12 UV view"))
            return false;
        nv12_size_ = full;
        ++counters_.nv12_creations;
    }
    // A copy of the frame's own slice: the shader never samples the decoder's surface.
    // The slice is copied only once its upload has completed in GL.
    sys::GlVideoDevice::wait_for_slice(*pool, int(slice));
    f->glCopyImageSubData(pool->luma, GL_TEXTURE_2D_ARRAY, 0, 0, 0, GLint(slice), nv12_luma_, GL_TEXTURE_2D, 0, 0, 0, 0,
                          full.width(), full.height(), 1);
    for (auto [from, to] : {std::pair{pool->u, nv12_u_}, std::pair{pool->v, nv12_v_}})
        f->glCopyImageSubData(from, GL_TEXTURE_2D_ARRAY, 0, 0, 0, GLint(slice), to, GL_TEXTURE_2D, 0, 0, 0, 0,
                              full.width() / 2, full.height() / 2, 1);
    return true;
}

// Brings one mask or image texture up to date. The image's cacheKey tells whether its pixels
// changed, so an unchanged layer costs nothing; a null image is recorded as key -1.
bool Renderer::upload_layer(int index, const QImage& source, bool opaque_when_null)
{
    Layer& layer = layers_[size_t(index)];
    if (!source.isNull() && source.cacheKey() == layer.key)
        return true;
    if (source.isNull() && layer.key == -1)
        return true;
    QImage image = source;
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        // An absent image becomes a single pixel, so the shader has something to sample: opaque
        // white for coverage, which keeps the whole view, and transparent for the others.
        image.fill(opaque_when_null ? 0xFFFFFFFFu : 0u);
    } else if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    auto* f = device_->device->context()->extraFunctions();
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts this in pixels, hence the division by 4. It covers images whose rows are longer
    // than their width, and it is set back to 0 on both paths below so that later uploads are not
    // skewed.
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, image.bytesPerLine() / 4);
    ++counters_.layer_uploads;
    // Same size: the pixels are replaced in place. A texture is created anew only when there is
    // none or the size changed.
    if (layer.texture && layer.size == image.size()) {
        f->glBindTexture(GL_TEXTURE_2D, layer.texture);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                           image.constBits());
        f->glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (layer.texture)
            f->glDeleteTextures(1, &layer.texture);
        layer.texture = 0;
        const HResult hr = run_step("Create UI texture", [&] {
            f->glGenTextures(1, &layer.texture);
            f->glBindTexture(GL_TEXTURE_2D, layer.texture);
            // BGRA bytes into an RGBA8 texture.
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                            image.constBits());
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            return gl_result();
        });
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (!check_hresult(hr, "Create UI texture"))
            return false;
        if (!check_hresult(run_step("Create UI texture view", [] { return sys::kHrOk; }), "Create UI texture view"))
            return false;
        ++counters_.layer_creations;
    }
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Size and key are recorded last, so a failed creation is not taken for an uploaded image.
    layer.size = image.size();
    layer.key = source.isNull() ? -1 : source.cacheKey();
    // Only the glass layer needs its bounds: draw limits the blur pass to them. Scanning here
    // means the mask is read when it changes, not at each draw.
    if (index == 4)
        layer.alpha_bounds = source.isNull() ? QRect() : alpha_bounds(image);
    return true;
}

bool Renderer::draw(const PresentLayout& layout)
{
    const QImage* sources[5] = {&layout.image, &layout.coverage, &layout.edge, &layout.overlay, &layout.glass};
    // Uploads come first because they bind and release textures on the active unit, which would
    // disturb the bindings made below. Index 1 is coverage, the layer that is opaque when missing.
    for (int i = 0; i < 5; ++i)
        if (!upload_layer(i, *sources[i], i == 1))
            return false;
    const bool hardware = layout.has_frame();
    const LayoutBlock block = make_layout_block(layout, nv12_size_, chroma_offset_);
    auto* f = device_->device->context()->extraFunctions();
    f->glBindBuffer(GL_UNIFORM_BUFFER, layout_buffer_);
    f->glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(block), &block);
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);

    f->glViewport(0, 0, layout.size.width(), layout.size.height());
    f->glDisable(GL_CULL_FACE);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_BLEND);
    // Without edge, overlay and coverage the cheaper bare program gives the base picture. The
    // glass image does not count here, as it has a pass of its own.
    const bool layers = !layout.edge.isNull() || !layout.overlay.isNull() || !layout.coverage.isNull();
    f->glUseProgram(shaders_->program(hardware, layers ? SharedShaders::plain : SharedShaders::bare));
    // A core profile does not draw without a vertex array, even though no vertex attributes are
    // set up here.
    f->glBindVertexArray(vertex_array_);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 0, layout_buffer_);
    // The index is the texture unit, in the order build_shaders gave the sampler names. Unit 0
    // carries either the luma plane or the plain image, and units 5 and 6 are empty without a
    // hardware frame.
    const unsigned textures[kTextureUnits] = {hardware ? nv12_luma_ : layers_[0].texture,
                                              layers_[1].texture,
                                              layers_[2].texture,
                                              layers_[3].texture,
                                              layers_[4].texture,
                                              hardware ? nv12_u_ : 0u,
                                              hardware ? nv12_v_ : 0u};
    for (int unit = 0; unit < kTextureUnits; ++unit) {
        f->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        f->glBindTexture(GL_TEXTURE_2D, textures[unit]);
        // The picture planes are scaled smoothly, while the masks on units 1 to 4 take the nearest
        // texel. target_rect_of relies on that for the glass mask.
        f->glBindSampler(GLuint(unit), unit == 0 || unit >= 5 ? linear_sampler_ : nearest_sampler_);
    }
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    // The blur changes glass pixels only, and costs 25 picture samples a
    // pixel wherever it runs: it runs again over the glass alone.
    const Layer& glass_layer = layers_[4];
    const QRect glass = layout.glass.isNull() ? QRect()
                                              : target_rect_of(glass_layer.alpha_bounds, glass_layer.size, layout.size);
    if (!glass.isEmpty()) {
        // Blending is off, so this pass overwrites the base picture inside the rectangle. The
        // scissor is switched off again at once, since it would also limit the next render's
        // clear.
        f->glEnable(GL_SCISSOR_TEST);
        f->glScissor(glass.x(), glass.y(), glass.width(), glass.height());
        f->glUseProgram(shaders_->program(hardware, SharedShaders::glass));
        f->glDrawArrays(GL_TRIANGLES, 0, 3);
        f->glDisable(GL_SCISSOR_TEST);
    }
    return true;
}

// A view that has not been visible yet creates nothing. The visual serves as the sign that the
// resources exist.
bool Renderer::ensure_view_resources(const PresentLayout& layout)
{
    if (!layout.visible || layout.size.isEmpty())
        return true;
    if (!video_visual_)
        return create_device_resources(layout);
    return true;
}

// Gives the swap chain the view's size, creating it on first use. The size is recorded only at the
// end, after all steps have passed.
bool Renderer::resize_atlas(QSize size)
{
    atlas_.target_view = false;
    HResult hr = sys::kHrOk;
    // Resizing keeps the same swap chain object, so the visual's content need not be set again;
    // render only forces a commit afterwards.
    if (atlas_.swap_chain) {
        hr = run_step("ResizeBuffers", [&] { return atlas_.swap_chain->ResizeBuffers(2, size.width(), size.height()); });
        if (!check_hresult(hr, "ResizeBuffers"))
            return false;
    } else {
        for (const char* step : {"Query swapchain device", "GetAdapter", "Query IDXGIFactory2"})
            if (!check_hresult(run_step(step, [] { return sys::kHrOk; }), step))
                return false;
        hr = run_step("CreateSwapChainForComposition", [&] {
            return sys::SwapChain::CreateSwapChainForComposition(device_->device.get(), size.width(), size.height(), 2,
                                                                 atlas_.swap_chain.put());
        });
        if (!check_hresult(hr, "CreateSwapChainForComposition"))
            return false;
    }
    for (const char* step : {"Get swapchain buffer", "CreateRenderTargetView"})
        if (!check_hresult(run_step(step, [] { return sys::kHrOk; }), step))
            return false;
    atlas_.target_view = true;
    atlas_.size = size;
    ++counters_.resizes;
    return true;
}

// One complete pass for one layout. Any failed step has already been reported when this returns
// early, and since a failure is not cleared, all later calls return at the first check.
void Renderer::render(const PresentLayout& layout)
{
    if (failed_)
        return;
    sys::StageCpuScope cpu(sys::CpuStage::Present);
    // The mutex is recursive, so code reached from here may lock the device again on this thread.
    std::lock_guard<std::recursive_mutex> lock(device_->mutex);
    if (!device_->device->make_current()) {
        check_hresult(sys::kHrDeviceRemoved, "Present composition swapchain");
        return;
    }
    if (!ensure_view_resources(layout))
        return;
    // Checked after the resources so that a hidden view with a visual takes its picture down,
    // while one that was never shown has nothing to withdraw.
    if (!layout.visible || layout.size.isEmpty()) {
        withdraw_video_visual();
        return;
    }
    bool resized = false;
    if (layout.size != atlas_.size) {
        if (!resize_atlas(layout.size))
            return;
        resized = true;
    }
    auto* f = device_->device->context()->extraFunctions();
    // Drawing waits until no window still samples this buffer.
    if (!check_hresult(atlas_.swap_chain->bind_back_buffer(), "Present composition swapchain"))
        return;
    // Starts from fully transparent pixels, so nothing from the buffer's earlier use remains.
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // Has to precede draw, which reads the textures, size and chroma offset set here.
    if (layout.has_frame() && !import_nv12(layout.frame))
        return;
    if (!draw(layout))
        return;
    // Leaves the shared context without this view's textures, program, vertex array or target
    // bound before the buffer is presented.
    unbind_textures();
    f->glUseProgram(0);
    f->glBindVertexArray(0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, device_->device->context()->defaultFramebufferObject());
    // The stamp is put on the back buffer, so it has to be set before Present hands that buffer
    // on.
    atlas_.swap_chain->set_back_stamp(layout.frame.sent_ns);
    const HResult hr = run_step("Present composition swapchain", [&] { return atlas_.swap_chain->Present(0, 0); });
    if (!check_hresult(hr, "Present composition swapchain"))
        return;
    ++counters_.presents;
    // A layout without a send time, such as one showing a still image, has no delay to report.
    if (layout.frame.sent_ns)
        sys::report_frame_stage(sys::FrameStage::Presented, layout.frame.sent_ns, sys::monotonic_ns());
    // Placed after Present, so that a visual shown for the first time already has a finished
    // picture behind it.
    place_video_visual(layout, resized);
}

// A hidden view's visual would go on showing its last picture where the view
// was, over whatever view takes that place (a card the search moved there):
// it shows nothing until the view is placed again.
bool Renderer::withdraw_video_visual()
{
    // Nothing to do if the visual is not currently shown, so repeated renders of a hidden view do
    // not commit again.
    if (!placed_ || !video_visual_ || !composition_target_)
        return true;
    CompositionLocker composition(composition_target_->composition_lock);
    sys::DCompVisual* visual = video_visual_.get();
    if (!check_hresult(run_step("Hide video visual", [&] { return visual->SetContent(nullptr); }), "Hide video visual"))
        return false;
    // Makes the next placement count as changed, so it sets the content again even at the same
    // position and clip.
    placed_ = false;
    const HResult hr = run_step("Commit video composition", [&] { return composition_target_->composition_device->Commit(); });
    if (!check_hresult(hr, "Commit video composition"))
        return false;
    ++counters_.commits;
    return true;
}

// Applies position, clip, stacking and content when one of the placement values differs from the
// last, and commits. With force, used after a resize, it commits even if nothing moved. An unmoved
// view therefore presents new frames without touching the window's tree.
bool Renderer::place_video_visual(const PresentLayout& layout, bool force)
{
    if (!layout.visible || layout.size.isEmpty())
        return true;
    // A corner radius above 0 is what marks the view as being dragged.
    const bool dragged = layout.corner_radius > 0;
    const bool changed = !placed_ || layout.position != placed_position_ || layout.clip != placed_clip_ ||
                         dragged != placed_dragged_;
    if (!changed && !force)
        return true;
    CompositionLocker composition(composition_target_->composition_lock);
    sys::DCompVisual* root = composition_target_->video_root.get();
    sys::DCompVisual* visual = video_visual_.get();
    if (changed) {
        // The order among siblings is fixed when a visual is added, so changing it takes a removal
        // and a new insertion. With no reference visual, true means behind the siblings, as for a
        // new visual, and false means in front.
        if (dragged != placed_dragged_) {
            // A dragged view goes in front of its siblings, and back behind them after.
            if (!check_hresult(run_step("Detach dragged video", [&] { return root->RemoveVisual(visual); }),
                               "Detach dragged video"))
                return false;
            if (!check_hresult(run_step("Restack dragged video", [&] { return root->AddVisual(visual, !dragged, nullptr); }),
                               "Restack dragged video"))
                return false;
            placed_dragged_ = dragged;
        }
        const QRect clip = layout.clip;
        if (!check_hresult(run_step("Set video x", [&] { return visual->SetOffsetX(float(layout.position.x())); }),
                           "Set video x") ||
            !check_hresult(run_step("Set video y", [&] { return visual->SetOffsetY(float(layout.position.y())); }),
                           "Set video y") ||
            !check_hresult(run_step("Set video clip",
                                    [&] {
                                        // The rectangle takes right and bottom edges, whereas
                                        // QRect::right is the last pixel inside. For left 10 and
                                        // width 100, right() is 109 but the edge is 110, hence
                                        // left plus width.
                                        return visual->SetClip(sys::RectF{float(clip.left()), float(clip.top()),
                                                                          float(clip.left() + clip.width()),
                                                                          float(clip.top() + clip.height())});
                                    }),
                           "Set video clip") ||
            !check_hresult(run_step("Show video visual", [&] { return visual->SetContent(atlas_.swap_chain.get()); }),
                           "Show video visual"))
            return false;
        placed_position_ = layout.position;
        placed_clip_ = layout.clip;
        placed_ = true;
    }
    // The changes above become visible together at this Commit, so the window does not show a new
    // position with the old clip.
    const HResult hr = run_step("Commit video composition", [&] { return composition_target_->composition_device->Commit(); });
    if (!check_hresult(hr, "Commit video composition"))
        return false;
    ++counters_.commits;
    // The exchange lets this run once per renderer, after the first successful commit. Clearing
    // the view earlier would expose an area with no picture under it.
    if (!composition_ready_.exchange(true)) {
        // From now on the view clears its area so the visual shows.
        QPointer<QWidget> view = view_;
        QMetaObject::invokeMethod(qApp, [view] {
            if (view)
                view->update();
        }, Qt::QueuedConnection);
    }
    return true;
}

}  // namespace orvane::ui::d3d_video
