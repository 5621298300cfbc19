#pragma once

#include <QString>

#include <array>
#include <cstdint>

class QElapsedTimer;

namespace orvane::ui {

// Where the user-interface thread spends its time while showing video:
// 23 counters per report window of about 5 s. Every call must come from the
// user-interface thread; workers hand marks or durations over in their results.
enum PreviewStage : std::int32_t {
    StagePresentFrame = 0,
    StageRefreshBackdrops,
    StageBackdropCropBlur,
    StageClipDraw,
    StageTextShadow,
    StageWorkerToGui,
    StageControlWorkerQueue,
    StageControlDecode,
    StageControlRender,
    StageControlGuiQueue,
    StageControlPresent,
    StageControlRepaintAndSubmit,
    StageWallGeometry,
    StageWallFlush,
    StageWallPublish,
    StagePreviewLayout,
    StagePreviewComposition,
    StageCanvasRaster,
    StageCanvasWidgets,
    StageCanvasBlit,
    StageWindowCornerShape,
    StageWindowFrame,
    StageTextMeasure,
    PreviewStageCount
};

const char* preview_stage_name(std::int32_t stage);

struct PreviewStageEntry {
    std::uint64_t count = 0;
    std::uint64_t total_ns = 0;
    std::uint64_t max_ns = 0;
};

struct PreviewStageTable {
    std::array<PreviewStageEntry, PreviewStageCount> stages {};
    std::int32_t window_counter = 0;
    std::int32_t current_window = 0;
};

// A start mark; start_ns is 0 when no window was open.
struct PreviewStageMark {
    std::int32_t window = 0;
    std::uint64_t start_ns = 0;
};

const PreviewStageTable& preview_stage_table();

void reset_preview_stages();
// Closes the current window; samples still in flight are then dropped.
void close_preview_stage_window();
PreviewStageMark mark_preview_stage();
void record_preview_stage(std::int32_t stage, PreviewStageMark mark);
void add_preview_stage_sample(std::int32_t stage, std::uint64_t nanoseconds);

// The 5-second report: logs the table when control windows exist or frames
// were presented, then opens a new window. `clock` is restarted.
void report_preview_stages(QElapsedTimer& clock);
// The report text of the current counters (header and 23 stage lines).
QString preview_stage_report_text(qint64 observation_ms);

class PreviewStageScope {
public:
    explicit PreviewStageScope(std::int32_t stage) : stage_(stage), mark_(mark_preview_stage()) {}
    ~PreviewStageScope() { record_preview_stage(stage_, mark_); }
    PreviewStageScope(const PreviewStageScope&) = delete;
    PreviewStageScope& operator=(const PreviewStageScope&) = delete;

private:
    std::int32_t stage_;
    PreviewStageMark mark_;
};

}  // namespace orvane::ui
