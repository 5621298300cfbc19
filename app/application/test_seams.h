#pragma once

class QObject;
class QString;

// Failures tests can force in a test build through ORVANE_TEST_SEAMS (a
// comma-separated list of the words below). Code uses them only through the
// macros at the end, which leave nothing at all in a build without seams
// (the client users run): no names, no texts, no calls.
#ifdef ORVANE_TEST_SEAMS

#include "app/application/test_control_window.h"

namespace orvane::app {

enum class Seam {
    PreflightFailed,   // "preflight-failed"
    FfmpegFailed,      // "ffmpeg-failed"
    DecoderFailed,     // "decoder-failed"
    OldWindows,        // "old-windows"
    ListenFailed,      // "listen-failed"
    SignalFailed,      // "signal-failed"
    Trace,             // "trace": teardown and activation traces on stderr
    DismissBoxes,      // "dismiss-boxes": describe and close message boxes
    Control,           // "control": window commands read from stdin
    ReportDelayed,     // "report-delayed": the start-up failure report completes after its box closed
    CaptchaPass,       // "captcha-pass": every slider captcha counts as passed as soon as it shows
};

bool test_seam(Seam seam);
// Writes "[test-trace] <text>" to stderr when the trace seam is on.
void test_trace(const QString& text);
// Starts the box dismisser, the captcha passer and the stdin control when
// their seams are on, and switches on the paint-segment and font-transform
// logs when ORVANE_TEST_PAINT_SEGMENTS / ORVANE_TEST_FONT_TRANSFORMS are set.
void install_test_hooks(QObject* application);

}  // namespace orvane::app

#define ORVANE_SEAM(name) (::orvane::app::test_seam(::orvane::app::Seam::name))
#define ORVANE_TRACE(text) (::orvane::app::test_trace(text))
#define ORVANE_INSTALL_TEST_HOOKS(application) (::orvane::app::install_test_hooks(application))
// "--open-device": see test_control_window.h.
#define ORVANE_OPEN_TEST_CONTROL_WINDOW(probe) (::orvane::app::open_test_control_window(probe))

#else

#define ORVANE_SEAM(name) false
#define ORVANE_TRACE(text) ((void)0)
#define ORVANE_INSTALL_TEST_HOOKS(application) ((void)(application))
#define ORVANE_OPEN_TEST_CONTROL_WINDOW(probe) ((void)(probe))

#endif
