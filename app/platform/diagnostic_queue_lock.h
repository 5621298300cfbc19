#pragma once

#include "sys/named_mutex.h"

#include <QString>

#include <memory>

namespace orvane::platform {

// Holds one "Local\OrvaneDiagnosticQueue-<suffix>" mutex for its lifetime.
// Waits at most 2000 ms; a mutex whose holder died counts as taken.
class DiagnosticQueueLock {
public:
    explicit DiagnosticQueueLock(const QString& suffix);
    // Takes an already open handle (kept by the caller, not closed here).
    explicit DiagnosticQueueLock(sys::NamedMutex* mutex);
    ~DiagnosticQueueLock();

    DiagnosticQueueLock(const DiagnosticQueueLock&) = delete;
    DiagnosticQueueLock& operator=(const DiagnosticQueueLock&) = delete;

    bool held() const { return held_; }

    static constexpr int kWaitMs = 2000;
    static std::string mutex_name(const QString& suffix);
    static std::unique_ptr<sys::NamedMutex> open_mutex(const QString& suffix);

private:
    void take();

    std::unique_ptr<sys::NamedMutex> owned_;
    sys::NamedMutex* mutex_ = nullptr;
    bool held_ = false;
};

// The run id of a journal folder: its last path component.
QString journal_folder_name(const QString& folder);

}  // namespace orvane::platform
