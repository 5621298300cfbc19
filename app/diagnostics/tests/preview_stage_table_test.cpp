/*
 * Checks how durations are collected per preview stage and how they are reported. Samples count
 * only while a window is open: closing it makes later samples drop out, and a reset empties the
 * table and opens a window with a new number. A mark remembers the window it was taken in, so a
 * measurement that spans a reset is discarded. Reporting logs the table if there is something to
 * show and then resets it. The table is global, so the fixture resets it before the tests.
 */
#include "app/diagnostics/control_window_count.h"
#include "app/diagnostics/preview_stage_table.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

using namespace orvane::ui;

namespace {

// Plain globals, because the message handler and the window counter are bare function pointers
// that carry no object. SetUp() clears both.
QStringList log_lines;
int control_windows = 0;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    log_lines << message;
}

int counted_windows()
{
    return control_windows;
}

class StageTableTest : public ::testing::Test {
protected:
    QtMessageHandler previous = nullptr;
    void SetUp() override
    {
        log_lines.clear();
        control_windows = 0;
        set_control_window_counter(&counted_windows);
        previous = qInstallMessageHandler(capture);
        // Opens a fresh, empty window, so samples left by an earlier test do not count.
        reset_preview_stages();
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        // Unhooks the counter, so nothing calls into this test's function once the fixture is
        // done.
        set_control_window_counter(nullptr);
    }
};

TEST_F(StageTableTest, ScopesRecordOnlyWithinTheirOwnOpenWindow)
{
    { PreviewStageScope scope(StageClipDraw); }
    EXPECT_EQ(preview_stage_table().stages[StageClipDraw].count, 1u);
    // With a single sample the longest time and the sum are the same.
    EXPECT_EQ(preview_stage_table().stages[StageClipDraw].max_ns, preview_stage_table().stages[StageClipDraw].total_ns);

    {
        PreviewStageScope spans_reset(StageTextShadow);
        // The scope began in the window that this call ends. When its destructor runs afterwards,
        // its mark belongs to an old window and the sample is dropped.
        reset_preview_stages();
    }
    EXPECT_EQ(preview_stage_table().stages[StageTextShadow].count, 0u);

    // Ends between a report's close and its reset.
    const PreviewStageMark mark = mark_preview_stage();
    close_preview_stage_window();
    // The mark was taken while the window was open, but it ends after the close. Neither this nor
    // the directly added sample may turn up after the reset.
    record_preview_stage(StageTextShadow, mark);
    add_preview_stage_sample(StageControlDecode, 1000);
    reset_preview_stages();
    EXPECT_EQ(preview_stage_table().stages[StageTextShadow].count, 0u);
    EXPECT_EQ(preview_stage_table().stages[StageControlDecode].count, 0u);

    // A mark from a closed window carries no start time.
    close_preview_stage_window();
    // Window number 0 stands for "no window", so a mark taken now cannot match one opened later.
    EXPECT_EQ(mark_preview_stage().window, 0);
    EXPECT_EQ(mark_preview_stage().start_ns, 0u);
    reset_preview_stages();

    add_preview_stage_sample(StageControlDecode, 300);
    add_preview_stage_sample(StageControlDecode, 100);
    const PreviewStageEntry& e = preview_stage_table().stages[StageControlDecode];
    EXPECT_EQ(e.count, 2u);
    // Samples add up to 300 + 100 = 400, while the maximum keeps the larger one, although it came
    // first.
    EXPECT_EQ(e.total_ns, 400u);
    EXPECT_EQ(e.max_ns, 300u);

    // Out-of-range stages are ignored.
    add_preview_stage_sample(-1, 5);
    // PreviewStageCount is one past the last valid index, so this and the -1 above test both ends
    // of the range.
    add_preview_stage_sample(PreviewStageCount, 5);
}

