#pragma once

#include "app/platform/runtime_event.h"

#include <functional>

namespace orvane::transport {

// Reports a realtime session's runtime event (category "control_runtime") to
// the diagnostic journal, and to the observer when a test set one.
void report_session_event(RuntimeDiagnosticEvent event);

// Tests watch the events sessions report; empty to stop.
void set_session_event_observer(std::function<void(const RuntimeDiagnosticEvent&)> observer);

}  // namespace orvane::transport
