/*
 * Copies decoded pictures, given as Y, U and V planes, into layers of GL array textures that
 * sharing contexts can sample. With the device's context current, a caller gets a pool from
 * pool_for() and a layer from take_slice(), then fills it with upload_slice(); readers call
 * wait_for_slice() before sampling. An upload normally leaves a fence in the pool. Inside a
 * DeferredUploads scope the copy may wait in a per-thread queue, and the pool's uploading flags
 * and upload_done tell other threads when it has been issued. GlGarbage collects texture and
 * framebuffer names for deletion when the context is next made current.
 */
#include "sys/gl_video_device.h"

#include "sys/gl_faults.h"
#include "sys/stage_cpu.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <emmintrin.h>

namespace orvane::sys {

namespace {

constexpr unsigned kGlTexture2dArray = 0x8C1A;
constexpr unsigned kGlR8 = 0x8229;
constexpr unsigned kGlRg8 = 0x822B;
constexpr unsigned kGlRed = 0x1903;
constexpr unsigned kGlMaxArrayTextureLayers = 0x88FF;
constexpr unsigned kGlFilter = 0x82A4;
constexpr unsigned kGlFullSupport = 0x82B7;
constexpr unsigned kGlFramebuffer = 0x8D40;
constexpr unsigned kGlColorAttachment0 = 0x8CE0;
constexpr unsigned kGlFramebufferComplete = 0x8CD5;
constexpr unsigned kGlNoError = 0;
constexpr int kGlxRendererVendorIdMesa = 0x8183;
constexpr int kGlxRendererDeviceIdMesa = 0x8184;

using GetInternalformativ = void (*)(unsigned, unsigned, unsigned, int, int*);
using QueryRendererInteger = int (*)(int, unsigned int*);

// A feature-level number in the shape callers compare (0xb100 is the
// highest), derived from the GL version.
int feature_level_of(int major, int minor)
{
    // 4.6 gives 46 and so 0xb100, 4.1 gives 41 and 0xb000, 3.3 gives 33 and 0xa100; anything lower
    // ends at 0xa000.
    const int v = major * 10 + minor;
    if (v >= 43)
        return 0xb100;
    if (v >= 40)
        return 0xb000;
    if (v >= 33)
        return 0xa100;
    return 0xa000;
}

bool format_filterable(QOpenGLContext* context, unsigned format)
{
    auto query = reinterpret_cast<GetInternalformativ>(context->getProcAddress("glGetInternalformativ"));
    const auto fmt = context->format();
    // The filter query belongs to GL 4.3, so below that the answer comes from the major version
    // alone, even if the function could be found.
    if (!query || fmt.majorVersion() * 10 + fmt.minorVersion() < 43)
        return fmt.majorVersion() >= 3;  // R8 and RG8 are filterable in every GL 3 core context
    int value = 0;
    query(0x0DE1 /* GL_TEXTURE_2D */, format, kGlFilter, 1, &value);
    return value == static_cast<int>(kGlFullSupport);
}

// Interleaves one row of U and V samples into UV pairs.
void interleave_chroma_row(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int count)
{
    int i = 0;
    // Each round turns 16 samples of both planes into 32 bytes: the low unpack pairs samples 0 to
    // 7, the high one 8 to 15. With a count of 20, one round runs and the loop below does the last
    // four.
    for (; i + 16 <= count; i += 16) {
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(us, vs));
    }
    for (; i < count; ++i) {
        out[2 * i] = u[i];
        out[2 * i + 1] = v[i];
    }
}

enum class UploadPath { fence, finish };

// Says once per process which upload path runs.
void log_upload_path(UploadPath path)
{
    static std::atomic<bool> logged[2] = {false, false};
    // The exchange lets one thread through per path, even when several arrive together.
    if (logged[int(path)].exchange(true))
        return;
    switch (path) {
    case UploadPath::fence:
        qInfo().noquote() << "[video] slice upload path= fence sync";
        break;
    case UploadPath::finish:
        qInfo().noquote() << "[video] slice upload path= glFinish (no fence sync)";
        break;
    }
}

// Whether the fence has signalled, without waiting.
bool fence_signalled(QOpenGLExtraFunctions* f, void* fence)
{
    // A zero timeout makes this a mere question. It carries no flush flag, so it relies on
    // write_slice() having flushed after making the fence; an error counts as not signalled.
    const GLenum state = f->glClientWaitSync(static_cast<GLsync>(fence), 0, 0);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

// Takes the slot by reference and empties it, so that a second call on the same slot deletes
// nothing.
void delete_fence(QOpenGLExtraFunctions* f, void*& fence)
{
    if (fence)
        f->glDeleteSync(static_cast<GLsync>(fence));
    fence = nullptr;
}

// Copies the three planes into the slice's layers straight from the
// caller's memory, which GL has finished reading when this returns.
void copy_planes(QOpenGLExtraFunctions* f, const Nv12Pool& pool, int slice, const PicturePlanes& planes)
{
    // U and V have half the size in both directions: a pool of 1920x1080 takes 960x540 samples of
    // each.
    const struct {
        unsigned texture;
        const std::uint8_t* data;
        int stride, width, height;
    } layers[3] = {{pool.luma, planes.y, planes.y_stride, pool.width, pool.height},
                   {pool.u, planes.u, planes.u_stride, pool.width / 2, pool.height / 2},
                   {pool.v, planes.v, planes.v_stride, pool.width / 2, pool.height / 2}};
    // With an unpack buffer bound, GL would read the data pointers as offsets into that buffer.
    f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const auto& layer : layers) {
        // Lets rows with padding be read in place: a stride of 1984 for a width of 1920 skips 64
        // bytes after each row. GL counts this in pixels, which equal bytes here because a pixel
        // is a single 8-bit red value.
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, layer.stride);
        f->glBindTexture(GL_TEXTURE_2D_ARRAY, layer.texture);
        f->glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, slice, layer.width, layer.height, 1, GL_RED,
                           GL_UNSIGNED_BYTE, layer.data);
    }
    // Back to GL's defaults, so that later uploads in this context are not read with this
    // picture's stride.
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

