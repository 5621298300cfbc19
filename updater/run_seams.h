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
// The updater users run (fennrow in bin/) is built without them: it keeps
// the real waits and does nothing else here.
namespace orvane::update {

enum class RunWait { OldClient, Pause, NewClientWatch, FirstFrame };

int run_wait_ms(RunWait which);

// Reads the environment; from then on file steps are step points too.
void install_run_seams();

// A step point at the start of step `step` of the update run.
void run_step_point(int step);

void run_trace(const QString& text);

bool fade_after_worker();

}  // namespace orvane::update
