/*
 * Stops one thread of another process through ptrace just long enough to read its registers and
 * copy its stack, so that later work can use the copy while the thread runs on. A capture goes
 * through seize, interrupt, wait, read and detach; the traceability check takes the same path
 * without the read. Once the seize has succeeded, every path ends in release(), whatever failed in
 * between. Failures are reported as Windows error codes, mostly converted from errno.
 */
#include "diagnostics/thread_capture.h"

#include "sys/named_object.h"
#include "sys/win_error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>

namespace orvane::platform {
namespace {

// Used where no system call failed and errno has nothing to convert: the stack pointer lies in no
// mapping, or the copy returned no bytes.
constexpr std::uint32_t kInvalidAddress = 487;

// Must run directly after the failed call, before another one can change errno.
std::uint32_t last_errno_code()
{
    return sys::win_error_from_errno(errno);
}

// Waits for the stop our interrupt asked for. A signal that happened to be
// delivered first stops the thread too; it is handed back at the detach.
bool wait_for_stop(pid_t tid, int* pass_signal, std::uint32_t* error)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(tid, &status, __WALL);
    } while (r < 0 && errno == EINTR);
    if (r != tid) {
        *error = last_errno_code();
        return false;
    }
    if (!WIFSTOPPED(status)) {
        *error = sys::kInvalidParameter;  // the thread ended meanwhile
        return false;
    }
    // The stop from our interrupt carries an event number above bit 16. A plain signal has 0
    // there: SIGUSR1 gives status 0x0a7f, so 10 is kept for the detach.
    if ((status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP)
        *pass_signal = WSTOPSIG(status);
    return true;
}

// The end of the mapping of `pid` that holds `address`, or 0.
std::uint64_t region_end(pid_t pid, std::uint64_t address)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", int(pid));
    FILE* maps = std::fopen(path, "re");
    if (!maps)
        return 0;
    std::uint64_t end = 0;
    unsigned long long low = 0;
    unsigned long long high = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        // The upper bound of a mapping is exclusive, so an address equal to `high` belongs to the
        // next mapping, if any.
        if (std::sscanf(line, "%llx-%llx", &low, &high) == 2 && address >= low && address < high) {
            end = high;
            break;
        }
    }
    std::fclose(maps);
    return end;
}

// The thread must be stopped, or the stack would change during the copy. The stack grows
// downwards, so the live frames lie from rsp up to the end of the mapping.
void copy_stack(pid_t pid, const user_regs_struct& regs, StackSnapshot* snapshot, std::uint32_t* error)
{
    snapshot->start = regs.rsp;
    snapshot->region_end = region_end(pid, regs.rsp);
    snapshot->copied = 0;
    if (snapshot->region_end == 0) {
        *error = kInvalidAddress;
        return;
    }
    const std::size_t wanted =
        std::size_t(std::min<std::uint64_t>(snapshot->region_end - regs.rsp, StackSnapshot::kCapacity));
    iovec local {snapshot->bytes.data(), wanted};
    iovec remote {reinterpret_cast<void*>(regs.rsp), wanted};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
        *error = n < 0 ? last_errno_code() : kInvalidAddress;
        return;
    }
    // A read may return less than was asked for; what arrived is kept, and `copied` tells how much
    // of the buffer is valid.
    snapshot->copied = std::size_t(n);
}

// Lets the thread go. A tracee that never reached its stop cannot be
// detached while it runs: stop it once more, then detach.
std::uint32_t release(pid_t tid, int pass_signal)
{
    if (::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(long(pass_signal))) == 0)
        return 0;
    // Saved before the second attempt overwrites errno, and returned even if that attempt frees
    // the thread.
    const std::uint32_t error = last_errno_code();
    int again_signal = 0;
    std::uint32_t ignored = 0;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && wait_for_stop(tid, &again_signal, &ignored))
        ::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(long(again_signal)));
    return error;
}

}  // namespace

ThreadCapture capture_thread(pid_t pid, pid_t tid, StackSnapshot* snapshot)
{
    ThreadCapture out;
    const std::int64_t t0 = sys::monotonic_ms();
    // Seizing attaches without stopping the thread. If it fails there is nothing to undo, so this
    // is the one exit without release().
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        out.stop_error = last_errno_code();
        return out;
    }
    int pass_signal = 0;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
        out.capture_error = last_errno_code();
    } else if (wait_for_stop(tid, &pass_signal, &out.capture_error)) {
        if (::ptrace(PTRACE_GETREGS, tid, nullptr, &out.regs) != 0)
            out.capture_error = last_errno_code();
        else
            copy_stack(pid, out.regs, snapshot, &out.capture_error);
    }
    out.resume_error = release(tid, pass_signal);
    // Read after the detach, so the figure covers the whole time from before the seize.
    out.suspend_ms = sys::monotonic_ms() - t0;
    return out;
}

std::uint32_t check_thread_traceable(pid_t tid)
{
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
        return last_errno_code();
    int pass_signal = 0;
    std::uint32_t error = 0;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        error = last_errno_code();
    else
        wait_for_stop(tid, &pass_signal, &error);
    const std::uint32_t resume = release(tid, pass_signal);
    // An error from the stop takes precedence over one from letting go.
    return error != 0 ? error : resume;
}

}  // namespace orvane::platform
