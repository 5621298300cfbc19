// The companion-process guard on Windows (the 32-bit installer plug-in):
// toolhelp snapshots, file identities from FILE_ID_INFO and WM_QUIT posted
// to the publisher's earliest thread.

// FILE_ID_INFO is declared for Windows 8 and later.
#undef _WIN32_WINNT
// Must come before windows.h, which reads it to decide what to declare.
#define _WIN32_WINNT 0x0602

#include "update/helper_guard_texts.h"
#include "update/helper_process_guard.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

namespace orvane::update {

namespace {

using namespace guard_text;

constexpr DWORD kErrorNotFound = 1168;
constexpr DWORD kErrorInvalidThreadId = 1444;
constexpr DWORD kErrorTimeout = 1460;
// Longest pause between two attempts to post WM_QUIT.
constexpr std::int64_t kQuitRetryMs = 20;

// One program to stop; identity is filled in only when present is true, so test present first.
struct Companion {
    std::wstring exe_name;
    bool asked_to_quit;
    std::wstring install_copy;
    FileIdentity identity;
    bool present = false;
};

// Owns one kernel handle. CreateFileW and the snapshot call report failure as
// INVALID_HANDLE_VALUE, OpenProcess and OpenThread as null; folding both into null lets one bool
// test serve them all.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle()
    {
        if (h_)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_;
};

// The deadline set in stop_candidate and the time left in post_quit_to_process are both measured
// on this clock, so they can be subtracted.
std::int64_t tick_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// Ordinal comparison that ignores case, so the result does not depend on the user's locale.
bool same_name(const wchar_t* a, const std::wstring& b) { return CompareStringOrdinal(a, -1, b.c_str(), -1, TRUE) == CSTR_EQUAL; }

// Undoes the narrowing to int in stop_candidate; going through INT_PTR sign-extends the value.
HANDLE as_handle(int process_handle) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(process_handle)); }

// Session id of a process, or false when it cannot be read.
bool session_of(DWORD pid, DWORD* session) { return ProcessIdToSessionId(pid, session) != FALSE; }

enum class Step { Skip, Stopped, Failed };

// Opens the process, compares its image file with the install copy, then asks it to quit if the
// companion takes requests, and waits. The open handle keeps the pid from being reused, so the pid
// passed on for the quit request still means this process. Skip lets the caller go on; Failed
// comes with *error filled.
Step stop_candidate(const PROCESSENTRY32W& entry, const Companion& companion, std::wstring* error)
{
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) {
        const DWORD code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER)
            return Step::Skip;  // it ended after the snapshot
        *error = system_error_text(kCannotInspectHelpers, entry.szExeFile, code);
        return Step::Failed;
    }
    std::vector<wchar_t> image(32768);
    DWORD length = static_cast<DWORD>(image.size());
    const DWORD image_error = QueryFullProcessImageNameW(process.get(), 0, image.data(), &length) ? 0 : GetLastError();
    // Tested before image_error, because a process that ended meanwhile can make the query fail
    // and is no reason to stop the update.
    if (has_ended(process.get()))
        return Step::Skip;
    if (image_error != 0) {
        *error = system_error_text(kCannotReadHelperPath, entry.szExeFile, image_error);
        return Step::Failed;
    }
    const std::wstring image_path(image.data(), length);
    FileIdentity running;
    if (const std::uint32_t code = query_file_identity(image_path, &running)) {
        if (has_ended(process.get()))
            return Step::Skip;
        *error = system_error_text(kUnknownRunningHelper, image_path, code);
        return Step::Failed;
    }
    // Comparing volume and file id instead of path text makes differently spelled paths to one
    // file match.
    if (running != companion.identity)
        return Step::Skip;  // another install's copy

    // One budget covers both the request and the exit: if posting takes 1200 ms, 3800 of the 5000
    // ms remain for the wait below.
    const std::int64_t deadline = tick_ms() + kHelperExitTimeoutMs;
    if (companion.asked_to_quit) {
        const std::uint32_t request = post_quit_to_process(static_cast<int>(entry.th32ProcessID),
                                                           static_cast<int>(reinterpret_cast<INT_PTR>(process.get())),
                                                           deadline);
        if (request != 0 && !has_ended(process.get())) {
            *error = system_error_text(kCannotNotifyHelper, companion.install_copy, request);
            return Step::Failed;
        }
    }
    // Clamped at 0 because a negative value cast to DWORD would become a huge wait; -1 would be
    // INFINITE.
    const std::int64_t left = std::max<std::int64_t>(0, deadline - tick_ms());
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(left)) != WAIT_OBJECT_0) {
        *error = system_error_text(kHelperStillRunning, companion.install_copy, kErrorTimeout);
        return Step::Failed;
    }
    return Step::Stopped;
}

