// Stand-in for the programs around an update: copied into a test install
// folder as the report publisher ("publisher": ends on SIGTERM and leaves a
// marker file), as the hang sampler ("sampler": notes every signal it gets
// and runs until killed, or ends after a while) or as the updater ("parent":
// starts a child and exits when its standard input closes). Plain C++, so a copy runs from
// any folder.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

const char* g_record = nullptr;

void append_line(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
    ::close(fd);
}

void on_quit(int)
{
    append_line(g_record, "quit\n");
    ::_exit(0);
}

void on_any_signal(int sig)
{
    // Only async-signal-safe calls in here.
    char line[32] = "signal ";
    int n = 7;
    if (sig >= 10)
        line[n++] = static_cast<char>('0' + sig / 10);
    line[n++] = static_cast<char>('0' + sig % 10);
    line[n++] = '\n';
    line[n] = '\0';
    append_line(g_record, line);
}

void ready()
{
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
}

void wait_for_stdin_close()
{
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int at = 1;
    if (argc > at + 1 && std::strcmp(argv[at], "as-user") == 0) {
        const auto id = static_cast<uid_t>(std::atoi(argv[at + 1]));
        if (::setgid(id) != 0 || ::setuid(id) != 0)
            return 3;
        at += 2;
    }
    if (argc <= at + 1)
        return 2;
    const std::string mode = argv[at];
    g_record = argv[at + 1];

    if (mode == "publisher") {
        std::signal(SIGTERM, on_quit);
        ready();
        for (;;)
            ::pause();
    }
    if (mode == "sampler") {
        for (int sig = 1; sig < 32; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD)
                std::signal(sig, on_any_signal);
        }
        const int exit_after_ms = argc > at + 2 ? std::atoi(argv[at + 2]) : -1;
        ready();
        if (exit_after_ms >= 0) {
            ::usleep(static_cast<useconds_t>(exit_after_ms) * 1000);
            return 0;
        }
        for (;;)
            ::pause();
    }
    if (mode == "parent") {
        // parent <unused> <program> <args...>
        if (argc <= at + 2)
            return 2;
        pid_t child = 0;
        if (::posix_spawn(&child, argv[at + 2], nullptr, nullptr, argv + at + 2, environ) != 0)
            return 4;
        // The child is never reaped: once it ends it stays a zombie until
        // this process exits.
        std::printf("started %d\n", static_cast<int>(child));
        std::fflush(stdout);
        wait_for_stdin_close();
        return 0;
    }
    return 2;
}
