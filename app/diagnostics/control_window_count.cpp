/*
 * Holds one process-wide counter function in an atomic; counting calls it, or gives 0 while none
 * is registered.
 */
#include "app/diagnostics/control_window_count.h"

#include <atomic>

namespace orvane::ui {

namespace {
std::atomic<ControlWindowCounter> registered {nullptr};
}

void set_control_window_counter(ControlWindowCounter counter)
{
    registered.store(counter);
}

int count_control_windows()
{
    const ControlWindowCounter counter = registered.load();
    return counter ? counter() : 0;
}

}  // namespace orvane::ui
