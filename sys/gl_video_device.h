#pragma once

#include "sys/hresult.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QThread;

namespace orvane::sys {

class GlVideoDevice;

// The planes of one 4:2:0 picture to upload, and what keeps them alive
// until the copy has been made (null: the caller keeps them until
// upload_slice returns).
struct PicturePlanes {
    const std::uint8_t* y = nullptr;
    int y_stride = 0;
    const std::uint8_t* u = nullptr;
    int u_stride = 0;
    const std::uint8_t* v = nullptr;
    int v_stride = 0;
    std::shared_ptr<const void> owner;
};

// GL objects of a device that a holder on another thread no longer needs.
// Textures and framebuffers can only be deleted with the device's context
// current, so they wait here until the device's thread next makes it
// current. Holders keep the bin, not the device: once the device is gone the
// names are simply forgotten with its context.
class GlGarbage {
public:
    // False once the device is gone: its context took the names with it, and
    // the caller must not reach the device.
    bool discard(std::vector<unsigned> textures, std::vector<unsigned> framebuffers);
    // Deletes what is waiting; the device's context is current.
    void drain(QOpenGLContext* context);
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<unsigned> textures_;
    std::vector<unsigned> framebuffers_;
};

// One 4:2:0 picture pool of a device: three R8 texture arrays of `count`
// layers, luma at full size and the two chroma planes at half size, each
// filled straight from the decoder's plane of the same shape. Slices are
// taken and returned by the caller under the owning device's lock.
struct Nv12Pool {
    GlVideoDevice* owner = nullptr;
    unsigned luma = 0;  // GL_TEXTURE_2D_ARRAY, GL_R8
    unsigned u = 0;     // GL_TEXTURE_2D_ARRAY, GL_R8, half width and height
    unsigned v = 0;     // likewise
    int width = 0;
    int height = 0;
    int count = 0;
    std::vector<bool> in_use;
    int used = 0;
    // When each slice was last taken (a running count): the free slice taken
    // last whose upload is complete goes next (its memory is still warm in
    // the cache), else the one taken longest ago.
    std::vector<std::uint64_t> taken_at;
    std::uint64_t takes = 0;
    // Per slice: whether an upload is still deferred or running, and the fence
    // (a GLsync) set after its last upload, null when there is none. Both
    // under upload_mutex. A context samples a slice only after
    // GlVideoDevice::wait_for_slice, and a free slice is taken again only
    // once its upload has run and its fence has signalled.
    mutable std::mutex upload_mutex;
    mutable std::condition_variable upload_done;
    std::vector<bool> uploading;
    std::vector<void*> fences;
};

// Our stand-in for a hardware video device: an OpenGL context (sharing with
// the application's global share context) on an offscreen surface, with the
// limits and identity of the GL implementation behind it and a pool of NV12
// slices. The context is made on the GUI thread and then moved to the thread
// that serves it; GL work runs there only.
class GlVideoDevice {
public:
    static constexpr int kSliceCount = 20;

    struct Info {
        QString renderer;
        QString vendor;
        QString version;
        int major = 0;
        int minor = 0;
        int feature_level = 0;
        int max_texture_size = 0;
        int max_array_layers = 0;
        std::uint32_t identity_low = 0;
        std::int32_t identity_high = 0;
        bool array_textures = false;
        bool framebuffers = false;
        bool image_copies = false;
        bool r8_sampleable = false;
        bool rg8_sampleable = false;
        // glFenceSync is there (GL 3.2 or ARB_sync): uploads are asynchronous
        // and fenced; without it every upload ends in glFinish.
        bool fence_sync = false;
        quint32 vendor_id = 0;
        quint32 device_id = 0;
        QString mesa_version;  // empty when not Mesa
    };

    // Makes the context and surface on the calling (GUI) thread and reads
    // the implementation's facts. On failure returns null with the code and
    // text filled: kHrUnsupported when no usable OpenGL 3.3 context exists.
    static std::unique_ptr<GlVideoDevice> create(HResult* code, QString* text);
    ~GlVideoDevice();

    GlVideoDevice(const GlVideoDevice&) = delete;
    GlVideoDevice& operator=(const GlVideoDevice&) = delete;

