#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

namespace orvane::platform {

// Publishes what the user-interface thread is doing so that a stall can be
// seen from outside.
class HangMonitor {
public:
    explicit HangMonitor(const QString& log_folder);
    ~HangMonitor();
    HangMonitor(const HangMonitor&) = delete;
    HangMonitor& operator=(const HangMonitor&) = delete;

    std::int32_t swap_event_type(std::int32_t event_type);
    std::int32_t swap_view_kind(std::int32_t view_kind);
    std::int32_t event_type() const { return event_type_.load(); }
    std::int32_t view_kind() const { return view_kind_.load(); }
    bool sampler_ready() const;

private:
    std::atomic<std::int32_t> event_type_ {0};
    std::atomic<std::int32_t> view_kind_ {0};
};

}  // namespace orvane::platform