// Copies the picture into the slice and fences the copy. The fence, or null
// on failure.
GLsync write_slice(QOpenGLExtraFunctions* f, Nv12Pool& pool, int slice, const PicturePlanes& planes)
{
    StageCpuScope cpu(CpuStage::Upload);
    // Older errors are cleared first, or the check after the copy would blame them on this upload.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    copy_planes(f, pool, slice, planes);
    GLsync fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Waits in other contexts only end once the fence has reached GL.
    f->glFlush();
    // A fence behind a failed copy is dropped as well, because null is how the callers learn of
    // the failure.
    if (!fence || f->glGetError() != GL_NO_ERROR) {
        if (fence)
            f->glDeleteSync(fence);
        return nullptr;
    }
    return fence;
}

// Hands the outcome of a slice's upload to whoever waits for it.
void finish_upload(QOpenGLExtraFunctions* f, Nv12Pool& pool, int slice, GLsync fence)
{
    {
        std::lock_guard<std::mutex> lock(pool.upload_mutex);
        // The slot owns the fence of the slice's previous upload. It is swapped under the mutex
        // because take_slice() and wait_for_slice() use the fence under the same one.
        void*& old = pool.fences[size_t(slice)];
        if (old && f)
            f->glDeleteSync(static_cast<GLsync>(old));
        old = fence;
        // Cleared after a failed copy too; otherwise a thread in wait_for_slice() would sleep for
        // good.
        pool.uploading[size_t(slice)] = false;
    }
    pool.upload_done.notify_all();
}

// The uploads a DeferredUploads scope of the calling thread has recorded.
struct DeferredQueue {
    struct Upload {
        // A counted pointer, so that release_unused_pools() sees the pool in use and keeps its
        // textures until the copy has been made.
        std::shared_ptr<Nv12Pool> pool;
        int slice = -1;
        PicturePlanes planes;
    };
    GlVideoDevice* device = nullptr;  // null: no scope open
    std::vector<Upload> uploads;
};

DeferredQueue& deferred_queue()
{
    // One queue per thread, so it needs no lock; other threads notice a recorded upload only
    // through the pool's uploading flag.
    thread_local DeferredQueue queue;
    return queue;
}

