#pragma once

#include <QString>

// The updater program's test seams. Test builds (ORVANE_TEST_SEAMS) read
// them from the environment:
//   ORVANE_UPDATER_WAITS  "old=<ms>,pause=<ms>,watch=<ms>,frame=<ms>" in place
//                         of the 120000, 500, 10000 and 120000 ms waits
//   ORVANE_UPDATER_KILL_AT N: the process kills itself with SIGKILL at the
//                         Nth step point (run steps and file steps counted)
//   ORVANE_UPDATER_TRACE  a file to append step points ("step <n> run <step>",
//                         "step <n> file <kind> <path>") and the splash's
//                         first frame to
//   ORVANE_UPDATER_FAIL_AT N[,M...]: the file steps that would be step
//                         points N, M, ... fail instead, as a file the system
//                         will not let us change (EACCES); each failed step
//                         takes its number ("step <n> fail")
//   ORVANE_UPDATER_FADE_AFTER_WORKER any value: the splash starts fading only
//                         once the worker has finished
// The updater users run (fennrow in bin/) is built without them and links
// no seam code (run_seams.cpp): the plain inline versions below keep the
// real waits and do nothing else.
namespace orvane::update {

enum class RunWait { OldClient, Pause, NewClientWatch, FirstFrame };

// The waits of the update run, in milliseconds.
constexpr int real_wait_ms(RunWait which)
{
    switch (which) {
    case RunWait::OldClient: return 120000;
    case RunWait::Pause: return 500;
    case RunWait::NewClientWatch: return 10000;
    case RunWait::FirstFrame: return 120000;
    }
    return 0;
}

#ifdef ORVANE_TEST_SEAMS

int run_wait_ms(RunWait which);

// Reads the environment; from then on file steps are step points too.
void install_run_seams();

// A step point at the start of step `step` of the update run.
void run_step_point(int step);

void run_trace(const QString& text);

bool fade_after_worker();

#else

inline int run_wait_ms(RunWait which) { return real_wait_ms(which); }
inline void install_run_seams() {}
inline void run_step_point(int) {}
inline void run_trace(const QString&) {}
inline bool fade_after_worker() { return false; }

#endif

}  // namespace orvane::update
