/*
 * Routes decoded hardware frames from decoder threads to a view callback and an optional sink, and
 * drops those whose source is no longer current. The current source is swapped atomically, while
 * the sink is guarded by a mutex. Each forwarded frame is checked on entry and again before the
 * sink.
 */
#include "ui/preview/native_dispatch.h"

namespace orvane::ui {

void PreviewNativeDispatch::set_current(std::shared_ptr<PreviewNativeSource> source)
{
    std::atomic_store(&current_, std::move(source));
}

bool PreviewNativeDispatch::is_current(const std::shared_ptr<PreviewNativeSource>& source) const
{
    // A dead source fails even if it is still the stored one.
    if (!source || !source->alive.load())
        return false;
    return std::atomic_load(&current_) == source;
}

void PreviewNativeDispatch::set_sink(Sink sink)
{
    Sink old;
    {
        std::lock_guard<std::mutex> lock(sink_mutex_);
        old.swap(sink_);
        sink_ = std::move(sink);
    }
    // The old sink's captures die here, outside the lock.
}

std::function<bool()> PreviewNativeDispatch::still_current(const std::weak_ptr<PreviewNativeDispatch>& dispatch,
                                                           const std::shared_ptr<PreviewNativeSource>& source)
{
    // The closure holds the dispatch weakly, so keeping the check does not keep the dispatch
    // alive; once it is gone the answer is false.
    return [dispatch, source] {
        const auto d = dispatch.lock();
        return d && d->is_current(source);
    };
}

void PreviewNativeDispatch::forward(const std::weak_ptr<PreviewNativeDispatch>& dispatch,
                                    const std::shared_ptr<PreviewNativeSource>& source,
                                    const Presentation& presentation, media::NativeVideoFrame frame)
{
    const auto d = dispatch.lock();
    if (!d || !d->is_current(source))
        return;
    // The sink is copied under the lock and called outside it, so it can call set_sink without a
    // deadlock.
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(d->sink_mutex_);
        sink = d->sink_;
    }
    if (presentation)
        presentation(frame);
    if (sink && d->is_current(source))
        sink(std::move(frame), still_current(dispatch, source));
}

}  // namespace orvane::ui
