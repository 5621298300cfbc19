#pragma once

#include "sys/named_object.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::sys {

enum class WaitResult { Signaled, Abandoned, Timeout, Failed };

constexpr int kInfinite = -1;

// A named mutex shared between processes, like a Windows named mutex:
// created not owned, recursive for the owning thread, and released by the
// system when its owner dies; the next waiter then sees it abandoned.
class NamedMutex {
public:
    // Creates or opens the mutex. *already_existed is true when another
    // handle was open (Windows' ERROR_ALREADY_EXISTS). Null on failure.
    static std::unique_ptr<NamedMutex> create(const std::string& name, bool* already_existed,
                                              std::uint32_t* error);
    // Opens an existing mutex only; error 2 when nobody holds one.
    static std::unique_ptr<NamedMutex> open(const std::string& name, std::uint32_t* error);

    ~NamedMutex();

    // timeout_ms 0 polls once, kInfinite waits for ever.
    WaitResult wait(int timeout_ms);
    bool release();

private:
    NamedMutex(std::unique_ptr<NamedObject> object, int own_fd);

    std::unique_ptr<NamedObject> object_;
    int own_fd_ = -1;
    // The ownership flock belongs to the open file, not to a thread, so
    // threads sharing this handle exclude each other here first: `taken_`
    // is set from the moment one of them starts taking the flock until it
    // releases the mutex.
    std::mutex thread_lock_;
    std::condition_variable released_;
    bool taken_ = false;
    std::thread::id owner_;
    int recursion_ = 0;
};

}  // namespace orvane::sys
