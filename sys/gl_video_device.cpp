#include "sys/gl_video_device.h"

#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace orvane::sys {

namespace {

constexpr unsigned kGlTexture2dArray = 0x8C1A;
constexpr unsigned kGlR8 = 0x8229;
constexpr unsigned kGlRg8 = 0x822B;
constexpr unsigned kGlRed = 0x1903;
constexpr unsigned kGlRg = 0x8227;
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
    if (!query || fmt.majorVersion() * 10 + fmt.minorVersion() < 43)
        return fmt.majorVersion() >= 3;  // R8 and RG8 are filterable in every GL 3 core context
    int value = 0;
    query(0x0DE1 /* GL_TEXTURE_2D */, format, kGlFilter, 1, &value);
    return value == static_cast<int>(kGlFullSupport);
}

}  // namespace

void GlGarbage::discard(std::vector<unsigned> textures, std::vector<unsigned> framebuffers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return;
    textures_.insert(textures_.end(), textures.begin(), textures.end());
    framebuffers_.insert(framebuffers_.end(), framebuffers.begin(), framebuffers.end());
}

void GlGarbage::drain(QOpenGLContext* context)
{
    std::vector<unsigned> textures;
    std::vector<unsigned> framebuffers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return fail(kHrFail, QStringLiteral("video devices are made on the application thread"));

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
    const QByteArray digest = QCryptographicHash::hash((info.vendor + QChar(0) + info.renderer).toUtf8(),
                                                       QCryptographicHash::Sha256);
    std::memcpy(&info.identity_low, digest.constData(), 4);
    std::memcpy(&info.identity_high, digest.constData() + 4, 4);
    info.array_textures = info.max_array_layers >= kSliceCount;
    info.framebuffers = true;  // core in every GL 3 context
    info.image_copies = info.major * 10 + info.minor >= 43 || device->context_->hasExtension("GL_ARB_copy_image");
    info.r8_sampleable = format_filterable(device->context_, kGlR8);
    info.rg8_sampleable = format_filterable(device->context_, kGlRg8);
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
    device->context_->doneCurrent();
    if (code)
        *code = kHrOk;
    return device;
}

GlVideoDevice::~GlVideoDevice()
{
    garbage_->close();
    if (!context_) {
        delete surface_;
        return;
    }
    std::vector<unsigned> textures;
    for (auto& pool : pools_) {
        textures.push_back(pool->luma);
        textures.push_back(pool->chroma);
    }
    QOpenGLContext* context = context_;
    QOffscreenSurface* surface = surface_;
    QThread* owner = context_->thread();
    const bool here = owner == QThread::currentThread();
    const bool stopped = !owner || !owner->isRunning();
    if (!here && stopped)
        textures.clear();  // no thread can make the context current any more
    auto release = [context, surface, textures]() {
        if (!textures.empty() && context->isValid() && context->makeCurrent(surface)) {
            context->functions()->glDeleteTextures(int(textures.size()), textures.data());
            context->doneCurrent();
        }
        delete context;
        surface->deleteLater();
    };
    if (here || stopped) {
        release();
    } else {
        QMetaObject::invokeMethod(context_, release, Qt::QueuedConnection);
    }
}

bool GlVideoDevice::move_to_thread(QThread* thread)
{
    if (!thread || QOpenGLContext::currentContext() == context_)
        return false;
    if (context_->thread() == thread)
        return true;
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
    if (gl_fault("decoder_size_limit"))
        return 0;
    if (width < 1 || height < 1 || (width & 1) || (height & 1))
        return 0;
    if (width > info_.max_texture_size || height > info_.max_texture_size)
        return 0;
    return info_.max_array_layers >= kSliceCount ? 1 : 0;
}

void GlVideoDevice::destroy_pool_textures(Nv12Pool& pool)
{
    unsigned ids[2] = {pool.luma, pool.chroma};
    context_->functions()->glDeleteTextures(2, ids);
    pool.luma = pool.chroma = 0;
}

