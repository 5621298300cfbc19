/*
 * Wraps the composition library's C table in reference-counted device and visual objects. Setters
 * on a visual pass through one checked path that forwards to the library under the device's mutex
 * and mirror content and children here only once the library has accepted them. Commit makes the
 * library's pending tree current, then copies each visual's content reference to match, then runs
 * the listeners. read_committed joins the two sides again by looking up each returned handle among
 * the device's visuals. After invalidate, calls that reach the library report a removed device,
 * while destructors still release their handles.
 */
#include "sys/dcomp/composition.h"

#include "sys/dcomp/swap_chain.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <map>

namespace orvane::sys {

namespace {

// The process's own load of the seam, made once.
DCompositionCreateDeviceFn seam_entry()
{
    // The static initialiser runs once, so a failed load is remembered as null and not tried
    // again; create then returns kHrNoInterface. The QLibrary is never deleted or unloaded, which
    // keeps the entry pointer usable for the life of the process.
    static DCompositionCreateDeviceFn entry = [] {
        auto* library = new QLibrary(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("libdcomp.so")));
        if (!library->load())
            return DCompositionCreateDeviceFn(nullptr);
        return reinterpret_cast<DCompositionCreateDeviceFn>(library->resolve("DCompositionCreateDevice"));
    }();
    return entry;
}

const OrvaneDCompApi* g_api = nullptr;  // the table of the first device made

}  // namespace

HResult DCompDevice::create(GlVideoDevice* render_device, DCompDevice** device, DCompositionCreateDeviceFn create)
{
    if (!render_device || !device)
        return kHrInvalidArg;
    *device = nullptr;
    if (!create)
        create = seam_entry();
    if (!create)
        return kHrNoInterface;
    const OrvaneDCompApi* api = nullptr;
    void* handle = nullptr;
    if (const HResult hr = create(render_device, &api, &handle))
        return hr;
    // live_objects is static and has no device to ask, so it goes through this first table, even
    // if later devices were made through another entry point.
    if (!g_api)
        g_api = api;
    auto* made = new DCompDevice;
    made->api_ = api;
    made->handle_ = handle;
    // A plain pointer: nothing here keeps the video device alive.
    made->render_device_ = render_device;
    *device = made;
    return kHrOk;
}

int DCompDevice::live_objects()
{
    return g_api ? g_api->live_objects() : 0;
}

DCompDevice::~DCompDevice()
{
    // Releasing the device handle also destroys the visuals the library had kept for a committed
    // tree, so nothing has to commit first.
    api_->release(handle_);
}

void DCompDevice::add_commit_listener(std::function<void()> listener)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    commit_listeners_.push_back(std::move(listener));
}

void DCompDevice::invalidate()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Nothing sets this back to true. Clearing the listeners also drops whatever their closures
    // hold.
    valid_ = false;
    commit_listeners_.clear();
}

bool DCompDevice::valid() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return valid_;
}

HResult DCompDevice::CreateVisual(DCompVisual** visual)
{
    if (!visual)
        return kHrInvalidArg;
    *visual = nullptr;
    if (const HResult hr = gl_fault("CreateVisual"))
        return hr;
    // Held through the constructor below, which inserts the new visual into visuals_ without
    // locking.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!valid_)
        return kHrDeviceRemoved;
    void* handle = nullptr;
    if (const HResult hr = api_->create_visual(handle_, &handle))
        return hr;
    *visual = new DCompVisual(this, handle);
    return kHrOk;
}

HResult DCompDevice::Commit()
{
    // The copy keeps the mutex alive until it is unlocked, even if set_composition_lock replaces
    // it meanwhile. A null mutex makes the locker do nothing. The composition lock is taken before
    // mutex_; taking them the other way round elsewhere could deadlock.
    QSharedPointer<QMutex> composition = lock_;
    QMutexLocker outer(composition.data());
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!valid_)
        return kHrDeviceRemoved;
    if (const HResult hr = gl_fault("Commit"))
        return hr;
    if (const HResult hr = api_->commit(handle_))
        return hr;
    // Done only after the library's commit succeeded. Both sides must move together, because
    // read_committed drops an entry whose content differs from committed_content_.
    for (DCompVisual* v : visuals_)
        v->committed_content_ = v->content_;
    // Listeners run with both locks held. mutex_ is recursive, so a listener may call setters or
    // valid() on the same thread.
    for (const auto& listener : commit_listeners_)
        listener();
    return kHrOk;
}

