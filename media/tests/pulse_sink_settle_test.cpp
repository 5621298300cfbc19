// The sound device layer restarting a sink that has played far ahead (a
// freshly started null sink), against a PulseAudio server whose answers to
// the suspend and the resume are lost, late or refused on the way (a proxy
// between the two). Whatever the answers, a sink the layer asked to suspend
// is resumed, and the outcome is logged. Built with AddressSanitizer: a
// late reply must find no callback that writes into a finished call's stack.
#include "media/tests/log_capture.h"
#include "media/tests/pulse_proxy.h"
#include "media/tests/pulse_server.h"
#include "sys/pulse_audio_backend.h"
#include "tests/support/qstring_print.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using orvane::media_test::LogCapture;
using orvane::test::PulseProxy;
using orvane::test::PulseServer;
using Action = PulseProxy::Action;
constexpr std::uint32_t kSuspend = orvane::test::pulse_command::suspend_sink;

TEST(PulseSinkSettle, ASinkAskedToSuspendIsResumedWhateverTheAnswers)
{
    struct Case {
        const char* name;
        // What becomes of the n-th suspend request (0: the suspend, then the resumes).
        std::function<Action(int)> request;
        int requests;  // suspend requests the client sends
        QString state;
        QStringList log;  // the "[audio] pulseaudio sink" lines, in order
    };
    const QString failed = "[audio] pulseaudio sink restart failed sink= testsink ";
    const QList<Case> cases = {
        {"all answered", [](int) { return Action::forward; }, 2, "IDLE", {"[audio] pulseaudio sink restarted "}},
        {"suspend answered too late", [](int n) { return n == 0 ? Action::hold_replies : Action::forward; }, 2,
         "IDLE",
         {failed + "step= suspend error= Timeout", "[audio] pulseaudio sink resumed sink= testsink attempts= 1"}},
        {"suspend applied, its reply an error", [](int n) { return n == 0 ? Action::fail_reply : Action::forward; },
         2, "IDLE",
         {failed + "step= suspend error= Access denied", "[audio] pulseaudio sink resumed sink= testsink attempts= 1"}},
        {"first resume refused", [](int n) { return n == 1 ? Action::refuse : Action::forward; }, 3, "IDLE",
         {failed + "step= resume attempt= 1 error= Access denied",
          "[audio] pulseaudio sink resumed sink= testsink attempts= 2"}},
        // Nothing more to try: the sink stays suspended, and the log says so.
        {"every resume refused", [](int n) { return n == 0 ? Action::forward : Action::refuse; }, 3, "SUSPENDED",
         {failed + "step= resume attempt= 1 error= Access denied",
          failed + "step= resume attempt= 2 error= Access denied",
          "[audio] pulseaudio sink left suspended sink= testsink attempts= 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulseServer server;
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        PulseProxy proxy(server.socket_path(), server.pid(), [&c](std::uint32_t command, int seen) {
            return command == kSuspend ? c.request(seen) : Action::forward;
        });
        ASSERT_TRUE(proxy.ok());
        qputenv("PULSE_SERVER", ("unix:" + proxy.path()).toUtf8());
        LogCapture log;
        orvane::sys::PulseAudioBackend backend;
        const orvane::sys::AudioOpenResult result = backend.open();
        // The sink's trouble never fails the output.
        EXPECT_EQ(result.failed_step, orvane::sys::AudioSetupStep::none);
        EXPECT_EQ(proxy.count(kSuspend), c.requests);
        EXPECT_EQ(server.sink_state(), c.state);
        QStringList lines = log.lines_starting("[audio] pulseaudio sink ");
        ASSERT_EQ(lines.size(), c.log.size()) << lines.join('\n').toStdString();
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.log[i])) << lines[i].toStdString();
        backend.stop();
    }
}

}  // namespace
