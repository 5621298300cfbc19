/*
 * Keeps one static record of paint timings, tied together by the number of the window paint in
 * progress: beginning a paint sets it, segments count only if they carry it, and ending the paint
 * clears it. The log switch is separate and atomic.
 */
#include "app/diagnostics/paint_timing.h"

#include <algorithm>
#include <atomic>

namespace orvane::ui {

namespace {

PaintTiming& state()
{
    static PaintTiming timing;
    return timing;
}

std::atomic<bool> segment_log {false};

}  // namespace

void set_paint_segment_log(bool on)
{
    segment_log.store(on, std::memory_order_relaxed);
}

bool paint_segment_log()
{
    return segment_log.load(std::memory_order_relaxed);
}

const PaintTiming& paint_timing()
{
    return state();
}

std::uint32_t begin_timed_window_paint()
{
    PaintTiming& timing = state();
    // After 4294967295 the increment wraps to 0, which means "no paint", so numbering resumes at
    // 1.
    if (++timing.last_window_paint == 0)
        timing.last_window_paint = 1;
    timing.window_paint = timing.last_window_paint;
    return timing.window_paint;
}

void end_timed_window_paint(std::uint32_t number)
{
    PaintTiming& timing = state();
    // If paint 2 began before paint 1 ended, ending 1 leaves 2 being timed.
    if (number != 0 && timing.window_paint == number)
        timing.window_paint = 0;
}

void record_paint_segment(std::int32_t kind, std::uint32_t paint, std::uint64_t nanoseconds)
{
    PaintTiming& timing = state();
    // Paint 0 is refused explicitly because it would equal window_paint while nothing is being
    // timed.
    if (kind < 0 || kind >= PaintSegmentKindCount || paint == 0 || timing.window_paint != paint)
        return;
    PaintSegmentCounter& counter = timing.segments[std::size_t(kind)];
    ++counter.count;
    counter.total_ns += nanoseconds;
    counter.max_ns = std::max(counter.max_ns, nanoseconds);
}

void reset_paint_segments()
{
    // Only the counters are cleared, so a paint in progress keeps its number and goes on
    // recording.
    state().segments = {};
}

}  // namespace orvane::ui
