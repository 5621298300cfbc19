#pragma once

class QObject;
class QString;

namespace orvane::app {

// Failures tests can force in a test build through ORVANE_TEST_SEAMS (a
// comma-separated list of the words below). Release builds compile them out.
enum class Seam {
    PreflightFailed,   // "preflight-failed"
    FfmpegFailed,      // "ffmpeg-failed"
    DecoderFailed,     // "decoder-failed"
    HandoffTaken,      // "handoff-taken"
    HandoffFailed,     // "handoff-failed"
    OldWindows,        // "old-windows"
    ListenFailed,      // "listen-failed"
    SignalFailed,      // "signal-failed"
    Trace,             // "trace": teardown and activation traces on stderr
    DismissBoxes,      // "dismiss-boxes": describe and close message boxes
    Control,           // "control": window commands read from stdin
    ReportDelayed,     // "report-delayed": the start-up failure report completes after its box closed
};

bool test_seam(Seam seam);
// Writes "[test-trace] <text>" to stderr when the trace seam is on.
void test_trace(const QString& text);
// Starts the box dismisser and the stdin control when their seams are on.
void install_test_hooks(QObject* application);

}  // namespace orvane::app
