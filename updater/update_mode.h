#pragma once

namespace orvane::update {

// Update mode of the updater: shows the restart splash, tells the old client
// to quit once its first frame is on screen, runs the update on a worker
// thread and quits once the worker has finished and, after a success, the
// splash has faded out. Returns the process exit code: 0 updated, 1 the run
// failed, 2 the command line or the start-up failed.
int run_update_mode(int& argc, char** argv);

}  // namespace orvane::update
