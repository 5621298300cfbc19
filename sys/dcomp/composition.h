#pragma once

// The client side of the composition seam ("libdcomp.so"): a composition
// device with its visuals, in the shape of DirectComposition. Visual changes
// are pending until the device commits; what a window shows is the committed
// tree under its video root (see window_composition.h).
#include "sys/dcomp/com_ptr.h"
#include "sys/dcomp/dcomp.h"
#include "sys/hresult.h"

#include <QMutex>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>

#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace orvane::sys {

class GlVideoDevice;
class SwapChain;
class DCompVisual;

// D2D_RECT_F.
struct RectF {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class DCompDevice : public ComObject {
public:
    // One visual of the committed tree under a root, in the root's
    // coordinates, bottom to top.
    struct Shown {
        ComPtr<SwapChain> content;
        QPointF offset;
        bool has_clip = false;
        QRectF clip;
    };

    // Makes a device for the video device through the seam's entry point,
    // or through the process's own load of "libdcomp.so" beside the program
    // when create is null.
    static HResult create(GlVideoDevice* render_device, DCompDevice** device,
                          DCompositionCreateDeviceFn create = nullptr);
    // Devices and visuals alive in the seam.
    static int live_objects();

    HResult CreateVisual(DCompVisual** visual);
    // Makes every pending change of this device's visuals visible, under the
    // composition lock.
    HResult Commit();

    // The committed tree under root.
    HResult read_committed(DCompVisual* root, std::vector<Shown>* shown);

    GlVideoDevice* render_device() const { return render_device_; }
    // The lock held while the tree is changed, committed or drawn; may be null.
    QSharedPointer<QMutex> composition_lock() const { return lock_; }
    void set_composition_lock(QSharedPointer<QMutex> lock) { lock_ = std::move(lock); }
    // Runs after every successful commit, under the composition lock.
    void add_commit_listener(std::function<void()> listener);
    // The window that owned the device is gone: every later call fails.
    void invalidate();
    bool valid() const;

private:
    friend class DCompVisual;
    DCompDevice() = default;
    ~DCompDevice() override;

    const OrvaneDCompApi* api_ = nullptr;
    void* handle_ = nullptr;
    GlVideoDevice* render_device_ = nullptr;
    QSharedPointer<QMutex> lock_;
    mutable std::recursive_mutex mutex_;  // guards the fields below and the visuals' content
    bool valid_ = true;
    std::set<DCompVisual*> visuals_;
    std::vector<std::function<void()>> commit_listeners_;
};

class DCompVisual : public ComObject {
public:
    // insertAbove as in DirectComposition: without a reference, true puts the
    // child behind its siblings and false in front; with one, directly above
    // (true) or below (false) it.
    HResult AddVisual(DCompVisual* child, bool insert_above, DCompVisual* reference);
    HResult RemoveVisual(DCompVisual* child);
    HResult SetOffsetX(float x);
    HResult SetOffsetY(float y);
    HResult SetClip(const RectF& clip);
    HResult SetContent(SwapChain* content);

    DCompDevice* device() const { return device_.get(); }

private:
    friend class DCompDevice;
    explicit DCompVisual(DCompDevice* device, void* handle);
    ~DCompVisual() override;
    HResult call(const char* step, const std::function<std::int32_t()>& work);

    ComPtr<DCompDevice> device_;
    void* handle_ = nullptr;
    ComPtr<SwapChain> content_;             // pending
    ComPtr<SwapChain> committed_content_;   // as of the last commit
    std::vector<ComPtr<DCompVisual>> children_;
};

}  // namespace orvane::sys
