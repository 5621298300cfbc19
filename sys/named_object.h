#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::sys {

// The files behind one named kernel-object stand-in. A named object "exists"
// while some process holds a handle to it: every handle keeps a shared lock on
// "<path>.ref", so a holder that dies (even by SIGKILL) stops counting at
// once, exactly like a Windows handle closed by the system.
//
// The state file "<path>" carries the object's state; its exclusive flock
// serialises state changes and the join itself.
class NamedObject {
public:
    enum class Mode { CreateOrOpen, OpenExisting };

    // init(fd) writes the initial state of a new object (or of one whose
    // last holder is gone). On failure returns null and sets *error.
    static std::unique_ptr<NamedObject> join(const std::string& name, const char* kind, Mode mode,
                                             const std::function<bool(int fd)>& init, bool* existed,
                                             std::uint32_t* error);
    ~NamedObject();

    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    int state_fd() const { return state_fd_; }
    const std::string& path() const { return path_; }

    // Holds the state lock for the life of the guard.
    class StateLock {
    public:
        explicit StateLock(const NamedObject& object);
        ~StateLock();
        bool ok() const { return ok_; }

    private:
        const NamedObject& object_;
        bool ok_;
    };

private:
    NamedObject(std::string path, int state_fd, int ref_fd);

    std::string path_;
    int state_fd_ = -1;
    int ref_fd_ = -1;
    // flock does not exclude threads sharing one descriptor.
    mutable std::mutex thread_lock_;
};

// Reads or writes a small record at offset 0 of the state file.
bool read_state(int fd, void* data, std::size_t size);
bool write_state(int fd, const void* data, std::size_t size);

std::int64_t monotonic_ms();

}  // namespace orvane::sys