// Copies what the calling thread's scope recorded for `device`; the device's
// context is made current for it and the context current before is current
// again afterwards. Failed copies leave their slice without a fence.
bool run_deferred(GlVideoDevice* device)
{
    DeferredQueue& queue = deferred_queue();
    if (queue.device != device || queue.uploads.empty())
        return true;
    // Taken out of the queue as a whole; the scope stays open and can record further uploads
    // afterwards.
    std::vector<DeferredQueue::Upload> uploads = std::move(queue.uploads);
    queue.uploads.clear();
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previous_surface = previous ? previous->surface() : nullptr;
    const bool current = device->make_current();
    QOpenGLExtraFunctions* f = current ? device->context()->extraFunctions() : nullptr;
    bool ok = true;
    // Every entry reaches finish_upload(), even when the context could not be made current: its
    // uploading flag was set when it was recorded, and waiters depend on it being cleared.
    for (DeferredQueue::Upload& upload : uploads) {
        GLsync fence = f ? write_slice(f, *upload.pool, upload.slice, upload.planes) : nullptr;
        if (!fence) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                qWarning().noquote() << "[video] slice upload failed slice=" << upload.slice;
            ok = false;
        }
        upload.planes = PicturePlanes();  // the decoded picture goes back now
        finish_upload(f, *upload.pool, upload.slice, fence);
    }
    if (previous && previous != QOpenGLContext::currentContext())
        previous->makeCurrent(previous_surface);
    return ok;
}

// Runs the calling thread's deferred uploads when one of them is this slice,
// so that a wait for it on this thread cannot wait for itself.
void run_deferred_for(const Nv12Pool& pool, int slice)
{
    DeferredQueue& queue = deferred_queue();
    if (queue.device != pool.owner)
        return;
    for (const DeferredQueue::Upload& upload : queue.uploads)
        if (upload.pool.get() == &pool && upload.slice == slice) {
            // Runs the whole queue, not just this slice. That empties the list being walked, so
            // the loop has to be left right after it.
            run_deferred(pool.owner);
            return;
        }
}

}  // namespace

// Only touches the lists and makes no GL call, so it needs no current context. False means that
// the names were not taken.
bool GlGarbage::discard(std::vector<unsigned> textures, std::vector<unsigned> framebuffers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return false;
    textures_.insert(textures_.end(), textures.begin(), textures.end());
    framebuffers_.insert(framebuffers_.end(), framebuffers.begin(), framebuffers.end());
    return true;
}

void GlGarbage::drain(QOpenGLContext* context)
{
    std::vector<unsigned> textures;
    std::vector<unsigned> framebuffers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock and deleted outside it, so that a discard() on another thread
        // does not wait for GL. The given context must be current.
        textures.swap(textures_);
        framebuffers.swap(framebuffers_);
    }
    auto* f = context->extraFunctions();
    if (!framebuffers.empty())
        f->glDeleteFramebuffers(int(framebuffers.size()), framebuffers.data());
    if (!textures.empty())
        f->glDeleteTextures(int(textures.size()), textures.data());
}

void GlGarbage::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set together with the clearing under one lock, so a discard() either lands before it or is
    // refused.
    closed_ = true;
    textures_.clear();
    framebuffers_.clear();
}