TEST_F(StageTableTest, ReportListsEveryStageWhileControlWindowsExist)
{
    control_windows = 1;
    add_preview_stage_sample(StageControlRender, 2500);
    add_preview_stage_sample(StageCanvasWidgets, 40);
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(20);
    // Read before the report, because reporting opens a new window and changes the number.
    const std::int32_t window = preview_stage_table().current_window;
    report_preview_stages(clock);

    ASSERT_EQ(log_lines.size(), 2);
    EXPECT_EQ(log_lines[0], "[video-performance] control_windows= 1");
    QStringList lines = log_lines[1].split('\n');
    // The message ends with a line break, so splitting leaves an empty last piece to take off.
    ASSERT_EQ(lines.takeLast(), "");
    // One header line followed by the stages, which is why stage i is found at lines[i + 1].
    // Adding a stage changes this number.
    ASSERT_EQ(lines.size(), 24);
    EXPECT_TRUE(lines[0].startsWith("[preview-stage-window] phase=production observation_ms="));
    // Cuts the number out of the header: "observation_ms=23 timing=..." gives 23. It is at least
    // 20 because of the sleep after the clock was started.
    EXPECT_GE(lines[0].section("observation_ms=", 1).section(' ', 0, 0).toInt(), 20);
    EXPECT_TRUE(lines[0].endsWith(
        " timing=inclusive present_contains=refresh_backdrops backdrops_contains=backdrop_crop_blur"
        " clip_contains=text_shadow control_present_contains=refresh_backdrops"
        " repaint_contains=widget_paint_and_platform_submit"
        " worker_scope=live_jobs_completed_and_received_in_window control_worker_scope=jobs_received_in_window"));
    for (int i = 0; i < PreviewStageCount; ++i) {
        // Only the two stages that were given samples have counts; the others must still be
        // listed, with zeros.
        const QString expected_counts = i == StageControlRender   ? "count=1 total_ns=2500 max_ns=2500"
                                        : i == StageCanvasWidgets ? "count=1 total_ns=40 max_ns=40"
                                                                  : "count=0 total_ns=0 max_ns=0";
        EXPECT_EQ(lines[i + 1],
                  QString("[preview-stage] phase=production stage=%1 %2").arg(preview_stage_name(i), expected_counts));
    }
    EXPECT_EQ(QString(preview_stage_name(StageCanvasRaster)), "canvas_raster");
    EXPECT_EQ(QString(preview_stage_name(StageCanvasBlit)), "canvas_blit");
    EXPECT_EQ(QString(preview_stage_name(StageTextMeasure)), "text_measure");

    // A new window is open and empty.
    EXPECT_GT(preview_stage_table().current_window, window);
    EXPECT_EQ(preview_stage_table().stages[StageControlRender].count, 0u);
}

TEST_F(StageTableTest, PresentedFramesAloneAlsoReport)
{
    // The window counter returns 0 here, so this one sample of a control present is what makes the
    // report appear.
    add_preview_stage_sample(StageControlPresent, 10);
    QElapsedTimer clock;
    clock.start();
    report_preview_stages(clock);
    ASSERT_EQ(log_lines.size(), 2);
    EXPECT_EQ(log_lines[0], "[video-performance] control_windows= 0");
}

TEST_F(StageTableTest, NothingIsLoggedWithoutControlWindowsYetTheTableIsReset)
{
    // This stage has a sample, but it is not the control present one, so it does not bring about a
    // report by itself.
    add_preview_stage_sample(StagePresentFrame, 99);
    const std::int32_t window = preview_stage_table().current_window;
    QElapsedTimer clock;
    clock.start();
    report_preview_stages(clock);
    EXPECT_TRUE(log_lines.isEmpty());
    EXPECT_EQ(preview_stage_table().stages[StagePresentFrame].count, 0u);
    // Exactly one higher: the silent report still closed the old window and opened one new window.
    EXPECT_EQ(preview_stage_table().current_window, window + 1);
}

}  // namespace
