#pragma once

#include "media/decoded_frame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::ui {

// The frames of one preview decoder: alive until the decoder object is
// destroyed.
struct PreviewNativeSource {
    std::atomic<bool> alive{true};
};

// Where a tile's hardware frames may go, shared by the tile (GUI thread) and
// the decoder threads: only the current source's frames reach the tile's view
// and a control window's sink. The tile switches the source when a candidate
// wins and clears it on every disconnect; a frame that passed the check just
// before a switch still meets each sink's own check of the predicate it gets.
class PreviewNativeDispatch {
public:
    using Sink = std::function<void(media::NativeVideoFrame, std::function<bool()>)>;
    using Presentation = std::function<void(media::NativeVideoFrame)>;

    void set_current(std::shared_ptr<PreviewNativeSource> source);
    bool is_current(const std::shared_ptr<PreviewNativeSource>& source) const;
    // The control window's sink; an empty function removes it.
    void set_sink(Sink sink);

    // A check that stays true while the source is alive and current.
    static std::function<bool()> still_current(const std::weak_ptr<PreviewNativeDispatch>& dispatch,
                                               const std::shared_ptr<PreviewNativeSource>& source);
    // Decoder threads: hands the frame to the view's presentation sink and
    // to the control window's sink while the source is current.
    static void forward(const std::weak_ptr<PreviewNativeDispatch>& dispatch,
                        const std::shared_ptr<PreviewNativeSource>& source, const Presentation& presentation,
                        media::NativeVideoFrame frame);

private:
    std::shared_ptr<PreviewNativeSource> current_;  // std::atomic_load / std::atomic_store only
    std::mutex sink_mutex_;
    Sink sink_;  // under sink_mutex_
};

}  // namespace orvane::ui