std::unique_ptr<GlVideoDevice> GlVideoDevice::create(HResult* code, QString* text)
{
    auto fail = [&](HResult hr, const QString& why) {
        if (code)
            *code = hr;
        if (text)
            *text = why;
        return std::unique_ptr<GlVideoDevice>();
    };
    if (HResult hr = gl_fault("create_device"))
        return fail(hr, QStringLiteral("injected"));
    // Qt wants an offscreen surface created on the application's GUI thread, since some platforms
    // back it with a window. move_to_thread() can hand the context on afterwards.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return fail(kHrFail, QStringLiteral("video devices are made on the application thread"));

    // From here on a failed return also runs the device's destructor, which releases the surface
    // and context made so far.
    std::unique_ptr<GlVideoDevice> device(new GlVideoDevice);
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRenderableType(QSurfaceFormat::OpenGL);
    device->surface_ = new QOffscreenSurface;
    device->surface_->setFormat(format);
    device->surface_->create();
    device->context_ = new QOpenGLContext;
    device->context_->setFormat(format);
    device->context_->setShareContext(QOpenGLContext::globalShareContext());
    if (!device->surface_->isValid() || !device->context_->create() || device->context_->isOpenGLES())
        return fail(kHrUnsupported, QStringLiteral("no OpenGL context"));
    const auto got = device->context_->format();
    if (got.majorVersion() * 10 + got.minorVersion() < 33)
        return fail(kHrUnsupported, QStringLiteral("OpenGL 3.3 is not available"));
    // Qt may still create a context when sharing fails and then reports no share context; textures
    // made in it would be invisible to the application. Without a global share context there is
    // nothing to check.
    if (QOpenGLContext::globalShareContext() && !device->context_->shareContext())
        return fail(kHrUnsupported, QStringLiteral("the context does not share with the application"));
    if (!device->context_->makeCurrent(device->surface_))
        return fail(kHrUnsupported, QStringLiteral("the context cannot be made current"));

    auto* f = device->context_->extraFunctions();
    Info& info = device->info_;
    info.renderer = QString::fromUtf8(reinterpret_cast<const char*>(f->glGetString(0x1F01 /* GL_RENDERER */)));
    info.vendor = QString::fromUtf8(reinterpret_cast<const char*>(f->glGetString(0x1F00 /* GL_VENDOR */)));
    info.version = QString::fromUtf8(reinterpret_cast<const char*>(f->glGetString(0x1F02 /* GL_VERSION */)));
    info.major = got.majorVersion();
    info.minor = got.minorVersion();
    info.feature_level = feature_level_of(info.major, info.minor);
    f->glGetIntegerv(0x0D33 /* GL_MAX_TEXTURE_SIZE */, &info.max_texture_size);
    f->glGetIntegerv(kGlMaxArrayTextureLayers, &info.max_array_layers);
    // The zero character keeps the two names apart: "ab" with "c" and "a" with "bc" hash
    // differently. The first eight bytes of the digest then fill the two identity fields, four
    // each, so equal strings give equal identities.
    const QByteArray digest = QCryptographicHash::hash((info.vendor + QChar(0) + info.renderer).toUtf8(),
                                                       QCryptographicHash::Sha256);
    std::memcpy(&info.identity_low, digest.constData(), 4);
    std::memcpy(&info.identity_high, digest.constData() + 4, 4);
    info.array_textures = info.max_array_layers >= kSliceCount;
    info.framebuffers = true;  // core in every GL 3 context
    info.image_copies = info.major * 10 + info.minor >= 43 || device->context_->hasExtension("GL_ARB_copy_image");
    info.r8_sampleable = format_filterable(device->context_, kGlR8);
    info.rg8_sampleable = format_filterable(device->context_, kGlRg8);
    info.fence_sync = info.major * 10 + info.minor >= 32 || device->context_->hasExtension("GL_ARB_sync");
    // A Mesa extension that may be absent; without it, or when a query returns zero, the ids keep
    // their initial values.
    if (auto query = reinterpret_cast<QueryRendererInteger>(
            device->context_->getProcAddress("glXQueryCurrentRendererIntegerMESA"))) {
        unsigned int value = 0;
        if (query(kGlxRendererVendorIdMesa, &value))
            info.vendor_id = value;
        if (query(kGlxRendererDeviceIdMesa, &value))
            info.device_id = value;
    }
    const auto mesa = QRegularExpression(QStringLiteral("Mesa (\\d+(?:\\.\\d+)*)")).match(info.version);
    if (mesa.hasMatch())
        info.mesa_version = mesa.captured(1);
    // A context has to be current nowhere before it can move to another thread, so the new device
    // is handed over that way.
    device->context_->doneCurrent();
    if (code)
        *code = kHrOk;
    return device;
}