void GlVideoDevice::release_unused_pools()
{
    for (auto it = pools_.begin(); it != pools_.end();) {
        const bool retired = it + 1 != pools_.end();
        if (retired && it->use_count() == 1 && (*it)->used == 0) {
            destroy_pool_textures(**it);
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
    if (!pools_.empty() && pools_.back()->used == 0 && pools_.back().use_count() == 1) {
        destroy_pool_textures(*pools_.back());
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
    unsigned ids[2] = {0, 0};
    f->glGenTextures(2, ids);
    pool->luma = ids[0];
    pool->chroma = ids[1];
    const struct {
        unsigned id;
        unsigned internal;
        unsigned format;
        int w, h;
    } planes[2] = {{ids[0], kGlR8, kGlRed, width, height}, {ids[1], kGlRg8, kGlRg, width / 2, height / 2}};
    for (const auto& p : planes) {
        f->glBindTexture(kGlTexture2dArray, p.id);
        f->glTexImage3D(kGlTexture2dArray, 0, int(p.internal), p.w, p.h, kSliceCount, 0, p.format,
                        0x1401 /* GL_UNSIGNED_BYTE */, nullptr);
        f->glTexParameteri(kGlTexture2dArray, 0x2801 /* MIN_FILTER */, 0x2601 /* LINEAR */);
        f->glTexParameteri(kGlTexture2dArray, 0x2800 /* MAG_FILTER */, 0x2601);
        f->glTexParameteri(kGlTexture2dArray, 0x2802 /* WRAP_S */, 0x812F /* CLAMP_TO_EDGE */);
        f->glTexParameteri(kGlTexture2dArray, 0x2803 /* WRAP_T */, 0x812F);
    }
    f->glBindTexture(kGlTexture2dArray, 0);
    if (f->glGetError() != kGlNoError) {
        destroy_pool_textures(*pool);
        return nullptr;
    }
    pools_.push_back(pool);
    return pool;
}

int GlVideoDevice::take_slice(Nv12Pool& pool)
{
    for (int i = 0; i < pool.count; ++i) {
        if (!pool.in_use[size_t(i)]) {
            pool.in_use[size_t(i)] = true;
            ++pool.used;
            return i;
        }
    }
    return -1;
}

void GlVideoDevice::return_slice(Nv12Pool& pool, int slice)
{
    if (slice >= 0 && slice < pool.count && pool.in_use[size_t(slice)]) {
        pool.in_use[size_t(slice)] = false;
        --pool.used;
    }
}

bool GlVideoDevice::upload_slice(const Nv12Pool& pool, int slice, const std::uint8_t* y, int y_stride,
                                 const std::uint8_t* u, int u_stride, const std::uint8_t* v, int v_stride)
{
    if (!is_current() || slice < 0 || slice >= pool.count || pool.owner != this)
        return false;
    auto* f = context_->extraFunctions();
    const int cw = pool.width / 2;
    const int ch = pool.height / 2;
    std::vector<std::uint8_t> interleaved(size_t(cw) * size_t(ch) * 2);
    for (int row = 0; row < ch; ++row) {
        const std::uint8_t* ur = u + std::ptrdiff_t(row) * u_stride;
        const std::uint8_t* vr = v + std::ptrdiff_t(row) * v_stride;
        std::uint8_t* out = interleaved.data() + size_t(row) * size_t(cw) * 2;
        for (int col = 0; col < cw; ++col) {
            out[2 * col] = ur[col];
            out[2 * col + 1] = vr[col];
        }
    }
    f->glPixelStorei(0x0CF5 /* GL_UNPACK_ALIGNMENT */, 1);
    f->glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, y_stride);
    f->glBindTexture(kGlTexture2dArray, pool.luma);
    f->glTexSubImage3D(kGlTexture2dArray, 0, 0, 0, slice, pool.width, pool.height, 1, kGlRed, 0x1401, y);
    f->glPixelStorei(0x0CF2, 0);
    f->glBindTexture(kGlTexture2dArray, pool.chroma);
    f->glTexSubImage3D(kGlTexture2dArray, 0, 0, 0, slice, cw, ch, 1, kGlRg, 0x1401, interleaved.data());
    f->glBindTexture(kGlTexture2dArray, 0);
    f->glPixelStorei(0x0CF5, 4);
    return f->glGetError() == kGlNoError;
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
    unsigned fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(kGlFramebuffer, fbo);
    f->glPixelStorei(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
    bool ok = true;
    const struct {
        unsigned id;
        unsigned format;
        int w, h, bytes;
        std::vector<std::uint8_t>* out;
    } planes[2] = {{pool.luma, kGlRed, pool.width, pool.height, 1, luma},
                   {pool.chroma, kGlRg, pool.width / 2, pool.height / 2, 2, chroma}};
    for (const auto& p : planes) {
        f->glFramebufferTextureLayer(kGlFramebuffer, kGlColorAttachment0, p.id, 0, slice);
        if (f->glCheckFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) {
            ok = false;
            break;
        }
        p.out->assign(size_t(p.w) * size_t(p.h) * size_t(p.bytes), 0);
        f->glReadPixels(0, 0, p.w, p.h, p.format, 0x1401, p.out->data());
    }
    f->glPixelStorei(0x0D05, 4);
    f->glBindFramebuffer(kGlFramebuffer, context_->defaultFramebufferObject());
    f->glDeleteFramebuffers(1, &fbo);
    return ok && f->glGetError() == kGlNoError;
}

}  // namespace orvane::sys
