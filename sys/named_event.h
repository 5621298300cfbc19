#pragma once

#include "sys/named_mutex.h"
#include "sys/named_object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::sys {

// A named event shared between processes, auto-reset or manual-reset, like
// a Windows named event. Waiters sleep on inotify of the state file, with a
// short poll as a safety net.
class NamedEvent {
public:
    static std::unique_ptr<NamedEvent> create(const std::string& name, bool manual_reset, bool initially_set,
                                              bool* already_existed, std::uint32_t* error);
    // Opens an existing event; error 2 when nobody holds one.
    static std::unique_ptr<NamedEvent> open(const std::string& name, std::uint32_t* error);

    bool set();
    bool reset();
    // Consumes the signal of an auto-reset event.
    WaitResult wait(int timeout_ms);
    // Non-consuming look at the state.
    bool is_set() const;

    // A descriptor that becomes readable when the state may have changed;
    // drain it with drain_notifications(). -1 when inotify is unavailable.
    int notification_fd() const { return inotify_fd_; }
    void drain_notifications();

    ~NamedEvent();

private:
    NamedEvent(std::unique_ptr<NamedObject> object);
    bool try_consume();

    std::unique_ptr<NamedObject> object_;
    int inotify_fd_ = -1;
};

}  // namespace orvane::sys
