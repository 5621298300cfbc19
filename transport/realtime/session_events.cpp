/*
 * Passes each session event to a replaceable observer and then to the runtime journal, under one
 * fixed category. A mutex guards the observer slot.
 */
#include "transport/realtime/session_events.h"

#include <mutex>

namespace orvane::transport {

namespace {
std::mutex observer_mutex;
std::function<void(const RuntimeDiagnosticEvent&)>& observer()
{
    static std::function<void(const RuntimeDiagnosticEvent&)> value;
    return value;
}
}  // namespace

void report_session_event(RuntimeDiagnosticEvent event)
{
    event.category = RuntimeDiagnosticEvent::ControlRuntime;
    std::function<void(const RuntimeDiagnosticEvent&)> copy;
    {
        // The observer runs on a copy, outside the lock, so it may replace itself without
        // deadlock; a replaced observer can still receive a report already under way.
        std::lock_guard<std::mutex> lock(observer_mutex);
        copy = observer();
    }
    if (copy)
        copy(event);
    report_runtime_event(std::move(event));
}

void set_session_event_observer(std::function<void(const RuntimeDiagnosticEvent&)> value)
{
    std::lock_guard<std::mutex> lock(observer_mutex);
    observer() = std::move(value);
}

}  // namespace orvane::transport
