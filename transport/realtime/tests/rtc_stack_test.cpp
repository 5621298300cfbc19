// The WebRTC stack's one-time set-up runs on a worker thread: a session that
// comes first is called back on its own thread once the set-up finished, never
// made to wait on it; a test's factory needs no set-up; a context gone by then
// is not called. One program, so the set-up starts in the test that asks first.
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/rtc_backend.h"
#include "transport/realtime/tests/scripted_backend.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::wait_until;

namespace {

TEST(RtcStack, TheFirstSessionIsCalledBackOnceTheWorkerFinishedTheSetUp)
{
    orvane::test::clear_log();
    qInstallMessageHandler(orvane::test::capture_log_message);

    // A test's factory: at once, and nothing is set up for it.
    {
        test::ScriptedBackend::Install scripted;
        bool called = false;
        QObject context;
        transport::when_rtc_backend_ready(&context, [&] { called = true; });
        EXPECT_TRUE(called);
    }

    // A context that goes before the set-up finished is never called.
    bool gone_called = false;
    {
        QObject gone;
        transport::when_rtc_backend_ready(&gone, [&] { gone_called = true; });
    }

    QObject context;
    bool called = false;
    bool finished_then = false;
    QThread* thread_then = nullptr;
    transport::when_rtc_backend_ready(&context, [&] {
        called = true;
        finished_then = transport::gstreamer_preparation().isFinished();
        thread_then = QThread::currentThread();
    });
    // The set-up takes a while (gst_init reads or builds the plug-in
    // registry): the call only asked for it.
    EXPECT_FALSE(called);
    ASSERT_TRUE(wait_until([&] { return called; }, 60000));
    EXPECT_TRUE(finished_then);
    EXPECT_EQ(thread_then, QThread::currentThread());
    EXPECT_FALSE(gone_called);

    const QStringList ready = orvane::test::logged("[transport] WebRTC stack ready ");
    ASSERT_EQ(ready.size(), 1);
    EXPECT_TRUE(ready[0].endsWith(" ui-thread= false")) << ready[0].toStdString();

    // Prepared: later sessions go on at once, and the set-up never runs again.
    bool later = false;
    transport::prepare_rtc_stack();
    transport::when_rtc_backend_ready(&context, [&] { later = true; });
    EXPECT_TRUE(later);
    EXPECT_EQ(orvane::test::logged("[transport] WebRTC stack ready ").size(), 1);
    qInstallMessageHandler(nullptr);
}

}  // namespace
