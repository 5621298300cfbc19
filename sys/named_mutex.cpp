/*
 * Builds a recursive, cross-process mutex from two layers. Threads sharing a handle first compete
 * for taken_ under thread_lock_; the winner then polls for an exclusive flock on the ".own" file,
 * which excludes other handles and processes. A byte in the state file is set after the flock is
 * won and cleared before it is given up, so a new owner that finds it set knows the last one never
 * released. Release must come from the owning thread, once per successful wait.
 */
#include "sys/named_mutex.h"

#include "sys/win_error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane::sys {

namespace {

// State file: one byte, 1 while an owner holds the mutex. Finding it set
// after taking the ownership lock means the previous owner died holding it.
bool init_mutex(int fd)
{
    const char held = 0;
    return ::ftruncate(fd, 0) == 0 && write_state(fd, &held, 1);
}

int open_own(const std::string& path)
{
    // The ownership lock has its own file because the state file's flock is held only briefly, for
    // joins and state changes; a long-held mutex on that file would block both.
    return ::open((path + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::unique_ptr<NamedObject> join_mutex(const std::string& name, NamedObject::Mode mode, bool* existed,
                                        std::uint32_t* error)
{
    return NamedObject::join(name, ".mutex", mode, init_mutex, existed, error);
}

}  // namespace

NamedMutex::NamedMutex(std::unique_ptr<NamedObject> object, int own_fd)
    : object_(std::move(object)), own_fd_(own_fd)
{
}

NamedMutex::~NamedMutex()
{
    if (recursion_ > 0) {
        // A handle closed while owned leaves the mutex abandoned, as on Windows.
        recursion_ = 0;
        ::flock(own_fd_, LOCK_UN);
    }
    if (own_fd_ >= 0)
        ::close(own_fd_);
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool* already_existed,
                                               std::uint32_t* error)
{
    auto object = join_mutex(name, NamedObject::Mode::CreateOrOpen, already_existed, error);
    if (!object)
        return nullptr;
    const int own = open_own(object->path());
    if (own < 0) {
        const std::uint32_t code = win_error_from_errno(errno);
        set_last_error(code);
        if (error)
            *error = code;
        return nullptr;
    }
    set_last_error(already_existed && *already_existed ? kAlreadyExists : kSuccess);
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(object), own));
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name, std::uint32_t* error)
{
    auto object = join_mutex(name, NamedObject::Mode::OpenExisting, nullptr, error);
    if (!object)
        return nullptr;
    const int own = open_own(object->path());
    if (own < 0) {
        const std::uint32_t code = win_error_from_errno(errno);
        set_last_error(code);
        if (error)
            *error = code;
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(object), own));
}

WaitResult NamedMutex::wait(int timeout_ms)
{
    const std::thread::id me = std::this_thread::get_id();
    const std::int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    {
        std::unique_lock<std::mutex> lock(thread_lock_);
        // A nested wait by the owner touches neither the flock nor the state byte. Three waits
        // leave recursion_ at 3, and only the third release() frees the mutex.
        if (taken_ && owner_ == me && recursion_ > 0) {
            ++recursion_;
            return WaitResult::Signaled;
        }
        while (taken_) {
            if (deadline < 0) {
                released_.wait(lock);
                continue;
            }
            // Recomputed on each pass, since a wake-up may be spurious or another thread may have
            // taken the mutex first.
            const std::int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                set_last_error(kTimeout);
                return WaitResult::Timeout;
            }
            released_.wait_for(lock, std::chrono::milliseconds(left));
        }
        taken_ = true;
        owner_ = me;
    }
    // Undoes the claim on taken_ when the flock cannot be had, and wakes one thread of this handle
    // so that it can try for itself.
    const auto give_up = [this](WaitResult result) {
        std::lock_guard<std::mutex> lock(thread_lock_);
        taken_ = false;
        owner_ = {};
        released_.notify_one();
        return result;
    };
    // Short holds (a journal append) are common: start with short naps so a
    // waiter does not lose whole milliseconds to each of them.
    std::int64_t nap_us = 50;
    for (;;) {
        if (::flock(own_fd_, LOCK_EX | LOCK_NB) == 0)
            break;
        // A busy lock and an interrupted call both lead to another try; other errors end the wait.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            set_last_error(win_error_from_errno(errno));
            return give_up(WaitResult::Failed);
        }
        const std::int64_t now = monotonic_ms();
        if (deadline >= 0 && now >= deadline) {
            set_last_error(kTimeout);
            return give_up(WaitResult::Timeout);
        }
        // Never sleeps past the deadline: with 2 ms left, a nap of 3200 us is cut to 2000.
        const std::int64_t nap = deadline < 0 ? nap_us : std::min<std::int64_t>(nap_us, (deadline - now) * 1000);
        ::usleep(static_cast<useconds_t>(nap));
        // The nap doubles from 50 us through 100, 200 and so on to 3200, then stays at 5000, which
        // bounds both the polling cost and the delay in noticing a release.
        nap_us = std::min<std::int64_t>(nap_us * 2, 5000);
    }
    char held = 0;
    {
        NamedObject::StateLock lock(*object_);
        read_state(object_->state_fd(), &held, 1);
        const char now_held = 1;
        write_state(object_->state_fd(), &now_held, 1);
    }
    std::lock_guard<std::mutex> lock(thread_lock_);
    // Set only now that the flock is held, so a release() during the polling above is refused as
    // not owned.
    recursion_ = 1;
    return held ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool NamedMutex::release()
{
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (!taken_ || recursion_ <= 0 || owner_ != std::this_thread::get_id()) {
        set_last_error(288);  // ERROR_NOT_OWNER
        return false;
    }
    if (--recursion_ > 0)
        return true;
    {
        // The byte is cleared while the flock is still held. After the unlock, a new owner could
        // read the old 1 and report the mutex abandoned, or have its own 1 overwritten with 0.
        NamedObject::StateLock state_lock(*object_);
        const char held = 0;
        write_state(object_->state_fd(), &held, 1);
    }
    const bool unlocked = ::flock(own_fd_, LOCK_UN) == 0;
    taken_ = false;
    owner_ = {};
    released_.notify_one();
    return unlocked;
}

}  // namespace orvane::sys
