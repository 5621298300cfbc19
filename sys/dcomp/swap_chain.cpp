/*
 * Double-buffers a picture between one drawing thread and readers in other contexts. The drawing
 * side binds the back buffer, draws, may stamp it, and presents, which waits for the GPU and swaps
 * the two indices. Readers take a counted lease on the front texture and return it with a fence;
 * the next bind of that buffer waits first for the count and then for the fences. mutex_ guards
 * the indices, counts, stamps and fence lists, while GL waits and the present hook run outside it.
 */
#include "sys/dcomp/swap_chain.h"

#include "sys/gl_faults.h"
#include "sys/gl_video_device.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace orvane::sys {

namespace {

// One hook for the whole process. It is atomic because a present may read it on one thread while
// another sets it; null means no hook.
std::atomic<SwapChain::PresentHook> g_present_hook{nullptr};

void delete_fences(const std::vector<void*>& fences)
{
    if (fences.empty())
        return;
    // Sync objects belong to the share group: any current context may delete them.
    if (QOpenGLContext* current = QOpenGLContext::currentContext())
        for (void* fence : fences)
            current->extraFunctions()->glDeleteSync(static_cast<GLsync>(fence));
}

// The video device must be current on its own thread for any buffer work.
HResult enter(GlVideoDevice* device)
{
    // A wrong thread is refused before the context is touched. A lost device gives its own reason,
    // and a context that cannot be made current counts as removed.
    if (!device || device->thread() != QThread::currentThread())
        return kHrInvalidArg;
    if (const HResult removed = device->removed_reason())
        return removed;
    if (!device->make_current())
        return kHrDeviceRemoved;
    return kHrOk;
}

}  // namespace

void SwapChain::set_present_hook(PresentHook hook)
{
    g_present_hook = hook;
}

HResult SwapChain::CreateSwapChainForComposition(GlVideoDevice* device, int width, int height, int buffer_count,
                                                 SwapChain** swap_chain)
{
    if (!swap_chain)
        return kHrInvalidArg;
    *swap_chain = nullptr;
    // The count is fixed at 2 because the arrays have two slots and Present flips with 1 - back_.
    if (width < 1 || height < 1 || buffer_count != 2)
        return kHrInvalidArg;
    if (const HResult hr = gl_fault("CreateSwapChainForComposition"))
        return hr;
    if (const HResult hr = enter(device))
        return hr;
    auto* made = new SwapChain;
    made->device_ = device;
    // Shared ownership lets the destructor still hand over its buffers after the device has gone.
    made->garbage_ = device->garbage();
    if (const HResult hr = made->make_buffers(width, height)) {
        // Dropping the only reference runs the destructor, which also discards textures and
        // framebuffers that were only partly set up.
        made->Release();
        return hr;
    }
    *swap_chain = made;
    return kHrOk;
}

SwapChain::~SwapChain()
{
    drop_buffers();
}

HResult SwapChain::make_buffers(int width, int height)
{
    auto* f = device_->context()->extraFunctions();
    // Clears errors left by earlier work, so the check at the end judges only the calls made here.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    f->glGenTextures(2, textures_);
    f->glGenFramebuffers(2, framebuffers_);
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        f->glBindTexture(GL_TEXTURE_2D, textures_[i]);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[i], 0);
        complete = complete && f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // glTexImage2D without data leaves the texels undefined; clearing makes an undrawn buffer
        // transparent.
        f->glClearColor(0, 0, 0, 0);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // The context's default framebuffer need not be 0, so it is asked for.
    f->glBindFramebuffer(GL_FRAMEBUFFER, device_->context()->defaultFramebufferObject());
    const bool ok = complete && f->glGetError() == GL_NO_ERROR;
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = QSize(width, height);
    // No front until the next present, so acquire_front returns empty leases. presents_ is not
    // reset and keeps counting across a resize.
    front_ = -1;
    back_ = 0;
    ++generation_;
    return ok ? kHrOk : kHrFail;
}

void SwapChain::drop_buffers()
{
    // The names are gathered and passed to garbage_ because the last reference may go on a thread
    // where the device's context cannot be used. They are deleted at once only if the device is
    // already current on this thread. Exchanging them for 0 makes a second call harmless.
    std::vector<unsigned> textures;
    std::vector<unsigned> framebuffers;
    std::vector<void*> fences;
    for (int i = 0; i < 2; ++i) {
        if (textures_[i])
            textures.push_back(std::exchange(textures_[i], 0u));
        if (framebuffers_[i])
            framebuffers.push_back(std::exchange(framebuffers_[i], 0u));
        for (const ReadFence& read : read_fences_[i])
            fences.push_back(read.fence);
        read_fences_[i].clear();
    }
    delete_fences(fences);
    // A window's visual tree may hold the last reference after the device
    // has gone (the client quitting): then the device is not touched.
    if (garbage_ && garbage_->discard(std::move(textures), std::move(framebuffers)) && device_ &&
        device_->thread() == QThread::currentThread() && device_->is_current())
        device_->make_current();  // deletes them now
}

