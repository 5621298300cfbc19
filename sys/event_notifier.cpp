/*
 * Turns each consumed signal of a named event into one callback. The event's descriptor, when it
 * has one, wakes check() promptly, the timer covers signals it misses, and a zero-delay shot picks
 * up one already pending.
 */
#include "sys/event_notifier.h"

#include "sys/named_event.h"

#include <QSocketNotifier>
#include <QTimer>

namespace orvane::sys {

namespace {
constexpr int kSafetyPollMs = 250;
}

EventNotifier::EventNotifier(NamedEvent* event, std::function<void()> activated, QObject* parent)
    : QObject(parent), event_(event), activated_(std::move(activated))
{
    if (event_->notification_fd() >= 0) {
        socket_ = new QSocketNotifier(event_->notification_fd(), QSocketNotifier::Read, this);
        connect(socket_, &QSocketNotifier::activated, this, [this] { check(); });
    }
    poll_ = new QTimer(this);
    poll_->setInterval(kSafetyPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { check(); });
    poll_->start();
    QTimer::singleShot(0, this, [this] { check(); });
}

EventNotifier::~EventNotifier() = default;

void EventNotifier::check()
{
    // Drained before the wait, so that a signal arriving after wait(0) keeps its own wakeup.
    event_->drain_notifications();
    if (event_->wait(0) != WaitResult::Signaled)
        return;
    if (activated_)
        activated_();
}

}  // namespace orvane::sys
