#pragma once

namespace orvane::platform {

// Raised by code around its own warning line about a failure it has already
// reported as a runtime event, so that logging does not report it again.
// Per thread; 0 means "report".
extern thread_local int runtime_event_suppression;

// Raises the calling thread's suppression for the scope's lifetime.
class RuntimeEventSuppressionScope {
public:
    RuntimeEventSuppressionScope() { ++runtime_event_suppression; }
    ~RuntimeEventSuppressionScope() { --runtime_event_suppression; }
    RuntimeEventSuppressionScope(const RuntimeEventSuppressionScope&) = delete;
    RuntimeEventSuppressionScope& operator=(const RuntimeEventSuppressionScope&) = delete;
};

}  // namespace orvane::platform
