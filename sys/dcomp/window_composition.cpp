/*
 * Keeps one WindowRecord per composing window and offers the functions that create, read and
 * change it by name. A commit reaches take_committed through the device's listener, while a
 * present reaches on_present through the swap chain hook; both end in schedule_update, which
 * queues a repaint of the root widget on the GUI thread. A separate path, compose, rebuilds the
 * window's picture in a QImage from read-back buffers. The table's mutex is released before a
 * record's composition lock is taken, because a commit holds that lock when schedule_update asks
 * for the table.
 */
#include "sys/dcomp/window_composition.h"

#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/video_root.h"
#include "sys/dcomp/window_record.h"
#include "sys/gl_faults.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <atomic>
#include <cstring>
#include <map>

namespace orvane::sys {

namespace {

// Guards the table only, not the records in it. Callers copy the shared pointer out and let go, so
// a record in use survives its removal.
std::mutex g_records_mutex;
std::map<QWindow*, std::shared_ptr<WindowRecord>> g_records;
std::atomic<int> g_read_backs{0};

// windowHandle() is null until a widget has its native window, so a widget that is not yet created
// is not found and the callers answer kHrInvalidArg.
QWidget* widget_of(QWindow* window)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window)
            return w;
    return nullptr;
}

void on_present(SwapChain* swap_chain)
{
    // Copied so that the table is unlocked before schedule_update, which locks the same
    // non-recursive mutex and would deadlock otherwise.
    std::vector<std::shared_ptr<WindowRecord>> records;
    {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        for (auto& entry : g_records)
            records.push_back(entry.second);
    }
    for (auto& record : records) {
        bool shows = false;
        {
            // The set of chains has its own small mutex, so a present need not wait for the
            // composition lock, which a paint holds throughout.
            std::lock_guard<std::mutex> lock(record->contents_mutex);
            shows = record->contents.count(swap_chain) != 0;
        }
        if (shows)
            record->schedule_update();
    }
}

// Runs while the window is being destroyed, so the pointer serves only as a key and is never
// dereferenced. Taking the entry out first means later lookups find nothing; the local shared
// pointer keeps the record, and the mutex it refers to, alive through the cleanup.
void forget_window(QWindow* window)
{
    std::shared_ptr<WindowRecord> record;
    {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        auto it = g_records.find(window);
        if (it == g_records.end())
            return;
        record = it->second;
        g_records.erase(it);
    }
    QMutexLocker guard(record->lock.data());
    // A child window sharing its owner's device leaves the owner's device alone.
    if (record->owns_device && record->device)
        record->device->invalidate();
    record->shown.clear();
    {
        std::lock_guard<std::mutex> lock(record->contents_mutex);
        record->contents.clear();
    }
    record->root_visual.reset();
    record->device.reset();
    // The root is a child of the window's widget and may already be deleted with it; the QPointer
    // is null then.
    if (record->root)
        record->root->deleteLater();
}

// The device must already have its composition lock, since the record copies it here. Several
// records can share one device: each adds its own listener and reads the tree under its own root
// visual. The record enters the table only once its visual and root widget exist.
std::shared_ptr<WindowRecord> make_record(QWindow* window, QWidget* widget, ComPtr<DCompDevice> device,
                                          bool owns_device)
{
    auto record = std::make_shared<WindowRecord>();
    record->owns_device = owns_device;
    record->window = window;
    record->widget = widget;
    record->device = device;
    record->lock = device->composition_lock();
    if (device->CreateVisual(record->root_visual.put()) < 0)
        return nullptr;
    // The record owns the device and the device keeps this listener, so a strong pointer here
    // would form a cycle and neither would ever be freed.
    std::weak_ptr<WindowRecord> weak = record;
    device->add_commit_listener([weak] {
        if (auto r = weak.lock())
            r->take_committed();
    });
    record->root = new VideoRoot(widget, weak);
    record->root->show();
    QObject::connect(window, &QObject::destroyed, qApp, [window] { forget_window(window); });
    {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        g_records[window] = record;
    }
    // The property carries the bare address and adds no reference; it does not keep the device
    // alive.
    window->setProperty("orvaneDCompUiDevice", qulonglong(quintptr(device.get())));
    window->setProperty("orvaneDCompActive", true);
    return record;
}

