#include "sys/named_mutex.h"

#include "sys/win_error.h"

#include <cerrno>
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
    if (recursion_ > 0 && owner_ == std::this_thread::get_id()) {
        ++recursion_;
        return WaitResult::Signaled;
    }
    const std::int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    // Short holds (a journal append) are common: start with short naps so a
    // waiter does not lose whole milliseconds to each of them.
    std::int64_t nap_us = 50;
    for (;;) {
        if (::flock(own_fd_, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            set_last_error(win_error_from_errno(errno));
            return WaitResult::Failed;
        }
        const std::int64_t now = monotonic_ms();
        if (deadline >= 0 && now >= deadline) {
            set_last_error(kTimeout);
            return WaitResult::Timeout;
        }
        const std::int64_t nap = deadline < 0 ? nap_us : std::min<std::int64_t>(nap_us, (deadline - now) * 1000);
        ::usleep(static_cast<useconds_t>(nap));
        nap_us = std::min<std::int64_t>(nap_us * 2, 5000);
    }
    NamedObject::StateLock lock(*object_);
    char held = 0;
    read_state(object_->state_fd(), &held, 1);
    const char now_held = 1;
    write_state(object_->state_fd(), &now_held, 1);
    owner_ = std::this_thread::get_id();
    recursion_ = 1;
    return held ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool NamedMutex::release()
{
    if (recursion_ <= 0 || owner_ != std::this_thread::get_id()) {
        set_last_error(288);  // ERROR_NOT_OWNER
        return false;
    }
    if (--recursion_ > 0)
        return true;
    {
        NamedObject::StateLock lock(*object_);
        const char held = 0;
        write_state(object_->state_fd(), &held, 1);
    }
    owner_ = {};
    return ::flock(own_fd_, LOCK_UN) == 0;
}

}  // namespace orvane::sys
