#pragma once

#include <array>
#include <cstdint>

namespace orvane::ui {

// Timing inside one paint of a window: while a window paint is being timed,
// widgets that are costly to paint record how long they took, per kind.
// User-interface thread only.
enum PaintSegmentKind : std::int32_t {
    PaintSegmentPreviewClip = 0,  // a preview clip effect drawing its source
    PaintSegmentKindCount
};

struct PaintSegmentCounter {
    std::uint64_t count = 0;
    std::uint64_t total_ns = 0;
    std::uint64_t max_ns = 0;
};

struct PaintTiming {
    // The number of the window paint being timed; 0 when none is.
    std::uint32_t window_paint = 0;
    // The last number handed out (numbers start at 1 and never repeat 0).
    std::uint32_t last_window_paint = 0;
    std::array<PaintSegmentCounter, PaintSegmentKindCount> segments {};
};

const PaintTiming& paint_timing();

// Starts timing a window paint and returns its number; ends it when
// `number` is still the one being timed.
std::uint32_t begin_timed_window_paint();
void end_timed_window_paint(std::uint32_t number);

// Counts one segment of `kind` that started during window paint `paint`,
// only when that paint is still the one being timed (a segment that
// outlived its paint is dropped).
void record_paint_segment(std::int32_t kind, std::uint32_t paint, std::uint64_t nanoseconds);
void reset_paint_segments();

// Whether costly paints and the control windows' opening also log (or keep)
// the stages they took. Off unless a test switches it on: a switch read from
// the environment would let anyone turn the product's paint path into a
// test logger. Any thread.
void set_paint_segment_log(bool on);
bool paint_segment_log();

// Times one window paint for its lifetime.
class TimedWindowPaint {
public:
    TimedWindowPaint() : number_(begin_timed_window_paint()) {}
    ~TimedWindowPaint() { end_timed_window_paint(number_); }
    TimedWindowPaint(const TimedWindowPaint&) = delete;
    TimedWindowPaint& operator=(const TimedWindowPaint&) = delete;

    std::uint32_t number() const { return number_; }

private:
    std::uint32_t number_;
};

}  // namespace orvane::ui