// The thread of `pid` created first; 0 with the error code in *error when
// there is none.
DWORD earliest_thread(DWORD pid, std::uint32_t* error)
{
    // A thread snapshot spans the whole system whatever pid is passed, hence the owner test in the
    // loop.
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        *error = GetLastError();
        return 0;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    DWORD best = 0;
    ULONGLONG best_time = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        Handle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        if (!thread)
            continue;
        FILETIME created{}, exited{}, kernel{}, user{};
        if (!GetThreadTimes(thread.get(), &created, &exited, &kernel, &user))
            continue;
        // Joins the two halves into one comparable number: high 1 and low 5 give 4294967301.
        const ULONGLONG when = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        // Thread id 0 stands for "none yet"; on equal times the thread seen first stays.
        if (best == 0 || when < best_time) {
            best = entry.th32ThreadID;
            best_time = when;
        }
    }
    if (best == 0)
        *error = kErrorNotFound;
    return best;
}

}  // namespace

std::uint32_t query_file_identity(const std::wstring& path, FileIdentity* identity)
{
    // Asks for attributes alone and shares everything, so the open can succeed while the program
    // is running or in use elsewhere.
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return GetLastError();
    FILE_ID_INFO info{};
    if (!GetFileInformationByHandleEx(file.get(), FileIdInfo, &info, sizeof info))
        return GetLastError();
    std::uint64_t halves[2];
    // The 16-byte file id must fill both halves exactly, or the copy below would overrun or leave
    // bytes unset.
    static_assert(sizeof halves == sizeof info.FileId);
    std::memcpy(halves, &info.FileId, sizeof halves);
    identity->device = info.VolumeSerialNumber;
    identity->inode = halves[0];
    identity->inode_high = halves[1];
    return 0;
}

// Posts to the earliest thread and retries while that thread has no message queue. A return of 0
// does not mean the process is gone after a successful post, so stop_candidate still waits for the
// exit.
std::uint32_t post_quit_to_process(int pid, int process_handle, std::int64_t deadline_ms)
{
    std::uint32_t error = 0;
    const DWORD thread = earliest_thread(static_cast<DWORD>(pid), &error);
    if (thread == 0)
        return error;
    const HANDLE process = as_handle(process_handle);
    for (;;) {
        if (PostThreadMessageW(thread, WM_QUIT, 0, 0))
            return 0;
        const DWORD code = GetLastError();
        if (code != kErrorInvalidThreadId)
            return code;  // 1444 only means its message queue does not exist yet
        const std::int64_t left = deadline_ms - tick_ms();
        if (left <= 0)
            return kErrorTimeout;
        // Waiting on the process instead of sleeping notices an exit at once. With 7 ms left it
        // waits 7, not 20, and then makes one last attempt before the timeout is returned.
        const DWORD wait = WaitForSingleObject(process, static_cast<DWORD>(std::min(kQuitRetryMs, left)));
        if (wait == WAIT_OBJECT_0)
            return 0;
        if (wait == WAIT_FAILED)
            return GetLastError();
    }
}

std::wstring stop_helper_processes(const std::wstring& install_folder)
{
    return stop_helper_processes(install_folder, {});
}

// Takes the identities of the install copies first, then lists processes and handles the matches
// one after another. The first failure ends the run, and companions stopped before it stay
// stopped.
std::wstring stop_helper_processes(const std::wstring& install_folder, const HelperGuardObserver& observer)
{
    Companion companions[] = {{std::wstring(kPublisherFileName) + L".exe", true, {}, {}},
                              {std::wstring(kSamplerFileName) + L".exe", false, {}, {}}};
    for (Companion& c : companions) {
        c.install_copy = install_folder + L"\\" + c.exe_name;
        const std::uint32_t code = query_file_identity(c.install_copy, &c.identity);
        // A missing file or folder just means this companion is not installed; other errors leave
        // its identity unknown, so the guard gives up before touching a process.
        if (code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return system_error_text(kUnknownHelperProgram, c.install_copy, code);
        c.present = code == 0;
    }
    if (!companions[0].present && !companions[1].present)
        return {};

    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return system_error_text(kCannotInspectHelpers, install_folder, GetLastError());
    if (observer.processes_listed)
        observer.processes_listed();

    DWORD own_session = 0;
    if (!session_of(GetCurrentProcessId(), &own_session))
        own_session = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const Companion* companion = nullptr;
        for (const Companion& c : companions) {
            // The name is a cheap first filter that avoids opening unrelated processes;
            // stop_candidate decides by file identity.
            if (c.present && same_name(entry.szExeFile, c.exe_name))
                companion = &c;
        }
        if (!companion)
            continue;
        DWORD session = 0;
        // Leaves companions in other sessions running, and also those whose session cannot be
        // read.
        if (!session_of(entry.th32ProcessID, &session) || session != own_session)
            continue;
        std::wstring error;
        // Skip and Stopped both move on to the next entry, since several instances may be running.
        if (stop_candidate(entry, *companion, &error) == Step::Failed)
            return error;
    }
    return {};
}

}  // namespace orvane::update
