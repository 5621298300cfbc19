#pragma once

#include <QString>

#include <memory>

namespace orvane::sys {
class NamedEvent;
}

namespace orvane::update {

// A named manual-reset event that paces one hand-over between two
// processes: the side that waits creates it (not signalled) and passes the
// name on; the side that is ready sets it with signal_named_event once its
// first frame is on screen. It stays set until reset through handle() or
// until the last process holding it is gone.
class RestartEvent {
public:
    // Creates the event, or opens it when one of that name exists already.
    // A failure leaves handle() null and is not reported otherwise.
    explicit RestartEvent(QString name);
    ~RestartEvent();
    RestartEvent(const RestartEvent&) = delete;
    RestartEvent& operator=(const RestartEvent&) = delete;

    const QString& name() const { return name_; }
    // The event itself, to watch with sys::EventNotifier or to reset; null
    // after a failed creation.
    sys::NamedEvent* handle() const { return event_.get(); }
    // True only when there is an event and it is set right now.
    bool is_signalled() const;

private:
    QString name_;
    std::unique_ptr<sys::NamedEvent> event_;
};

}  // namespace orvane::update