HResult enable_backing_store(QWindow* window, GlVideoDevice* device)
{
    if (!window || !device)
        return kHrInvalidArg;
    // Enabling twice is harmless: the first record stays, whichever device the second call names.
    if (find_record(window))
        return kHrOk;
    QWidget* widget = widget_of(window);
    if (!widget)
        return kHrInvalidArg;
    ComPtr<DCompDevice> composition;
    if (const HResult hr = DCompDevice::create(device, composition.put()))
        return hr;
    // Recursive because video_resources hands this lock out: a caller that holds it can still call
    // set_clip, which locks it again on the same thread. It is set before make_record, which
    // copies it.
    composition->set_composition_lock(QSharedPointer<QMutex>(new QMutex(QMutex::Recursive)));
    return make_record(window, widget, composition, true) ? kHrOk : kHrFail;
}

HResult video_resources(QWindow* window, DCompDevice** device, DCompVisual** root, QSharedPointer<QMutex>* lock)
{
    if (!window || !device || !root)
        return kHrInvalidArg;
    *device = nullptr;
    *root = nullptr;
    const auto record = find_record(window);
    if (!record)
        return kHrInvalidArg;
    // The caller receives one reference to each object and has to release both. On an unknown
    // window the two outputs are null.
    record->device->AddRef();
    record->root_visual->AddRef();
    *device = record->device.get();
    *root = record->root_visual.get();
    if (lock)
        *lock = record->lock;
    return kHrOk;
}

HResult prepare_ui_device(QWindow* child, QWindow* owner)
{
    if (!child || !owner)
        return kHrInvalidArg;
    auto parent = find_record(owner);
    // An owner that hosts video composes on its video device: a window whose
    // views have not drawn yet gets its composition device here.
    const auto owner_video = reinterpret_cast<GlVideoDevice*>(quintptr(owner->property("orvaneDCompVideoDevice").toULongLong()));
    // The second lookup fetches the record that the call has just made for the owner.
    if (!parent && owner_video && enable_backing_store(owner, owner_video) >= 0)
        parent = find_record(owner);
    if (!parent || !parent->device)
        return kHrFail;
    // A child that already has a record is accepted only if it sits on the owner's device; a
    // record is never moved to another one.
    if (const auto existing = find_record(child))
        return existing->device == parent->device ? kHrOk : kHrInvalidArg;
    QWidget* widget = widget_of(child);
    if (!widget)
        return kHrInvalidArg;
    // False marks the device as borrowed, so closing the child does not invalidate it for the
    // owner.
    return make_record(child, widget, parent->device, false) ? kHrOk : kHrFail;
}

HResult set_shape(QWindow* window, const QRegion& region, const QSize& size)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record)
        return kHrInvalidArg;
    // Qt wants the mask in logical pixels, but the record keeps the region as given, in device
    // pixels.
    window->setMask(logical_region(region, window->devicePixelRatio()));
    QMutexLocker guard(record->lock.data());
    record->shape = region;
    record->shape_size = size;
    ++record->calls.shape;
    return kHrOk;
}

HResult set_clip(QWindow* window, const QRectF& rect, double radius, bool lower_left_only)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record || radius < 0)
        return kHrInvalidArg;
    {
        QMutexLocker guard(record->lock.data());
        record->clip = WindowClip{true, rect, radius, lower_left_only};
        ++record->calls.clip;
    }
    // Called after the lock is released; the new clip becomes visible when the queued paint reads
    // it.
    record->schedule_update();
    return kHrOk;
}

// A context of the share group on the GUI thread for screenshots.
QOpenGLContext* read_back_context(QOffscreenSurface** surface)
{
    static QOpenGLContext* context = nullptr;
    static QOffscreenSurface* offscreen = nullptr;
    if (!context) {
        offscreen = new QOffscreenSurface;
        offscreen->create();
        context = new QOpenGLContext;
        // Sharing makes the swap chains' textures usable by name in this context.
        context->setShareContext(QOpenGLContext::globalShareContext());
        if (!context->create()) {
            delete context;
            context = nullptr;
            return nullptr;
        }
    }
    *surface = offscreen;
    return context;
}

