#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace orvane::sys {

// Exit codes of processes that are not our children. A process that wants
// its code known writes a small record when it exits normally:
// runtime_dir() + "/exit/<pid>-<start time>.status" holding the decimal
// code. The start time (field 22 of /proc/<pid>/stat) keeps a reused pid
// from reading an older process's record. A process that dies by a signal
// (SIGKILL, a crash) writes none, and its code "cannot be read".

// The start time of `pid` in clock ticks since boot; 0 when it is gone.
std::uint64_t process_start_time(pid_t pid);

// The pid behind a pidfd of this process; -1 when `fd` is none.
pid_t pidfd_process_id(int fd);

// Makes the calling process write its record when it ends through exit()
// or a return from main. Call once, early; false when the record path
// cannot be prepared (the code then stays unknown).
bool record_exit_status_on_exit();

// Reads and deletes the record of a process that has ended. False when
// there is none or it does not hold a number.
bool take_exit_status(pid_t pid, std::uint64_t start_time, int* code);

}  // namespace orvane::sys
