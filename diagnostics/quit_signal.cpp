/*
 * Turns SIGTERM into a flag for long loops and a byte in a pipe for the Qt event loop, since a
 * signal handler may not call Qt itself. install_quit_signal has to run first, because
 * quit_loop_on_request watches the pipe it creates.
 */
#include "diagnostics/quit_signal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::diagnostics {
namespace {

std::atomic<bool> g_quit {false};
int g_pipe[2] = {-1, -1};

void on_sigterm(int)
{
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved = errno;
    g_quit.store(true);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void install_quit_signal()
{
    // Non-blocking, so the handler never waits on a full pipe and the read loop ends once the pipe
    // is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool quit_requested()
{
    return g_quit.load();
}

void quit_loop_on_request(QObject* context)
{
    if (g_pipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
            char buffer[16];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
            QCoreApplication::exit(0);
        });
    }
}

}  // namespace orvane::diagnostics
