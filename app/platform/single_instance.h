#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::sys {
class EventNotifier;
class NamedEvent;
class NamedMutex;
}  // namespace orvane::sys

namespace orvane::platform {

// Decides at start whether this process is the primary client, a second
// start (which asks the primary to come forward) or unable to tell.
class SingleInstance : public QObject {
public:
    enum State : std::int32_t { Primary = 0, Secondary = 1, Failed = 2 };

    SingleInstance(const QString& instance_name, const QString& client_ready_event_name);
    ~SingleInstance() override;

    std::int32_t state() const { return state_; }
    std::uint32_t error_code() const { return error_code_; }

    // For a second start: true when the primary was signalled.
    bool activate_existing();
    // For the primary: marks the window and runs `activation` on this thread
    // once per signal. False with the error code set on failure.
    bool listen(quintptr native_window, std::function<void()> activation);

private:
    QString window_property_name_;
    std::shared_ptr<sys::NamedMutex> instance_mutex_;
    std::unique_ptr<sys::NamedEvent> activation_event_;
    quintptr marked_window_ = 0;
    std::unique_ptr<sys::EventNotifier> notifier_;
    std::int32_t state_ = Failed;
    std::uint32_t error_code_ = 0;
};

}  // namespace orvane::platform
