#pragma once

#include "diagnostics/stack_snapshot.h"

#include <cstdint>

#include <sys/types.h>
#include <sys/user.h>

namespace orvane::platform {

// One stop of one thread of another process: seize and interrupt it,
// read its registers and copy its stack, then let it go. The thread is
// stopped only between the seize and the detach, and is never left
// stopped or traced on any path that can reach the detach.
struct ThreadCapture {
    std::uint32_t stop_error = 0;     // the thread could not be stopped at all
    std::uint32_t capture_error = 0;  // registers or stack could not be read
    std::uint32_t resume_error = 0;   // the detach failed
    std::int64_t suspend_ms = 0;      // from seize to detach
    user_regs_struct regs {};
};

ThreadCapture capture_thread(pid_t pid, pid_t tid, StackSnapshot* snapshot);

// True when this process may trace `tid`: one seize, interrupt and detach.
// Returns the Windows-style error (5 for a refused trace) or 0.
std::uint32_t check_thread_traceable(pid_t tid);

}  // namespace orvane::platform
