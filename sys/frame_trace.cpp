/*
 * Keeps one process-wide listener for picture timings: a mutex guards the function, while a
 * relaxed flag tells stages cheaply whether one is set.
 */
#include "sys/frame_trace.h"

#include <atomic>
#include <mutex>

#include <time.h>

namespace orvane::sys {

namespace {

std::atomic<bool> g_enabled{false};

std::mutex& listener_mutex()
{
    static std::mutex mutex;
    return mutex;
}

FrameListener& listener()
{
    static FrameListener value;
    return value;
}

}  // namespace

void set_frame_listener(FrameListener value)
{
    std::lock_guard<std::mutex> lock(listener_mutex());
    g_enabled.store(bool(value), std::memory_order_relaxed);
    listener() = std::move(value);
}

bool frame_trace_enabled()
{
    return g_enabled.load(std::memory_order_relaxed);
}

void report_frame_stage(FrameStage stage, std::int64_t sent_ns, std::int64_t at_ns)
{
    // Held through the call, so the old listener is no longer running once set_frame_listener()
    // returns; a listener must not call either function itself.
    std::lock_guard<std::mutex> lock(listener_mutex());
    if (listener())
        listener()(stage, sent_ns, at_ns);
}

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace orvane::sys