    const Info& info() const { return info_; }
    QOpenGLContext* context() const { return context_; }

    // Moves the context to the thread that will serve it; the context must
    // not be current anywhere.
    bool move_to_thread(QThread* thread);
    QThread* thread() const;
    bool make_current();
    void done_current();
    bool is_current() const;

    // kHrOk while the context is usable, kHrDeviceRemoved after a context
    // loss or mark_removed().
    HResult removed_reason() const;
    // Where holders on other threads leave the device's GL objects.
    const std::shared_ptr<GlGarbage>& garbage() const { return garbage_; }
    void mark_removed() { removed_ = true; }

    // How many decoder configurations exist for a picture of this size: one
    // when both the texture size and the pool's layer count fit, else none.
    int decoder_config_count(int width, int height, HResult* code) const;
    // The H.264 profiles the slice path takes (8-bit 4:2:0): Baseline, Main, High.
    std::vector<int> decoder_profiles() const { return {66, 77, 100}; }

    // Slice pool; the context must be current on the calling thread and the
    // caller holds the device lock. take_slice gives the free slice taken
    // last whose upload is complete, else the one taken longest ago once its
    // upload is; -1 when every slice is in use or the textures cannot be made.
    std::shared_ptr<Nv12Pool> pool_for(int width, int height);
    int take_slice(Nv12Pool& pool);
    static void return_slice(Nv12Pool& pool, int slice);
    // Writes one picture into a slice, each plane straight from the
    // caller's memory. With fence sync the copy is fenced, not finished: it
    // is issued before this returns, or, when the planes have an owner and a
    // DeferredUploads scope of this device is open on the calling thread,
    // when that scope runs its uploads. Without fence sync it is finished
    // (glFinish) before this returns. Consumers call wait_for_slice before
    // they sample the slice.
    bool upload_slice(Nv12Pool& pool, int slice, PicturePlanes planes);
    bool upload_slice(Nv12Pool& pool, int slice, const std::uint8_t* y, int y_stride, const std::uint8_t* u,
                      int u_stride, const std::uint8_t* v, int v_stride);
    // Waits until the slice's last upload has been issued, then makes the
    // context current on the calling thread (this device's or one sharing
    // with it) wait for it in GL before anything it samples. The caller
    // holds the slice (it is in use). False when no context is current.
    static bool wait_for_slice(const Nv12Pool& pool, int slice);
    // Reads a slice back as NV12 bytes (luma rows, then the chroma rows
    // interleaved as U, V pairs).
    bool read_slice(const Nv12Pool& pool, int slice, std::vector<std::uint8_t>* luma, std::vector<std::uint8_t>* chroma);

private:
    GlVideoDevice() = default;
    void release_unused_pools();
    static void destroy_pool_objects(QOpenGLContext* context, Nv12Pool& pool);
    bool upload_finished(Nv12Pool& pool, int slice, const PicturePlanes& planes);
    std::shared_ptr<Nv12Pool> shared_pool(Nv12Pool& pool) const;

    QOpenGLContext* context_ = nullptr;
    QOffscreenSurface* surface_ = nullptr;
    Info info_;
    std::atomic<bool> removed_{false};
    std::vector<std::shared_ptr<Nv12Pool>> pools_;
    std::shared_ptr<GlGarbage> garbage_ = std::make_shared<GlGarbage>();
};

// A scope on the device's thread in which slice uploads whose planes have an
// owner are only recorded; run() copies them (with the device's context
// made current), and so does the end of the scope. The decoding thread hands
// a picture on first and copies it while the receiver wakes up; until then
// the slice counts as uploading, so consumers wait as for any upload, and a
// wait for a deferred slice on this thread runs the deferred uploads first.
// One scope per thread at a time: a second one, inner or for another
// device, defers nothing.
class DeferredUploads {
public:
    explicit DeferredUploads(GlVideoDevice* device);
    ~DeferredUploads();
    DeferredUploads(const DeferredUploads&) = delete;
    DeferredUploads& operator=(const DeferredUploads&) = delete;

    // Copies what was recorded, in order; false when a copy failed.
    bool run();

private:
    bool active_ = false;
};

}  // namespace orvane::sys