HResult SwapChain::ResizeBuffers(int buffer_count, int width, int height)
{
    if ((buffer_count != 0 && buffer_count != 2) || width < 1 || height < 1)
        return kHrInvalidArg;
    if (const HResult hr = gl_fault("ResizeBuffers"))
        return hr;
    if (const HResult hr = enter(device_))
        return hr;
    {
        // Readers may still sample the old buffers; deletion waits for them.
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks the device's thread until both counts are 0, so the caller must not hold a lease
        // of its own here.
        readers_done_.wait(lock, [this] { return readers_[0] == 0 && readers_[1] == 0; });
        // Set under the same lock as the wait, so no reader can lease a buffer between the wait
        // and its deletion.
        front_ = -1;
    }
    drop_buffers();
    return make_buffers(width, height);
}

HResult SwapChain::bind_back_buffer()
{
    if (const HResult hr = enter(device_))
        return hr;
    std::vector<ReadFence> fences;
    unsigned framebuffer = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Leases are given only on the front buffer, so once this count reaches 0 it cannot rise
        // again before the next present.
        readers_done_.wait(lock, [this] { return readers_[back_] == 0; });
        // Taken out under the lock but waited for outside it, so readers can go on leasing the
        // front buffer meanwhile.
        fences.swap(read_fences_[back_]);
        framebuffer = framebuffers_[back_];
    }
    auto* f = device_->context()->extraFunctions();
    // The timeout is in nanoseconds, so each fence is waited for at most one second.
    for (const ReadFence& read : fences) {
        // A reader's draw may still be queued in its context.
        f->glClientWaitSync(static_cast<GLsync>(read.fence), GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        f->glDeleteSync(static_cast<GLsync>(read.fence));
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return f->glGetError() == GL_NO_ERROR ? kHrOk : kHrFail;
}

unsigned SwapChain::back_texture() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return textures_[back_];
}

QSize SwapChain::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

std::uint64_t SwapChain::presents() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return presents_;
}

HResult SwapChain::Present(int /*sync_interval*/, unsigned /*flags*/)
{
    if (const HResult hr = gl_fault("Present"))
        return hr;
    if (const HResult hr = enter(device_))
        return hr;
    auto* f = device_->context()->extraFunctions();
    // The back buffer is complete before any other context samples it.
    f->glFinish();
    // Asked again because the device may have been lost during the finish.
    if (const HResult removed = device_->removed_reason())
        return removed;
    // An error left by the drawing fails the present before the flip, so readers keep the previous
    // picture.
    if (f->glGetError() != GL_NO_ERROR)
        return kHrFail;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first present turns front -1, back 0 into front 0, back 1; the second gives front 1,
        // back 0.
        front_ = back_;
        back_ = 1 - back_;
        ++presents_;
    }
    // Read once, so the pointer tested is the one called. It runs without mutex_, which is not
    // recursive, so the hook can lease the new front buffer.
    if (PresentHook hook = g_present_hook)
        hook(this);
    return kHrOk;
}

void SwapChain::set_back_stamp(std::int64_t sent_ns)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Belongs to the buffer, not to one present, and stays until set again. A picture without a
    // stamp needs an explicit 0, or it shows the one from two presents ago.
    stamps_[back_] = sent_ns;
}

SwapChain::FrontLease SwapChain::acquire_front()
{
    std::lock_guard<std::mutex> lock(mutex_);
    FrontLease lease;
    if (front_ < 0)
        return lease;
    // Each non-empty lease must go back through release_front exactly once, or the next bind of
    // this buffer waits forever. A lease may outlast a flip; the buffer is then the back one and
    // the writer waits for it.
    ++readers_[front_];
    lease.texture = textures_[front_];
    lease.size = size_;
    lease.buffer = front_;
    lease.generation = generation_;
    lease.stamp = stamps_[front_];
    return lease;
}

void SwapChain::release_front(const FrontLease& lease, void* fence)
{
    std::vector<void*> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty lease was never counted, so there is nothing to give back.
        if (lease.buffer < 0)
            return;
        --readers_[lease.buffer];
        if (lease.generation != generation_) {
            if (fence)
                old.push_back(fence);  // the buffers were remade meanwhile
        } else if (fence) {
            // A context's later fence covers its earlier work, not another
            // context's: each reading context keeps its own.
            const void* context = QOpenGLContext::currentContext();
            // The key is the context current now, so the reader must release with the context that
            // placed the fence. If A leaves f1, B leaves f2 and A returns with f3, then f1 is
            // deleted and the next bind waits for f3 and f2.
            std::vector<ReadFence>& reads = read_fences_[lease.buffer];
            auto same = std::find_if(reads.begin(), reads.end(),
                                     [context](const ReadFence& read) { return read.context == context; });
            if (same == reads.end())
                reads.push_back({context, fence});
            else
                old.push_back(std::exchange(same->fence, fence));
        }
    }
    // Sent for every counted lease; a waiting writer checks its own count again after waking.
    readers_done_.notify_all();
    delete_fences(old);
}

}  // namespace orvane::sys
