#include "app/diagnostics/hang_monitor.h"

namespace orvane::platform {

HangMonitor::HangMonitor(const QString&) {}

HangMonitor::~HangMonitor() = default;

std::int32_t HangMonitor::swap_event_type(std::int32_t event_type)
{
    return event_type_.exchange(event_type);
}

std::int32_t HangMonitor::swap_view_kind(std::int32_t view_kind)
{
    return view_kind_.exchange(view_kind);
}

bool HangMonitor::sampler_ready() const
{
    return false;
}

}  // namespace orvane::platform
