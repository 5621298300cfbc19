#pragma once

#include <QString>

namespace orvane::app {

// The client-ready event named by "--update-ready-event <name>"; the last
// such pair wins, a switch without a following argument is ignored.
QString update_ready_event_from_arguments(int argc, const char* const* argv);

}  // namespace orvane::app
