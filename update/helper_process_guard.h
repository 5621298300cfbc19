#pragma once

// The companion-process guard shared by every road that replaces program
// files: the former-brand hand-off, the updater and the installer plug-in.
// Standard wide strings only, no Qt, so a 32-bit Windows backend can reuse
// the interface.

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::update {

// The report publisher and the hang sampler, as installed beside the client.
inline constexpr wchar_t kPublisherFileName[] = L"dorvish";
inline constexpr wchar_t kSamplerFileName[] = L"tamsel";

// How long a companion gets to end once the guard has turned to it.
inline constexpr int kHelperExitTimeoutMs = 5000;

// Identity of a file: the device and inode it lives on (on Windows the
// volume serial number and the 128-bit file id, its upper half in inode_high).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inode_high = 0;
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && inode_high == o.inode_high;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// "<sentence>：<subject>（系统错误 <code>）", the code as an unsigned number.
std::wstring system_error_text(const wchar_t* sentence, const std::wstring& subject, std::uint32_t code);

// Fills `identity` for the file at `path` (links followed). Returns 0, or the
// error code; 2 means the file or a folder on its path does not exist.
std::uint32_t query_file_identity(const std::wstring& path, FileIdentity* identity);

// Asks process `pid`, open as `process_handle` (a pidfd; on Windows the
// process HANDLE, which fits an int in the 32-bit build), to quit. Returns 0
// when the request was delivered or the process has ended, 1460 when
// `deadline_ms` (on sys::monotonic_ms) has passed, else the
// error code.
std::uint32_t post_quit_to_process(int pid, int process_handle, std::int64_t deadline_ms);

// Points at which a test can watch or step into the guard's work.
struct HelperGuardObserver {
    // Called once each time the process list has been read.
    std::function<void()> processes_listed;
};

// Stops the report publisher and the hang sampler that run from the install
// copies in `install_folder` under the caller's user, and waits for them to
// end (the sampler gets no request, only the time). Returns "" when none of
// them is left running, else one error text. Blocks the calling thread.
std::wstring stop_helper_processes(const std::wstring& install_folder);
std::wstring stop_helper_processes(const std::wstring& install_folder, const HelperGuardObserver& observer);

}  // namespace orvane::update
