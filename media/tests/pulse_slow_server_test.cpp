// The sound device layer against a PulseAudio server that stops answering
// in the middle of the device queries (the server process is stopped with
// SIGSTOP and continued later). Built with AddressSanitizer: a late reply
// must find no callback that writes into a finished call's stack.
#include "media/tests/pulse_proxy.h"
#include "media/tests/pulse_server.h"
#include "sys/pulse_audio_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using orvane::test::PulseProxy;
namespace pulse_command = orvane::test::pulse_command;

bool wait_for(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

TEST(PulseSlowServer, AQueryThatTimesOutLeavesNoCallbackBehind)
{
    for (const std::uint32_t command : {pulse_command::get_server_info, pulse_command::get_sink_info}) {
        SCOPED_TRACE(command == pulse_command::get_server_info ? "server info" : "sink info");
        orvane::test::PulseServer server;
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        // The server stops just before the watched query reaches it.
        PulseProxy proxy(server.socket_path(), server.pid(), [command](std::uint32_t seen_command, int seen) {
            return seen_command == command && seen == 0 ? PulseProxy::Action::freeze_server
                                                        : PulseProxy::Action::forward;
        });
        ASSERT_TRUE(proxy.ok());
        qputenv("PULSE_SERVER", ("unix:" + proxy.path()).toUtf8());
        {
            orvane::sys::PulseAudioBackend backend;
            QElapsedTimer timer;
            timer.start();
            const orvane::sys::AudioOpenResult result = backend.open();
            EXPECT_TRUE(proxy.frozen());
            EXPECT_EQ(result.device_present, std::optional<bool>(false));
            EXPECT_EQ(result.failed_step, orvane::sys::AudioSetupStep::default_device);
            EXPECT_LT(timer.elapsed(), 10000);

            // The server answers at last; the reply reaches the client's
            // mainloop while the backend is still alive.
            ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
            ASSERT_TRUE(wait_for([&] { return proxy.late_bytes() > 0 && proxy.client_backlog() == 0; }, 10000));
            QThread::msleep(300);  // the mainloop dispatches what it read
        }
        ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
    }
}