GlVideoDevice::~GlVideoDevice()
{
    // Closed first, so that a discard() coming after this gets false instead of filling lists that
    // nobody drains.
    garbage_->close();
    DeferredQueue& deferred = deferred_queue();
    // Just the queue of the thread running this destructor can be reached. Finishing its entries
    // without a fence clears their uploading flags and wakes threads waiting for them.
    if (deferred.device == this) {
        // A scope outlived by its device: its pictures are never copied.
        for (DeferredQueue::Upload& upload : deferred.uploads)
            finish_upload(nullptr, *upload.pool, upload.slice, nullptr);
        deferred.uploads.clear();
        // The scope may still be alive; with no device and an empty queue, its own destructor
        // finds nothing to run.
        deferred.device = nullptr;
    }
    if (!context_) {
        delete surface_;
        return;
    }
    std::vector<std::shared_ptr<Nv12Pool>> pools = pools_;
    QOpenGLContext* context = context_;
    QOffscreenSurface* surface = surface_;
    QThread* owner = context_->thread();
    // Three cases follow: on the context's own thread everything is released at once; if another
    // running thread owns it, the release is queued there; if that thread has stopped, the context
    // is deleted here without deleting textures one by one.
    const bool here = owner == QThread::currentThread();
    const bool stopped = !owner || !owner->isRunning();
    if (!here && stopped)
        pools.clear();  // no thread can make the context current any more
    // Captures copies of the pointers and pools instead of this, because the queued form runs
    // after the device is gone.
    auto release = [context, surface, pools]() mutable {
        if (!pools.empty() && context->isValid() && context->makeCurrent(surface)) {
            for (auto& pool : pools)
                destroy_pool_objects(context, *pool);
            context->doneCurrent();
        }
        delete context;
        // Goes through the event loop of the surface's own thread: move_to_thread() moves the
        // context but leaves the surface on the thread that made it.
        surface->deleteLater();
    };
    if (here || stopped) {
        release();
    } else {
        // The context is the receiver, so this runs on its thread and needs an event loop there.
        QMetaObject::invokeMethod(context_, release, Qt::QueuedConnection);
    }
}

bool GlVideoDevice::move_to_thread(QThread* thread)
{
    if (!thread || QOpenGLContext::currentContext() == context_)
        return false;
    if (context_->thread() == thread)
        return true;
    // A QObject can only be pushed away by the thread it lives on, never pulled over by another. A
    // device already on the target thread has counted as success above.
    if (context_->thread() != QThread::currentThread())
        return false;
    context_->moveToThread(thread);
    return true;
}

QThread* GlVideoDevice::thread() const
{
    return context_->thread();
}

bool GlVideoDevice::make_current()
{
    if (QOpenGLContext::currentContext() != context_ && !context_->makeCurrent(surface_))
        return false;
    // Done on each successful call, even when the context was current before, so collected names
    // do not wait for a real switch.
    garbage_->drain(context_);
    return true;
}

void GlVideoDevice::done_current()
{
    if (QOpenGLContext::currentContext() == context_)
        context_->doneCurrent();
}

bool GlVideoDevice::is_current() const
{
    return QOpenGLContext::currentContext() == context_;
}

HResult GlVideoDevice::removed_reason() const
{
    if (HResult hr = gl_fault("device_removed"))
        return hr;
    if (removed_ || !context_->isValid())
        return kHrDeviceRemoved;
    return kHrOk;
}

int GlVideoDevice::decoder_config_count(int width, int height, HResult* code) const
{
    if (HResult hr = gl_fault("decoder_config_count")) {
        *code = hr;
        return 0;
    }
    *code = kHrOk;
    // Unlike the fault above, this one leaves *code at kHrOk: the question was answered, and the
    // answer is that no configuration fits.
    if (gl_fault("decoder_size_limit"))
        return 0;
    // Odd sizes are refused because the chroma planes have exactly half the width and height.
    if (width < 1 || height < 1 || (width & 1) || (height & 1))
        return 0;
    if (width > info_.max_texture_size || height > info_.max_texture_size)
        return 0;
    return info_.max_array_layers >= kSliceCount ? 1 : 0;
}

void GlVideoDevice::destroy_pool_objects(QOpenGLContext* context, Nv12Pool& pool)
{
    auto* f = context->extraFunctions();
    // GL ignores the name 0, so a pool that was only partly made, or was destroyed before, may
    // pass through here again.
    unsigned ids[3] = {pool.luma, pool.u, pool.v};
    f->glDeleteTextures(3, ids);
    pool.luma = pool.u = pool.v = 0;
    for (void*& fence : pool.fences)
        delete_fence(f, fence);
}

