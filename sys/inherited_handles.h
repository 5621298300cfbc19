#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane::sys {

class NamedEvent;

// Inheritable handles, the Linux way: a process handle is a pidfd, an
// unnamed manual-reset event is an eventfd. Both are made close-on-exec;
// only spawn_with_handles passes them on, and then exactly those.
// Failures return -1 / false and set the last error (Windows codes).

// A pidfd of the calling process (synchronise + query rights).
int open_own_process_handle();
// A pidfd of process `pid`; -1 with error 87 when no such process exists
// (it has ended and been reaped, or the id was never valid).
int open_process_handle(pid_t pid);
// An unsignalled eventfd.
int create_unnamed_event();

// Sets the event; false when `fd` is not a usable event.
bool signal_unnamed_event(int fd);

// True when `fd` is an open descriptor of that kind in this process.
bool is_process_handle(int fd);
bool is_event_handle(int fd);

enum class HandleWait { Signaled, Timeout, Failed };
// Waits for an event to be set or a process handle's process to end.
HandleWait wait_handle(int fd, int timeout_ms);

// Waits for a named event and a process at once, the event looked at first
// (WaitForMultipleObjects on the two): 0 when the event is set, 1 when the
// process (a pidfd) has ended, 258 on time-out, 4294967295 on failure.
inline constexpr std::uint32_t kWaitEvent = 0;
inline constexpr std::uint32_t kWaitProcess = 1;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
std::uint32_t wait_event_or_process(NamedEvent& event, int process_fd, int timeout_ms);

// Starts `program` with `args` (argv[1..]) and, besides 0-2, exactly the
// descriptors in `handles`, which the child receives as 3, 4, ... in that
// order (child_handle_number tells the number to put on its command line).
// Returns the child's pid, or -1 with the last error set (2 for a missing
// program). Unless `reap` is false (the caller then waits for it), the child
// is reaped in the background.
pid_t spawn_with_handles(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<int>& handles, bool reap = true);
inline int child_handle_number(std::size_t index) { return 3 + static_cast<int>(index); }

}  // namespace orvane::sys
