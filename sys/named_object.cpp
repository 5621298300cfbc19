/*
 * Joins a process to a named object made of a state file and a ".ref" file, and provides the
 * locked access to its state. Joining holds the state file's exclusive flock throughout, tests the
 * ref file for other holders, writes a first state if there are none, and then keeps a shared lock
 * on the ref file for the life of the handle. StateLock later takes the same state flock around
 * each change, with an in-process mutex in front of it.
 */
#include "sys/named_object.h"

#include "sys/runtime_dir.h"
#include "sys/win_error.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {

namespace {

int open_file(const std::string& path, bool create)
{
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor, and the locks tied to it, out of programs started later.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (create)
        flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int flock_retry(int fd, int op)
{
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::int64_t monotonic_ms()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 3 s and 250000000 ns give 3250. The clock ignores changes to the wall time, so deadlines
    // built on it hold.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool read_state(int fd, void* data, std::size_t size)
{
    ssize_t n;
    do {
        n = ::pread(fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    // A short read counts as failure: asking for 2 bytes of an empty file gets 0 and returns
    // false.
    return n == static_cast<ssize_t>(size);
}

bool write_state(int fd, const void* data, std::size_t size)
{
    ssize_t n;
    do {
        n = ::pwrite(fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

NamedObject::NamedObject(std::string path, int state_fd, int ref_fd)
    : path_(std::move(path)), state_fd_(state_fd), ref_fd_(ref_fd)
{
}

NamedObject::~NamedObject()
{
    // Closing the descriptor gives up the shared lock, so this handle stops counting as a holder.
    // The files stay on disk.
    if (ref_fd_ >= 0)
        ::close(ref_fd_);
    if (state_fd_ >= 0)
        ::close(state_fd_);
}

std::unique_ptr<NamedObject> NamedObject::join(const std::string& name, const char* kind, Mode mode,
                                               const std::function<bool(int)>& init, bool* existed,
                                               std::uint32_t* error)
{
    auto fail = [error](std::uint32_t code) -> std::unique_ptr<NamedObject> {
        set_last_error(code);
        if (error)
            *error = code;
        return nullptr;
    };
    if (existed)
        *existed = false;
    const std::string path = object_path(name, kind);
    if (path.empty())
        return fail(last_error());

    const bool create = mode == Mode::CreateOrOpen;
    const int state_fd = open_file(path, create);
    if (state_fd < 0)
        return fail(win_error_from_errno(errno));
    if (flock_retry(state_fd, LOCK_EX) != 0) {
        // Saved first, because close() may change errno.
        const int err = errno;
        ::close(state_fd);
        return fail(win_error_from_errno(err));
    }
    auto unlock_close = [&](int fd_to_close) {
        flock_retry(state_fd, LOCK_UN);
        ::close(state_fd);
        if (fd_to_close >= 0)
            ::close(fd_to_close);
    };

    const int ref_fd = open_file(path + ".ref", true);
    if (ref_fd < 0) {
        const int err = errno;
        unlock_close(-1);
        return fail(win_error_from_errno(err));
    }
    // Nobody else holds a handle when an exclusive lock on the ref file is free.
    const bool alive = flock_retry(ref_fd, LOCK_EX | LOCK_NB) != 0;
    // errno still comes from the lock attempt: EWOULDBLOCK means another handle has its shared
    // lock, while other errors say nothing about holders and end the join.
    if (alive && errno != EWOULDBLOCK) {
        const int err = errno;
        unlock_close(ref_fd);
        return fail(win_error_from_errno(err));
    }
    if (!alive) {
        if (!create) {
            // Files left behind by past holders do not make an object exist; without a live lock
            // an open reports not found.
            flock_retry(ref_fd, LOCK_UN);
            unlock_close(ref_fd);
            return fail(kFileNotFound);
        }
        if (init && !init(state_fd)) {
            const int err = errno;
            unlock_close(ref_fd);
            return fail(err ? win_error_from_errno(err) : kGenFailure);
        }
    }
    // Join the holders. The state lock keeps others out while the lock is converted.
    if (flock_retry(ref_fd, LOCK_SH) != 0) {
        const int err = errno;
        unlock_close(ref_fd);
        return fail(win_error_from_errno(err));
    }
    flock_retry(state_fd, LOCK_UN);
    if (existed)
        *existed = alive;
    set_last_error(alive ? kAlreadyExists : kSuccess);
    if (error)
        *error = alive ? kAlreadyExists : kSuccess;
    return std::unique_ptr<NamedObject>(new NamedObject(path, state_fd, ref_fd));
}

NamedObject::StateLock::StateLock(const NamedObject& object) : object_(object), ok_(false)
{
    // Thread mutex first, then flock; the destructor undoes them in reverse. The mutex is taken
    // even if the flock then fails, so callers must check ok() before relying on the state.
    object_.thread_lock_.lock();
    ok_ = flock_retry(object_.state_fd_, LOCK_EX) == 0;
}

NamedObject::StateLock::~StateLock()
{
    if (ok_)
        flock_retry(object_.state_fd_, LOCK_UN);
    object_.thread_lock_.unlock();
}

}  // namespace orvane::sys