// Returns a null image if there is no context or no front buffer. The caller's current context is
// noted first and put back at the end, because reading needs another one current.
QImage read_front(SwapChain* swap_chain)
{
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = read_back_context(&surface);
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previous_surface = previous ? previous->surface() : nullptr;
    if (!context || !context->makeCurrent(surface))
        return QImage();
    QImage image;
    SwapChain::FrontLease lease = swap_chain->acquire_front();
    if (lease) {
        auto* f = context->extraFunctions();
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // Pixels are read through a framebuffer, so the texture is attached to a temporary one.
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lease.texture, 0);
        image = QImage(lease.size, QImage::Format_RGBA8888_Premultiplied);
        // Four bytes per pixel keep each row a multiple of 4, matching QImage's row padding: a
        // width of 3 takes 12 bytes in both.
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Row 0 of a buffer is the top row, as in QImage.
        f->glReadPixels(0, 0, lease.size.width(), lease.size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        ++g_read_backs;
        f->glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
        f->glDeleteFramebuffers(1, &fbo);
        // All GPU work on the texture is over after this, which is why the lease can go back
        // without a fence.
        f->glFinish();
        swap_chain->release_front(lease, nullptr);
    }
    context->doneCurrent();
    if (previous && previous_surface)
        previous->makeCurrent(previous_surface);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

void WindowRecord::take_committed()
{
    std::vector<DCompDevice::Shown> now;
    // A failed read leaves the previous list in place, so the window goes on showing the last good
    // commit.
    if (!device || device->read_committed(root_visual.get(), &now) < 0)
        return;
    shown = std::move(now);
    {
        std::lock_guard<std::mutex> lock(contents_mutex);
        // Rebuilt with every commit, so a present on a chain that has left the tree no longer
        // causes a repaint.
        contents.clear();
        for (const auto& s : shown)
            contents.insert(s.content.get());
    }
    schedule_update();
}

void WindowRecord::schedule_update()
{
    // Only the caller that flips the flag from false to true queues a call. Three presents before
    // the event loop runs give one update.
    if (update_queued.exchange(true))
        return;
    // The queued call may run after the window has gone, so it carries a weak pointer in place of
    // `this`.
    std::weak_ptr<WindowRecord> weak;
    {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        auto it = g_records.find(window);
        if (it != g_records.end())
            weak = it->second;
    }
    QMetaObject::invokeMethod(qApp, [weak] {
        if (auto record = weak.lock()) {
            // Lowered before update(), so a present arriving from here on queues a fresh repaint
            // and is not lost.
            record->update_queued = false;
            if (record->root)
                record->root->update();
        }
    }, Qt::QueuedConnection);
}

std::shared_ptr<WindowRecord> find_record(QWindow* window)
{
    std::lock_guard<std::mutex> lock(g_records_mutex);
    auto it = g_records.find(window);
    return it == g_records.end() ? nullptr : it->second;
}

// The pointers lose their signatures in the table, so the caller must cast back to the matching
// type, as platform_function_as does.
QFunctionPointer platform_function(const char* name)
{
    static const std::map<QByteArray, QFunctionPointer> functions = {
        {"orvaneEnableDCompBackingStore", reinterpret_cast<QFunctionPointer>(&enable_backing_store)},
        {"orvaneDCompVideoResources", reinterpret_cast<QFunctionPointer>(&video_resources)},
        {"orvaneDCompPrepareUiDevice", reinterpret_cast<QFunctionPointer>(&prepare_ui_device)},
        {"orvaneSetDCompShape", reinterpret_cast<QFunctionPointer>(&set_shape)},
        {"orvaneSetDCompClip", reinterpret_cast<QFunctionPointer>(&set_clip)},
    };
    // A static initializer runs once, so the hook is in place before the first function is handed
    // out, however many lookups follow.
    static bool hook_set = [] {
        SwapChain::set_present_hook(&on_present);
        return true;
    }();
    Q_UNUSED(hook_set);
    if (!name)
        return nullptr;
    auto it = functions.find(QByteArray(name));
    if (it == functions.end() || gl_fault(name))
        return nullptr;
    return it->second;
}

// Works in device pixels from start to end. Without a window the result takes the size of the
// layer, and without a record only the layer is drawn.
QImage compose(QWindow* window, const QImage& ui_layer)
{
    const auto record = window ? find_record(window) : nullptr;
    const QSize size = window ? window->size() * window->devicePixelRatio() : QSize();
    QImage out(size.isValid() ? size : ui_layer.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    WindowClip clip;
    if (record) {
        std::vector<DCompDevice::Shown> shown;
        {
            QMutexLocker guard(record->lock.data());
            // The list is copied so that the slow read-back runs without the composition lock; the
            // copy also fixes one commit for the whole picture.
            shown = record->shown;
            clip = record->clip;
        }
        // This painter ends with its block, since an image can have only one active painter and
        // another follows.
        QPainter painter(&out);
        for (const auto& s : shown) {
            const QImage picture = read_front(s.content.get());
            if (picture.isNull())
                continue;
            painter.save();
            if (s.has_clip)
                painter.setClipRect(s.clip);
            painter.drawImage(s.offset, picture);
            painter.restore();
        }
    }
    QPainter painter(&out);
    if (!ui_layer.isNull()) {
        QImage layer = ui_layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // With its own ratio left on, a layer of 300 by 200 pixels at ratio 2 would be drawn as
        // 150 by 100. Ratio 1 maps pixel to pixel.
        layer.setDevicePixelRatio(1);
        painter.drawImage(QPoint(0, 0), layer);
    }
    if (clip.set) {
        QPainterPath keep;
        if (clip.radius > 0 && clip.lower_left_only) {
            const QRectF r = clip.rect;
            const double d = clip.radius * 2;
            keep.moveTo(r.topLeft());
            keep.lineTo(r.topRight());
            keep.lineTo(r.bottomRight());
            keep.lineTo(r.left() + clip.radius, r.bottom());
            // For a clip 100 by 80 at the origin with radius 10, the square is (0, 60) with side
            // 20. The arc starts at its bottom, (10, 80), where the last line ended, and turns
            // clockwise to its left, (0, 70).
            keep.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
            keep.closeSubpath();
        } else {
            keep.addRoundedRect(clip.rect, clip.radius, clip.radius);
        }
        QPainterPath outside;
        outside.addRect(QRectF(out.rect()));
        // The clip is applied by erasing what lies outside it, after both layers are drawn, so it
        // cuts video and widgets alike. A radius of 0 leaves a plain rectangle.
        outside = outside.subtracted(keep);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(outside, Qt::transparent);
    }
    return out;
}

QRegion logical_region(const QRegion& device, qreal ratio)
{
    if (ratio == 1.0)
        return device;
    QRegion logical;
    // Each rectangle is rounded outwards so that no device pixel is lost. At ratio 1.5, x = 10
    // with width 10 spans 6.67 to 13.33 and becomes 6 to 14.
    for (const QRect& r : device)
        logical += QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect();
    return logical;
}

int read_back_count()
{
    return g_read_backs;
}

// An unknown window and one whose clip was never given look the same: both return `set` as false.
WindowClip window_clip(QWindow* window)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record)
        return {};
    QMutexLocker guard(record->lock.data());
    return record->clip;
}

// Gives back the region in device pixels, not the logical mask that the window received.
QRegion window_shape(QWindow* window)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record)
        return {};
    QMutexLocker guard(record->lock.data());
    return record->shape;
}

QSize window_shape_size(QWindow* window)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record)
        return {};
    QMutexLocker guard(record->lock.data());
    return record->shape_size;
}

// Refused calls are not counted: set_clip with a radius of -1 returns before its counter.
WindowClipCalls window_clip_calls(QWindow* window)
{
    const auto record = window ? find_record(window) : nullptr;
    if (!record)
        return {};
    QMutexLocker guard(record->lock.data());
    return record->calls;
}

}  // namespace orvane::sys
