/*
 * Makes processes and events waitable through Linux descriptors, a pidfd for a process and an
 * eventfd for an unnamed event, and hands such descriptors to a spawned child at agreed numbers.
 * The waits rest on poll, which reports a pidfd readable once its process has ended and an eventfd
 * readable while its counter is above zero. Failures are translated from errno into the last-error
 * value, and the caller gets -1, false or a failed wait result.
 */
#include "sys/inherited_handles.h"

#include "sys/named_event.h"
#include "sys/named_object.h"
#include "sys/win_error.h"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::sys {

namespace {

// Takes the error as an argument so that a caller can save errno before cleanup changes it; the -1
// serves as a failed descriptor or pid alike.
int fail(int err)
{
    set_last_error(win_error_from_errno(err));
    return -1;
}

// "anon_inode:[pidfd]" / "anon_inode:[eventfd]" for those descriptors.
bool fd_link_is(int fd, const char* expected)
{
    if (fd < 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[128];
    // readlink does not terminate its result, so one byte is held back for the terminator written
    // at target[n].
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    return std::strcmp(target, expected) == 0;
}

}  // namespace

int open_own_process_handle()
{
    const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);  // close-on-exec by default
    return fd < 0 ? fail(errno) : static_cast<int>(fd);
}

int open_process_handle(pid_t pid)
{
    if (pid <= 0) {
        set_last_error(kInvalidParameter);
        return -1;
    }
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        // A process that no longer exists is reported like a pid of zero or below, as a bad
        // parameter.
        if (errno == ESRCH) {
            set_last_error(kInvalidParameter);
            return -1;
        }
        return fail(errno);
    }
    return static_cast<int>(fd);
}

int create_unnamed_event()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    return fd < 0 ? fail(errno) : fd;
}

bool signal_unnamed_event(int fd)
{
    // An eventfd write takes exactly eight bytes and adds them to the counter. wait_handle never
    // reads the counter, so the event stays signalled for later waits.
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    if (n != sizeof one) {
        fail(n < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool is_process_handle(int fd) { return fd_link_is(fd, "anon_inode:[pidfd]"); }
bool is_event_handle(int fd) { return fd_link_is(fd, "anon_inode:[eventfd]"); }

HandleWait wait_handle(int fd, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    // Fixed once, so interrupted polls do not stretch the wait: with 100 ms asked and a signal
    // after 30, the next poll gets about 70. A negative timeout waits without limit, and zero
    // polls once.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p {fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, wait_ms);
        if (rc > 0) {
            // poll counts a closed or broken descriptor as ready, so a positive result alone does
            // not mean signalled.
            if (p.revents & (POLLERR | POLLNVAL)) {
                fail(EBADF);
                return HandleWait::Failed;
            }
            return HandleWait::Signaled;
        }
        if (rc == 0) {
            set_last_error(kTimeout);
            return HandleWait::Timeout;
        }
        if (errno != EINTR) {
            fail(errno);
            return HandleWait::Failed;
        }
    }
}

std::uint32_t wait_event_or_process(NamedEvent& event, int process_fd, int timeout_ms)
{
    // The event's change notifications wake us; a short poll covers a
    // filesystem without them.
    constexpr int kSafetyPollMs = 250;
    const std::int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    for (;;) {
        // Draining comes before the test: a set that lands between the two leaves its notification
        // pending and ends the poll at once. In the other order it could be swallowed.
        event.drain_notifications();
        if (event.is_set())
            return kWaitEvent;
        pollfd fds[2] = {{process_fd, POLLIN, 0}, {event.notification_fd(), POLLIN, 0}};
        const int count = event.notification_fd() >= 0 ? 2 : 1;
        const std::int64_t now = monotonic_ms();
        int nap = kSafetyPollMs;
        if (deadline >= 0) {
            if (now >= deadline) {
                set_last_error(kTimeout);
                return kWaitTimeout;
            }
            // With 1000 ms left the nap is 250, with 100 left it is 100. A nap that runs out only
            // leads to another look at the event and the deadline.
            nap = static_cast<int>(std::min<std::int64_t>(nap, deadline - now));
        }
        const int rc = ::poll(fds, count, nap);
        if (rc < 0 && errno != EINTR) {
            fail(errno);
            return kWaitFailed;
        }
        if (rc > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) {
            fail(EBADF);
            return kWaitFailed;
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            // Both at once: the event wins, as the first handle does.
            event.drain_notifications();
            return event.is_set() ? kWaitEvent : kWaitProcess;
        }
    }
}

// The child finds handles[i] at child_handle_number(i), while the caller's own descriptors stay
// open here. Without reap the caller must wait for the pid itself, or the ended child remains a
// zombie.
pid_t spawn_with_handles(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<int>& handles, bool reap)
{
    // Copies above any target number, so the dup2 sequence cannot clobber
    // a handle that is still to be moved.
    const int first_free = child_handle_number(handles.size());
    std::vector<int> copies;
    auto close_copies = [&copies] {
        for (int c : copies)
            ::close(c);
    };
    for (int h : handles) {
        const int c = ::fcntl(h, F_DUPFD_CLOEXEC, first_free + 16);
        if (c < 0) {
            const int err = errno;
            close_copies();
            return fail(err);
        }
        copies.push_back(c);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The posix_spawn family returns its error instead of setting errno, so rc carries the first
    // failure through to fail.
    int rc = 0;
    for (std::size_t i = 0; i < copies.size() && rc == 0; ++i)
        rc = posix_spawn_file_actions_adddup2(&actions, copies[i], child_handle_number(i));
    // File actions run in order, so this must follow the dup2 steps: it closes their source copies
    // too, along with any other descriptor from first_free up.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, first_free);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close_copies();
    if (rc != 0)
        return fail(rc);
    // The child outlives our interest in it; reap it whenever it ends.
    if (reap)
        std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    set_last_error(kSuccess);
    return pid;
}

}  // namespace orvane::sys
