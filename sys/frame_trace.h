#pragma once

#include <cstdint>
#include <functional>

namespace orvane::sys {

// When pictures reach the screen, for benchmarks: off unless a listener is
// set. A picture whose sender wrote its send time into the stream carries
// that stamp (CLOCK_MONOTONIC nanoseconds, the clock every process on the
// machine shares) through its swap chain; the window compose that first
// shows it reports the stamp with the moment the window's buffer swap
// returned. Nothing is read back and nothing waits for it.
using FrameShownListener = std::function<void(std::int64_t sent_ns, std::int64_t shown_ns)>;

// An empty listener switches the trace off. Any thread.
void set_frame_shown_listener(FrameShownListener listener);
bool frame_trace_enabled();
// Hands one shown picture to the listener, when there is one.
void report_frame_shown(std::int64_t sent_ns, std::int64_t shown_ns);
// CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonic_ns();

}  // namespace orvane::sys
