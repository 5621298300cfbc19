#pragma once

#include <cstdint>
#include <functional>

namespace orvane::sys {

// When pictures pass the stages of their way to the screen, for benchmarks:
// off unless a listener is set. A picture whose sender wrote its send time
// into the stream carries that stamp (CLOCK_MONOTONIC nanoseconds, the clock
// every process on the machine shares) through the decoder, its view's swap
// chain and the window compose that first shows it. Nothing is read back
// and nothing waits for the listener but the stage that calls it.
enum class FrameStage : int {
    Decoded = 0,  // the decoder returned the picture
    Presented,    // the view drew it into its swap chain and presented
    Composed,     // a window's video root drew it for the first time
    Shown,        // that window's buffer swap returned
    Count
};
using FrameListener = std::function<void(FrameStage stage, std::int64_t sent_ns, std::int64_t at_ns)>;

// An empty listener switches the trace off. Any thread; the listener is
// called on the thread of the stage.
void set_frame_listener(FrameListener listener);
bool frame_trace_enabled();
// Hands one picture's stage to the listener, when there is one.
void report_frame_stage(FrameStage stage, std::int64_t sent_ns, std::int64_t at_ns);
// CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonic_ns();

}  // namespace orvane::sys
