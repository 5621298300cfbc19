#pragma once

#include <QString>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace orvane::platform {

// Creates the run folder "diagnostics/<run id>" in `log_folder`, opens the
// diagnostic journal there, prepares every crash file name and buffer,
// installs the crash filter for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// and starts the report publisher. Runs once per process; a second call
// does nothing. The outcome is publisher_start_error().
void install_crash_handler(const QString& log_folder);

// 0 when the filter is installed and the publisher reported ready; 206 for
// a crash path that is too long, 29 when the journal could not be opened
// (no filter in either case); 1460 when the publisher did not report ready
// within 5000 ms; otherwise the system error of starting it.
std::uint32_t publisher_start_error();

// How far the user got: 0 at start, 1 while the main window builds a
// control window, 2 once one has been shown. Atomic; any thread.
void set_crash_phase(std::int32_t phase);
std::int32_t crash_phase();

// Starts "dorvish" from the program's folder with a process handle of this
// client and a ready event, and waits up to 5000 ms for the event.
std::uint32_t start_report_publisher(const QString& run_folder);

// The calling thread's stack in the crash report's frame format
// ("module@stamp:size+offset" joined by ";"); the first frame is this call.
QString capture_stack_text();

// Turns off libunwind's global cache: a walk from the crash filter must not
// wait on (or read stale entries of) a cache other threads are changing
// while they load and unload libraries. Called when the filter is installed.
void prepare_crash_stack_walk();

// Walks the stack of a signal context (a ucontext_t) into `buffer`, which
// stays NUL-terminated; at most 32 frames. Async-signal-safe once the
// module table exists. Returns the text's length.
std::size_t format_crash_stack(void* signal_context, char* buffer, std::size_t size);

// The fixed 32-bit code a crash signal is reported with (0xC0000005 for
// SIGSEGV, ...); 0 for other signals.
std::uint32_t crash_exception_code(int signal);

// The crash filter itself (a SA_SIGINFO handler).
void crash_exception_filter(int signal, siginfo_t* info, void* context);

#ifdef ORVANE_TEST_SEAMS
// Shrinks the crash report buffer so tests can make a report too long.
void set_crash_report_capacity_for_test(std::size_t bytes);
// Makes the filter fault once it has written the report.
void set_crash_filter_fault_for_test();
// The crash text file's path as prepared by the installer.
QString crash_text_path_for_test();
#endif

}  // namespace orvane::platform
