#pragma once

#include <QObject>

namespace orvane::diagnostics {

// A companion program's quit request. The companion-process guard asks a
// helper to stop with SIGTERM; the handler only sets a flag and wakes the
// event loop through a self-pipe.

// Installs the SIGTERM handler and then unblocks SIGTERM, so a request
// that was pending at exec is taken at once. Call first in main.
void install_quit_signal();

// True once SIGTERM has arrived. Long loops ask between items.
bool quit_requested();

// Quits the application's event loop with 0 when the request arrives; a
// request that came earlier quits it as soon as it runs.
void quit_loop_on_request(QObject* context);

}  // namespace orvane::diagnostics
