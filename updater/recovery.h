#pragma once

#include <QString>

#include <memory>

namespace orvane::sys {
class NamedMutex;
}

namespace orvane::update {

// Stops the companion programs running from the install folder, then
// finishes or rolls back a transaction left for it in the update folder.
// True when nothing unfinished is left; every failure is logged. The caller
// holds the install folder's lock.
bool recover_only(const QString& install_folder, const QString& update_folder);

// Owned by the one updater process that works on an install folder's files,
// from the settling of leftovers to the end of its run: a second updater, or
// the recovery a starting client asks for, finds it taken and leaves the
// folder alone. Released when dropped or when the process ends.
class InstallFolderLock {
public:
    explicit InstallFolderLock(const QString& install_folder);
    ~InstallFolderLock();
    InstallFolderLock(const InstallFolderLock&) = delete;
    InstallFolderLock& operator=(const InstallFolderLock&) = delete;

    bool held() const { return held_; }

private:
    std::unique_ptr<sys::NamedMutex> mutex_;
    bool held_ = false;
};

}  // namespace orvane::update
