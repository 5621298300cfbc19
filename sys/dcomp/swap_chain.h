#pragma once

#include "sys/dcomp/com_ptr.h"
#include "sys/hresult.h"

#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::sys {

class GlGarbage;
class GlVideoDevice;

// A composition swap chain: two premultiplied RGBA8 textures with their
// framebuffers in a video device's context, used on that device's thread.
// Row 0 of a buffer is the picture's top row. Present publishes the back
// buffer as the front one; readers in other contexts of the share group
// (a window's video root, a screenshot) sample the front texture through a
// lease, and the next draw into that buffer waits until they are done.
class SwapChain : public ComObject {
public:
    // On the device's thread. Any other buffer count than 2 is refused.
    static HResult CreateSwapChainForComposition(GlVideoDevice* device, int width, int height, int buffer_count,
                                                 SwapChain** swap_chain);
    // 0 keeps the buffer count; the buffers' content is lost.
    HResult ResizeBuffers(int buffer_count, int width, int height);
    // Flips: the drawn back buffer becomes the front one once the GPU has
    // finished it. Flags and sync interval are taken as given.
    HResult Present(int sync_interval, unsigned flags);
    // The send stamp of the picture drawn into the back buffer (frame trace,
    // 0 for none); the next present makes it the front buffer's.
    void set_back_stamp(std::int64_t sent_ns);

    // Binds the back buffer's framebuffer on the device's thread, waiting
    // until no reader samples it any more.
    HResult bind_back_buffer();
    unsigned back_texture() const;
    QSize size() const;
    GlVideoDevice* device() const { return device_; }
    std::uint64_t presents() const;

    struct FrontLease {
        unsigned texture = 0;
        QSize size;
        int buffer = -1;
        std::uint64_t generation = 0;
        std::int64_t stamp = 0;  // the picture's send stamp, 0 for none
        explicit operator bool() const { return texture != 0; }
    };
    // The last presented buffer, or an empty lease before the first present
    // (and after a resize). Any thread of the share group.
    FrontLease acquire_front();
    // fence: a GLsync the reader placed in its current context after its
    // last use, or null when the reader finished its work or did not read.
    // The next draw into the buffer waits for every reading context's last
    // fence: a null one, or another context's, leaves them in place.
    void release_front(const FrontLease& lease, void* fence);

    // Called after each present with the swap chain; set once by the window
    // layer so presents repaint the windows that show the swap chain.
    using PresentHook = void (*)(SwapChain*);
    static void set_present_hook(PresentHook hook);

private:
    SwapChain() = default;
    ~SwapChain() override;
    HResult make_buffers(int width, int height);
    void drop_buffers();

    GlVideoDevice* device_ = nullptr;
    std::shared_ptr<GlGarbage> garbage_;
    mutable std::mutex mutex_;
    std::condition_variable readers_done_;
    unsigned textures_[2] = {0, 0};
    unsigned framebuffers_[2] = {0, 0};
    int readers_[2] = {0, 0};
    // Per buffer, the last fence of each context that read it.
    struct ReadFence {
        const void* context;
        void* fence;
    };
    std::vector<ReadFence> read_fences_[2];
    int front_ = -1;  // -1: nothing presented since the buffers were made
    int back_ = 0;
    QSize size_;
    std::uint64_t presents_ = 0;
    std::int64_t stamps_[2] = {0, 0};
    std::uint64_t generation_ = 0;  // grows when the buffers are remade
};

}  // namespace orvane::sys