HResult DCompDevice::read_committed(DCompVisual* root, std::vector<Shown>* shown)
{
    if (!root || !shown || root->device() != this)
        return kHrInvalidArg;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!valid_)
        return kHrDeviceRemoved;
    std::vector<OrvaneDCompCommitted> entries(16);
    std::int32_t count = 0;
    // The library reports the full count even when the array is too small. With 20 visuals the
    // first pass fills 16 and sets count to 20, the array grows to 20 and the second pass fits.
    for (;;) {
        if (const HResult hr = api_->read_committed(root->handle_, entries.data(), std::int32_t(entries.size()), &count))
            return hr;
        if (std::size_t(count) <= entries.size())
            break;
        entries.resize(std::size_t(count));
    }
    std::map<void*, DCompVisual*> by_handle;
    for (DCompVisual* v : visuals_)
        by_handle[v->handle_] = v;
    shown->clear();
    for (std::int32_t i = 0; i < count; ++i) {
        const OrvaneDCompCommitted& e = entries[std::size_t(i)];
        auto it = by_handle.find(e.visual);
        // A visual its owner let go of still shows until the next commit,
        // but its content went with it.
        if (it == by_handle.end() || !it->second->committed_content_ ||
            e.content != it->second->committed_content_.get())
            continue;
        Shown s;
        s.content = it->second->committed_content_;
        s.offset = QPointF(e.offset_x, e.offset_y);
        s.has_clip = e.has_clip != 0;
        // Built from two corners, so a clip of 10, 20, 110, 70 becomes a rectangle 100 wide and 50
        // high.
        s.clip = QRectF(QPointF(e.clip_left, e.clip_top), QPointF(e.clip_right, e.clip_bottom));
        shown->push_back(std::move(s));
    }
    return kHrOk;
}

DCompVisual::DCompVisual(DCompDevice* device, void* handle) : device_(device), handle_(handle)
{
    device->visuals_.insert(this);
}

DCompVisual::~DCompVisual()
{
    // The guard ends with the destructor's body, before device_ is destroyed, so the mutex is no
    // longer held when that reference goes.
    std::lock_guard<std::recursive_mutex> lock(device_->mutex_);
    device_->visuals_.erase(this);
    device_->api_->release(handle_);
}

HResult DCompVisual::call(const char* step, const std::function<std::int32_t()>& work)
{
    // The fault check comes before the lock and the library, so an injected failure leaves the
    // pending state unchanged.
    if (const HResult hr = gl_fault(step))
        return hr;
    std::lock_guard<std::recursive_mutex> lock(device_->mutex_);
    if (!device_->valid_)
        return kHrDeviceRemoved;
    return work();
}

HResult DCompVisual::AddVisual(DCompVisual* child, bool insert_above, DCompVisual* reference)
{
    if (!child || child->device_ != device_ || (reference && reference->device_ != device_))
        return kHrInvalidArg;
    return call("AddVisual", [&] {
        const std::int32_t hr = device_->api_->add_visual(handle_, child->handle_, insert_above ? 1 : 0,
                                                          reference ? reference->handle_ : nullptr);
        // Holds a reference to the child while it is attached. The order here is that of adding,
        // not of stacking, which only the library knows.
        if (hr == 0)
            children_.push_back(ComPtr<DCompVisual>(child));
        return hr;
    });
}

HResult DCompVisual::RemoveVisual(DCompVisual* child)
{
    if (!child || child->device_ != device_)
        return kHrInvalidArg;
    ComPtr<DCompVisual> keep(child);  // released after the lock
    return call("RemoveVisual", [&] {
        const std::int32_t hr = device_->api_->remove_visual(handle_, child->handle_);
        if (hr == 0) {
            for (auto it = children_.begin(); it != children_.end(); ++it)
                if (it->get() == child) {
                    // One match is enough: the library refuses a child that already has a parent,
                    // so it is listed at most once.
                    children_.erase(it);
                    break;
                }
        }
        return hr;
    });
}

HResult DCompVisual::SetOffsetX(float x)
{
    return call("SetOffsetX", [&] { return device_->api_->set_offset_x(handle_, x); });
}

HResult DCompVisual::SetOffsetY(float y)
{
    return call("SetOffsetY", [&] { return device_->api_->set_offset_y(handle_, y); });
}

HResult DCompVisual::SetClip(const RectF& clip)
{
    return call("SetClip", [&] { return device_->api_->set_clip(handle_, clip.left, clip.top, clip.right, clip.bottom); });
}

HResult DCompVisual::SetContent(SwapChain* content)
{
    return call("SetContent", [&] {
        // The library stores only the bare pointer; content_ and, after a commit,
        // committed_content_ hold the references behind it. Null clears the content, and
        // read_committed then skips the visual.
        const std::int32_t hr = device_->api_->set_content(handle_, content);
        if (hr == 0)
            content_ = ComPtr<SwapChain>(content);
        return hr;
    });
}

}  // namespace orvane::sys
