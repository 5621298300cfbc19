#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <sys/types.h>

class QTimer;

namespace orvane::sys {
class NamedSection;
}

namespace orvane::platform {

// Lets a separate process, the hang sampler, watch the user-interface
// thread: the thread writes a heartbeat every 200 ms into a small shared
// section and publishes which event type and view kind it is handling; the
// sampler samples the thread's stack when the heartbeat stops. Every failure
// is one warning and leaves the client running without hang sampling.
class HangMonitor {
public:
    // Must be made on the user-interface thread. The sampler program is
    // "tamsel" in `program_folder` (the application's folder when empty).
    explicit HangMonitor(const QString& log_folder, const QString& program_folder = QString());
    ~HangMonitor();
    HangMonitor(const HangMonitor&) = delete;
    HangMonitor& operator=(const HangMonitor&) = delete;

    // Publish the value and return the previous one; 0 without a section.
    std::int32_t swap_event_type(std::int32_t event_type);
    std::int32_t swap_view_kind(std::int32_t view_kind);
    // The published values; 0 without a section.
    std::int32_t event_type() const;
    std::int32_t view_kind() const;

    // True while the sampler runs and has said it is ready.
    bool sampler_ready();
    void beat();

    QString section_name() const { return section_name_; }
    pid_t sampler_pid() const { return sampler_pid_; }

    // Section layout, shared with the sampler.
    static constexpr std::size_t kSectionSize = 24;
    static constexpr std::size_t kHeartbeatOffset = 0;
    static constexpr std::size_t kEventTypeOffset = 8;
    static constexpr std::size_t kStopFlagOffset = 12;
    static constexpr std::size_t kStatusOffset = 16;
    static constexpr std::size_t kViewKindOffset = 20;

private:
    bool sampler_running();
    std::int32_t* field(std::size_t offset) const;

    std::unique_ptr<sys::NamedSection> section_;
    QString section_name_;
    pid_t sampler_pid_ = 0;
    bool sampler_ended_ = false;
    bool status_logged_ = false;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace orvane::platform