void GlVideoDevice::release_unused_pools()
{
    for (auto it = pools_.begin(); it != pools_.end();) {
        // The last pool serves the current size and is kept even when idle. An older one goes once
        // only this list holds it and no slice is out.
        const bool retired = it + 1 != pools_.end();
        if (retired && it->use_count() == 1 && (*it)->used == 0) {
            destroy_pool_objects(context_, **it);
            it = pools_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<Nv12Pool> GlVideoDevice::pool_for(int width, int height)
{
    if (!is_current() || width < 2 || height < 2)
        return nullptr;
    release_unused_pools();
    if (!pools_.empty() && pools_.back()->width == width && pools_.back()->height == height)
        return pools_.back();
    // After a size change an idle old pool is freed before the new one is allocated, so both need
    // not fit in memory together. One that is still in use stays in the list and is retired by the
    // push_back below.
    if (!pools_.empty() && pools_.back()->used == 0 && pools_.back().use_count() == 1) {
        destroy_pool_objects(context_, *pools_.back());
        pools_.pop_back();
    }
    auto* f = context_->extraFunctions();
    while (f->glGetError() != kGlNoError) {
    }
    auto pool = std::make_shared<Nv12Pool>();
    pool->owner = this;
    pool->width = width;
    pool->height = height;
    pool->count = kSliceCount;
    pool->in_use.assign(kSliceCount, false);
    pool->taken_at.assign(kSliceCount, 0);
    pool->fences.assign(kSliceCount, nullptr);
    pool->uploading.assign(kSliceCount, false);
    unsigned ids[3] = {0, 0, 0};
    f->glGenTextures(3, ids);
    pool->luma = ids[0];
    pool->u = ids[1];
    pool->v = ids[2];
    const struct {
        unsigned id;
        int w, h;
    } planes[3] = {{ids[0], width, height}, {ids[1], width / 2, height / 2}, {ids[2], width / 2, height / 2}};
    // The three arrays have the same number of layers, so one slice number finds all planes of a
    // picture.
    for (const auto& p : planes) {
        f->glBindTexture(kGlTexture2dArray, p.id);
        f->glTexImage3D(kGlTexture2dArray, 0, int(kGlR8), p.w, p.h, kSliceCount, 0, kGlRed,
                        0x1401 /* GL_UNSIGNED_BYTE */, nullptr);
        f->glTexParameteri(kGlTexture2dArray, 0x2801 /* MIN_FILTER */, 0x2601 /* LINEAR */);
        f->glTexParameteri(kGlTexture2dArray, 0x2800 /* MAG_FILTER */, 0x2601);
        f->glTexParameteri(kGlTexture2dArray, 0x2802 /* WRAP_S */, 0x812F /* CLAMP_TO_EDGE */);
        f->glTexParameteri(kGlTexture2dArray, 0x2803 /* WRAP_T */, 0x812F);
    }
    f->glBindTexture(kGlTexture2dArray, 0);
    // A failed allocation shows up here as a GL error; the names are deleted and the pool never
    // enters the list.
    if (f->glGetError() != kGlNoError) {
        destroy_pool_objects(context_, *pool);
        return nullptr;
    }
    // Contexts sharing with ours sample these textures: they must exist in
    // GL before they do.
    f->glFinish();
    pools_.push_back(pool);
    return pool;
}

int GlVideoDevice::take_slice(Nv12Pool& pool)
{
    if (!is_current())
        return -1;
    auto* f = context_->extraFunctions();
    int i = -1;
    {
        std::unique_lock<std::mutex> lock(pool.upload_mutex);
        // The free slice taken last whose upload is complete: its memory was
        // written most recently, so writing it again is cheapest.
        for (int k = 0; k < pool.count; ++k) {
            const size_t at = size_t(k);
            // With free slices taken at 7, 8 and 9, of which only the last is still being copied,
            // the one taken at 8 wins.
            if (pool.in_use[at] || pool.uploading[at] || (i >= 0 && pool.taken_at[at] <= pool.taken_at[size_t(i)]))
                continue;
            // No fence means that nothing is pending: the slice was never written, or its last
            // upload left none.
            if (!pool.fences[at] || fence_signalled(f, pool.fences[at]))
                i = k;
        }
        if (i < 0) {
            // Every free slice is still being written: the one taken longest
            // ago, once its upload has been issued and its fence has
            // signalled. Uploads can lag behind the decoding by nearly the
            // whole pool before anything waits here.
            for (int k = 0; k < pool.count; ++k)
                if (!pool.in_use[size_t(k)] && (i < 0 || pool.taken_at[size_t(k)] < pool.taken_at[size_t(i)]))
                    i = k;
            // Not one slice is free, so waiting for uploads would not help; the caller has to
            // return a slice first.
            if (i < 0)
                return -1;
            if (pool.uploading[size_t(i)]) {
                // Released because the deferred copies end in finish_upload(), which locks this
                // same mutex.
                lock.unlock();
                run_deferred_for(pool, i);
                lock.lock();
            }
            // The fence is read only after this wait, since finish_upload() replaces it when the
            // copy is issued. The client wait then blocks this thread until GL has carried the
            // copy out.
            pool.upload_done.wait(lock, [&] { return !pool.uploading[size_t(i)]; });
            if (void* fence = pool.fences[size_t(i)])
                f->glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        }
    }
    pool.in_use[size_t(i)] = true;
    // A running number, not a time: the first slice taken from a pool gets the lowest, and a
    // higher one means taken later.
    pool.taken_at[size_t(i)] = ++pool.takes;
    ++pool.used;
    return i;
}

void GlVideoDevice::return_slice(Nv12Pool& pool, int slice)
{
    // A slice returned twice or out of range is ignored, which keeps used equal to the number of
    // slices marked in use. These fields change outside upload_mutex, so taking and returning must
    // not run at the same time. An upload may still be pending; take_slice() allows for that.
    if (slice >= 0 && slice < pool.count && pool.in_use[size_t(slice)]) {
        pool.in_use[size_t(slice)] = false;
        --pool.used;
    }
}

bool GlVideoDevice::upload_slice(Nv12Pool& pool, int slice, const std::uint8_t* y, int y_stride,
                                 const std::uint8_t* u, int u_stride, const std::uint8_t* v, int v_stride)
{
    // The null owner forces the copy to be made before this returns, as nothing would keep the
    // caller's memory alive for a deferred one.
    return upload_slice(pool, slice, PicturePlanes{y, y_stride, u, u_stride, v, v_stride, nullptr});
}

std::shared_ptr<Nv12Pool> GlVideoDevice::shared_pool(Nv12Pool& pool) const
{
    // Callers pass a plain reference, but the queue needs a counted pointer, so it is looked up
    // here. For a pool that is not in the list, the copy is made at once.
    for (const auto& p : pools_)
        if (p.get() == &pool)
            return p;
    return nullptr;
}

bool GlVideoDevice::upload_slice(Nv12Pool& pool, int slice, PicturePlanes planes)
{
    if (!is_current() || slice < 0 || slice >= pool.count || pool.owner != this || !planes.y || !planes.u ||
        !planes.v)
        return false;
    if (!info_.fence_sync || gl_fault("fence_sync")) {
        log_upload_path(UploadPath::finish);
        return upload_finished(pool, slice, planes);
    }
    log_upload_path(UploadPath::fence);
    {
        std::lock_guard<std::mutex> lock(pool.upload_mutex);
        // Set before the picture is queued or copied, so that a reader on another thread waits for
        // this upload instead of using the previous fence.
        pool.uploading[size_t(slice)] = true;
    }
    DeferredQueue& deferred = deferred_queue();
    if (deferred.device == this && planes.owner) {
        if (std::shared_ptr<Nv12Pool> shared = shared_pool(pool)) {
            deferred.uploads.push_back({std::move(shared), slice, std::move(planes)});
            // True here only means recorded; whether the copy worked is known when the queue runs.
            return true;
        }
    }
    auto* f = context_->extraFunctions();
    GLsync fence = write_slice(f, pool, slice, planes);
    finish_upload(f, pool, slice, fence);
    return fence != nullptr;
}

// Without fence sync: copy and finish before returning.
bool GlVideoDevice::upload_finished(Nv12Pool& pool, int slice, const PicturePlanes& planes)
{
    StageCpuScope cpu(CpuStage::Upload);
    auto* f = context_->extraFunctions();
    while (f->glGetError() != kGlNoError) {
    }
    copy_planes(f, pool, slice, planes);
    // GL has completed the copy when this returns, so this path stores no fence and never sets the
    // uploading flag.
    f->glFinish();
    return f->glGetError() == kGlNoError;
}

bool GlVideoDevice::wait_for_slice(const Nv12Pool& pool, int slice)
{
    // Any current context that shares with the device will do, since readers call this from their
    // own.
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return false;
    if (slice < 0 || slice >= pool.count || size_t(slice) >= pool.fences.size())
        return true;
    // Must come before the lock and the wait: if this thread itself holds the upload in its queue,
    // nobody else would ever issue it.
    run_deferred_for(pool, slice);
    std::unique_lock<std::mutex> lock(pool.upload_mutex);
    pool.upload_done.wait(lock, [&] { return !pool.uploading[size_t(slice)]; });
    // Makes the GL server wait before later commands of this context, not the calling thread. The
    // mutex is still held, so finish_upload() cannot delete the fence meanwhile. After a failed
    // upload there is none, and the result is still true.
    if (void* fence = pool.fences[size_t(slice)])
        current->extraFunctions()->glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    return true;
}

bool GlVideoDevice::read_slice(const Nv12Pool& pool, int slice, std::vector<std::uint8_t>* luma,
                               std::vector<std::uint8_t>* chroma)
{
    if (!is_current() || slice < 0 || slice >= pool.count)
        return false;
    if (gl_fault("read_slice"))
        return false;
    auto* f = context_->extraFunctions();
    while (f->glGetError() != kGlNoError) {
    }
    wait_for_slice(pool, slice);
    unsigned fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(kGlFramebuffer, fbo);
    // Rows must come back without padding: a pool of width 6 has chroma rows of 3 bytes, which the
    // default alignment of 4 would spread to 4 and so write past the vector.
    f->glPixelStorei(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
    const int cw = pool.width / 2;
    const int ch = pool.height / 2;
    std::vector<std::uint8_t> u, v;
    bool ok = true;
    const struct {
        unsigned id;
        int w, h;
        std::vector<std::uint8_t>* out;
    } planes[3] = {{pool.luma, pool.width, pool.height, luma}, {pool.u, cw, ch, &u}, {pool.v, cw, ch, &v}};
    for (const auto& p : planes) {
        // glReadPixels reads from framebuffers, so each plane's layer is attached in turn to a
        // temporary one.
        f->glFramebufferTextureLayer(kGlFramebuffer, kGlColorAttachment0, p.id, 0, slice);
        if (f->glCheckFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) {
            ok = false;
            break;
        }
        p.out->assign(size_t(p.w) * size_t(p.h), 0);
        f->glReadPixels(0, 0, p.w, p.h, kGlRed, 0x1401, p.out->data());
    }
    f->glPixelStorei(0x0D05, 4);
    f->glBindFramebuffer(kGlFramebuffer, context_->defaultFramebufferObject());
    f->glDeleteFramebuffers(1, &fbo);
    // On this return luma may already hold data, while chroma is still untouched; callers should
    // use neither.
    if (!ok || f->glGetError() != kGlNoError)
        return false;
    chroma->assign(size_t(cw) * size_t(ch) * 2, 0);
    // Joins the separate planes into the NV12 layout: a chroma row of two samples becomes u0 v0 u1
    // v1, twice as many bytes as one plane's row.
    for (int row = 0; row < ch; ++row)
        interleave_chroma_row(u.data() + size_t(row) * size_t(cw), v.data() + size_t(row) * size_t(cw),
                              chroma->data() + size_t(row) * size_t(cw) * 2, cw);
    return true;
}

// ---- deferred uploads ---------------------------------------------------------

DeferredUploads::DeferredUploads(GlVideoDevice* device)
{
    DeferredQueue& queue = deferred_queue();
    // Only the outermost scope of a thread becomes active. An inner one does nothing, and the
    // uploads recorded during it wait for the outer scope.
    if (device && !queue.device) {
        queue.device = device;
        active_ = true;
    }
}

DeferredUploads::~DeferredUploads()
{
    // Must come before the device is cleared, because run_deferred() works only for the device
    // that the queue belongs to.
    run();
    if (active_)
        deferred_queue().device = nullptr;
}

bool DeferredUploads::run()
{
    // An inactive scope reports success without running anything, even if an outer scope has
    // uploads waiting.
    return active_ ? run_deferred(deferred_queue().device) : true;
}

}  // namespace orvane::sys
