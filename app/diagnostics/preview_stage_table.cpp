/*
 * Keeps a count, total and maximum duration for each stage in one table, grouped into numbered
 * windows. A caller takes a mark, does its work and hands the mark back; the elapsed time is added
 * only if the window that issued the mark is still open. Durations measured elsewhere are added
 * directly. The periodic report closes the window, logs the counters and opens the next window.
 * Until the first reset no window is open, so samples are dropped.
 */
#include "app/diagnostics/preview_stage_table.h"

#include "app/diagnostics/control_window_count.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <chrono>

namespace orvane::ui {

namespace {

PreviewStageTable table;

// Indexed by PreviewStage, so the order must follow the enum. The array size is fixed by
// PreviewStageCount, so a forgotten name still compiles and leaves a null pointer at the end.
constexpr const char* stage_names[PreviewStageCount] = {
    "present_frame",        "refresh_backdrops",  "backdrop_crop_blur",
    "clip_draw",            "text_shadow",        "worker_to_gui",
    "control_worker_queue", "control_decode",     "control_render",
    "control_gui_queue",    "control_present",    "control_repaint_and_submit",
    "wall_geometry",        "wall_flush",         "wall_publish",
    "preview_layout",       "preview_composition", "canvas_raster",
    "canvas_widgets",       "canvas_blit",        "window_corner_shape",
    "window_frame",         "text_measure",
};

std::uint64_t steady_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void add_sample(std::int32_t stage, std::uint64_t ns)
{
    // The index is not checked here; callers run valid_stage first.
    PreviewStageEntry& e = table.stages[static_cast<std::size_t>(stage)];
    ++e.count;
    e.total_ns += ns;
    if (ns > e.max_ns)
        e.max_ns = ns;
}

bool valid_stage(std::int32_t stage)
{
    return stage >= 0 && stage < PreviewStageCount;
}

}  // namespace

const char* preview_stage_name(std::int32_t stage)
{
    return valid_stage(stage) ? stage_names[stage] : "";
}

const PreviewStageTable& preview_stage_table()
{
    return table;
}

void reset_preview_stages()
{
    table.stages.fill(PreviewStageEntry {});
    // The first reset yields window 1, which leaves 0 free to mean that no window is open.
    ++table.window_counter;
    table.current_window = table.window_counter;
}

void close_preview_stage_window()
{
    // window_counter keeps its value, so the next window gets a new number and old marks cannot
    // match it.
    table.current_window = 0;
}

PreviewStageMark mark_preview_stage()
{
    const std::int32_t window = table.current_window;
    return {window, window != 0 ? steady_ns() : 0};
}

void record_preview_stage(std::int32_t stage, PreviewStageMark mark)
{
    // A mark taken in window 3 and returned in window 4 is dropped instead of charging its time to
    // the wrong period.
    if (mark.window == 0 || mark.window != table.current_window || !valid_stage(stage))
        return;
    const std::uint64_t now = steady_ns();
    // Clamping to 0 avoids unsigned wrap-around; the sample still raises the count.
    add_sample(stage, now > mark.start_ns ? now - mark.start_ns : 0);
}

void add_preview_stage_sample(std::int32_t stage, std::uint64_t nanoseconds)
{
    // There is no mark to compare, so the duration goes to whichever window is open on arrival.
    if (table.current_window == 0 || !valid_stage(stage))
        return;
    add_sample(stage, nanoseconds);
}

QString preview_stage_report_text(qint64 observation_ms)
{
    QString text;
    text.reserve(4096);
    text += QStringLiteral("[preview-stage-window] phase=production observation_ms=") + QString::number(observation_ms) +
            QStringLiteral(" timing=inclusive present_contains=refresh_backdrops backdrops_contains=backdrop_crop_blur"
                           " clip_contains=text_shadow control_present_contains=refresh_backdrops"
                           " repaint_contains=widget_paint_and_platform_submit"
                           " worker_scope=live_jobs_completed_and_received_in_window"
                           " control_worker_scope=jobs_received_in_window\n");
    for (std::int32_t i = 0; i < PreviewStageCount; ++i) {
        const PreviewStageEntry& e = table.stages[static_cast<std::size_t>(i)];
        text += QStringLiteral("[preview-stage] phase=production stage=") + QLatin1String(stage_names[i]) +
                QStringLiteral(" count=") + QString::number(e.count) + QStringLiteral(" total_ns=") +
                QString::number(e.total_ns) + QStringLiteral(" max_ns=") + QString::number(e.max_ns) +
                QLatin1Char('\n');
    }
    return text;
}

void report_preview_stages(QElapsedTimer& clock)
{
    const int control_windows = count_control_windows();
    const std::uint64_t presented = table.stages[StageControlPresent].count;
    // An invalid clock reports 0 ms and is started below, so the next report has a real interval.
    const qint64 observation_ms = clock.isValid() ? clock.restart() : 0;
    if (!clock.isValid())
        clock.start();
    close_preview_stage_window();
    if (control_windows > 0 || presented > 0) {
        qInfo().noquote() << "[video-performance] control_windows=" << control_windows;
        qInfo().noquote() << preview_stage_report_text(observation_ms);
    }
    // Runs even when nothing was logged, so idle counts do not carry over.
    reset_preview_stages();
}

}  // namespace orvane::ui
