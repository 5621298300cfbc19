// The checking exports an install over an existing installation needs. They
// keep no state, need no Init and may run on any thread; each pushes one word
// or one message.

#include "installer/core/plugin_stack.h"
#include "installer/core/recovery.h"
#include "installer/plugin/export_support.h"
#include "installer/plugin/nsis_stack.h"
#include "update/helper_process_guard.h"

#include <windows.h>

#include <vector>

namespace oi = orvane::installer;
namespace text = orvane::installer::check_text;
using oi::NsisStack;

namespace {

// Takes one path argument (cut to 32767 characters); false when the stack
// holds no entry.
bool pop_path(NsisStack& stack, std::wstring* path)
{
    // The path is written only on success; on false the caller's string keeps its value. An empty
    // entry counts as taken, so callers that need a path test for that themselves.
    std::u16string taken;
    if (oi::pop_string(stack, oi::kPathCapacity, taken) != oi::PopStatus::Taken)
        return false;
    *path = oi::wide(taken);
    return true;
}

void push(NsisStack& stack, const std::wstring& result)
{
    oi::push_result(stack, oi::utf16(result));
}

// Opens an existing file for writing, sharing everything, and closes it.
std::uint32_t write_test(const std::wstring& path)
{
    // OPEN_EXISTING leaves the content alone and never creates a file. The result is 0 or the
    // Win32 error, and because everything is shared, this handle doesn't get in the way of others
    // while it is open.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(file);
    return 0;
}

// Appends the folder's entries, including "." and ".." where Windows reports them, and returns 0
// or a Win32 error. On an error halfway, the entries read so far stay in the list.
std::uint32_t list_folder(const std::wstring& folder, std::vector<oi::ScanEntry>* entries)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError();
    std::uint32_t code = 0;
    do {
        entries->push_back({found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns false at the end and on failure alike, and only the error code tells
    // them apart. It is read before FindClose, which could change it.
    if (GetLastError() != ERROR_NO_MORE_FILES)
        code = GetLastError();
    FindClose(search);
    return code;
}

using GetLastNtStatus = ULONG(NTAPI*)();

GetLastNtStatus last_nt_status_function()
{
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading or
    // releasing it. The result is null if the function isn't found.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<GetLastNtStatus>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetLastNtStatus")))
                 : nullptr;
}

}  // namespace

VELLIANT_EXPORT(CheckTarget)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    oi::guarded(stack, oi::utf16(text::kTargetMissingPath), [&] {
        std::wstring path;
        if (!pop_path(stack, &path) || path.empty())
            return push(stack, text::kTargetMissingPath);
        // The write test supplies the error code and write_test_verdict words it; an empty verdict
        // means there is nothing to report and becomes kOk.
        const std::wstring verdict = oi::write_test_verdict(path, write_test(path));
        push(stack, verdict.empty() ? text::kOk : verdict);
    });
}

VELLIANT_EXPORT(CheckRecovery)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    oi::guarded(stack, oi::utf16(text::kRecoveryMissingFolder), [&] {
        std::wstring folder;
        if (!pop_path(stack, &folder) || folder.empty())
            return push(stack, text::kRecoveryMissingFolder);
        WIN32_FIND_DATAW found{};
        // One match is enough: applied.json or applied-2.json gives kNeeded, whatever the file
        // contains.
        const HANDLE search = FindFirstFileW((folder + L"\\applied*.json").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return push(stack, text::kNeeded);
        }
        const DWORD code = GetLastError();
        // Either the folder has no matching file or the folder itself doesn't exist; both mean
        // there is nothing to recover. Other errors leave the question open, so they are reported
        // with their code instead of as kNone.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return push(stack, text::kNone);
        push(stack, orvane::update::system_error_text(text::kRecoveryUnreadable, folder, code));
    });
}

VELLIANT_EXPORT(CleanupRecovery)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    oi::guarded(stack, oi::utf16(text::kCleanupMissingFolder), [&] {
        std::wstring folder;
        if (!pop_path(stack, &folder) || folder.empty())
            return push(stack, text::kCleanupMissingFolder);
        // Looked up before anything is deleted, so a missing function ends the call with the
        // folder untouched.
        const GetLastNtStatus last_nt_status = last_nt_status_function();
        if (!last_nt_status)
            return push(stack, text::kCleanupNoImageStatus);
        oi::CleanupFileSystem fs;
        fs.delete_file = [&](const std::wstring& path) {
            oi::DeleteOutcome outcome;
            if (!DeleteFileW(path.c_str())) {
                // Both codes belong to the thread's last failure and must be read right after
                // DeleteFileW, before another call replaces them.
                outcome.error = GetLastError();
                outcome.nt_status = last_nt_status();
            }
            return outcome;
        };
        fs.remove_folder = [](const std::wstring& path) -> std::uint32_t {
            return RemoveDirectoryW(path.c_str()) ? 0 : GetLastError();
        };
        // Milliseconds since the system started, unaffected by changes to the clock; useful for
        // measuring waits, not as a date.
        fs.now_ms = [] { return static_cast<std::int64_t>(GetTickCount64()); };
        fs.sleep_ms = [](int ms) { Sleep(static_cast<DWORD>(ms)); };
        const std::wstring message = oi::cleanup_recovery_copy(folder, fs);
        push(stack, message.empty() ? text::kOk : message);
    });
}

VELLIANT_EXPORT(PrepareUpdate)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    oi::guarded(stack, oi::utf16(text::kPrepareMissingFolders), [&] {
        // The reference folder is popped first, then the install folder, so the script has to
        // leave them on the stack in that order.
        std::wstring reference;
        std::wstring install;
        if (!pop_path(stack, &reference) || !pop_path(stack, &install))
            return push(stack, text::kPrepareMissingFolders);
        // Helpers are stopped before the scan, because files they hold open could otherwise show
        // up as locked. If stopping them gives a message, the scan is skipped and that message is
        // the result; an empty reference skips the scan as well.
        std::wstring message = orvane::update::stop_helper_processes(install);
        if (message.empty() && !reference.empty())
            message = oi::scan_locked_files(reference, install, {list_folder, write_test});
        push(stack, message.empty() ? text::kOk : message);
    });
}

VELLIANT_EXPORT(ResumeReports)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    oi::guarded(stack, oi::utf16(text::kResumeMissingArguments), [&] {
        std::wstring folder;
        std::wstring publisher;
        if (!pop_path(stack, &folder) || !pop_path(stack, &publisher))
            return push(stack, text::kResumeMissingArguments);
        // Not const, because CreateProcessW may write into the command line buffer.
        std::wstring command_line = oi::resume_command_line(publisher, folder);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // FALSE keeps the installer's inheritable handles out of the new process, so it can't hold
        // the installer's files open.
        if (!CreateProcessW(publisher.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &started)) {
            return push(stack, orvane::update::system_error_text(text::kResumeFailed, publisher, GetLastError()));
        }
        // Closing the handles doesn't end the process; it runs on by itself. kOk therefore means
        // that it was started, not that it finished.
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        push(stack, text::kOk);
    });
}
