/*
 * Keeps an event's state in a two-byte file shared between processes, and wakes waiters through
 * inotify on that file. Setting, resetting, looking and consuming each take the state lock around
 * their read and write, so seeing a signal and taking it is one step for processes and threads
 * alike. A wait loops over draining old notifications, trying to consume, and sleeping until the
 * file is written or a short nap ends.
 */
#include "sys/named_event.h"

#include "sys/win_error.h"

#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvane::sys {

namespace {

// State file: two bytes, [signalled, manual_reset].
struct EventState {
    char signalled = 0;
    char manual = 0;
};

// Longest single sleep in wait(): the state is looked at again after about 50 ms even when inotify
// is unavailable or reports nothing.
constexpr int kSafetyPollMs = 50;

}  // namespace

NamedEvent::NamedEvent(std::unique_ptr<NamedObject> object) : object_(std::move(object))
{
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ >= 0 && ::inotify_add_watch(inotify_fd_, object_->path().c_str(), IN_MODIFY) < 0) {
        ::close(inotify_fd_);
        inotify_fd_ = -1;
    }
}

NamedEvent::~NamedEvent()
{
    if (inotify_fd_ >= 0)
        ::close(inotify_fd_);
}

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, bool manual_reset, bool initially_set,
                                               bool* already_existed, std::uint32_t* error)
{
    auto init = [&](int fd) {
        EventState s;
        s.signalled = initially_set ? 1 : 0;
        s.manual = manual_reset ? 1 : 0;
        return ::ftruncate(fd, 0) == 0 && write_state(fd, &s, sizeof s);
    };
    auto object = NamedObject::join(name, ".event", NamedObject::Mode::CreateOrOpen, init, already_existed, error);
    if (!object)
        return nullptr;
    const bool existed = already_existed && *already_existed;
    std::unique_ptr<NamedEvent> event(new NamedEvent(std::move(object)));
    set_last_error(existed ? kAlreadyExists : kSuccess);
    return event;
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name, std::uint32_t* error)
{
    auto object = NamedObject::join(name, ".event", NamedObject::Mode::OpenExisting, {}, nullptr, error);
    if (!object)
        return nullptr;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(object)));
}

bool NamedEvent::set()
{
    NamedObject::StateLock lock(*object_);
    EventState s;
    if (!lock.ok() || !read_state(object_->state_fd(), &s, sizeof s)) {
        set_last_error(kGenFailure);
        return false;
    }
    s.signalled = 1;
    if (!write_state(object_->state_fd(), &s, sizeof s)) {
        set_last_error(win_error_from_errno(errno));
        return false;
    }
    return true;
}

bool NamedEvent::reset()
{
    NamedObject::StateLock lock(*object_);
    EventState s;
    if (!lock.ok() || !read_state(object_->state_fd(), &s, sizeof s))
        return false;
    s.signalled = 0;
    return write_state(object_->state_fd(), &s, sizeof s);
}

bool NamedEvent::is_set() const
{
    NamedObject::StateLock lock(*object_);
    EventState s;
    return lock.ok() && read_state(object_->state_fd(), &s, sizeof s) && s.signalled;
}

bool NamedEvent::try_consume()
{
    NamedObject::StateLock lock(*object_);
    EventState s;
    if (!lock.ok() || !read_state(object_->state_fd(), &s, sizeof s) || !s.signalled)
        return false;
    // A manual-reset event stays set for later waiters until reset(). An auto-reset one is cleared
    // under the same lock that saw it set, so two waiters cannot both take one signal.
    if (!s.manual) {
        s.signalled = 0;
        write_state(object_->state_fd(), &s, sizeof s);
    }
    return true;
}

void NamedEvent::drain_notifications()
{
    if (inotify_fd_ < 0)
        return;
    char buf[4096];
    // The descriptor is non-blocking, so the loop ends once the queue is empty. The records
    // themselves are not needed; the state file tells what happened.
    while (::read(inotify_fd_, buf, sizeof buf) > 0) {
    }
}

WaitResult NamedEvent::wait(int timeout_ms)
{
    const std::int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    for (;;) {
        // Drain before looking: a set() that comes after the look leaves a record, which ends the
        // poll at once. Draining after the look could throw that record away and leave the signal
        // unnoticed until the nap ends.
        drain_notifications();
        if (try_consume())
            return WaitResult::Signaled;
        const std::int64_t now = monotonic_ms();
        // Tested after try_consume(), so a timeout of 0 still takes a signal that is already
        // there.
        if (deadline >= 0 && now >= deadline) {
            set_last_error(kTimeout);
            return WaitResult::Timeout;
        }
        int nap = kSafetyPollMs;
        // With 20 ms left the nap is 20; with 300 ms left it stays 50.
        if (deadline >= 0)
            nap = static_cast<int>(std::min<std::int64_t>(nap, deadline - now));
        if (inotify_fd_ >= 0) {
            pollfd p {inotify_fd_, POLLIN, 0};
            ::poll(&p, 1, nap);
        } else {
            ::usleep(static_cast<useconds_t>(nap) * 1000);
        }
    }
}

}  // namespace orvane::sys
