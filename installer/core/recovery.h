#pragma once

// The portable side of the plug-in's checking exports: their messages, the
// write-test verdict, the scan of the files about to be overwritten, the
// recovery-copy cleanup with its retries, and Windows command-line quoting.
// The file system is reached through small function tables so that tests
// can script it; the plug-in fills them with Win32 calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::installer {

namespace check_text {
inline constexpr wchar_t kOk[] = L"ok";
inline constexpr wchar_t kNeeded[] = L"needed";
inline constexpr wchar_t kNone[] = L"none";
inline constexpr wchar_t kTargetMissingPath[] = L"安装文件检查缺少路径";
inline constexpr wchar_t kTargetLocked[] = L"安装文件仍被占用或不可写，未覆盖程序文件";
inline constexpr wchar_t kRecoveryMissingFolder[] = L"更新恢复检查缺少目录";
inline constexpr wchar_t kRecoveryUnreadable[] = L"无法检查更新恢复记录";
inline constexpr wchar_t kCleanupMissingFolder[] = L"恢复程序清理缺少目录";
inline constexpr wchar_t kCleanupNoImageStatus[] = L"无法检查恢复程序映像状态";
inline constexpr wchar_t kCleanupFileFailed[] = L"恢复程序临时文件清理失败，安装未开始";
inline constexpr wchar_t kCleanupFolderFailed[] = L"恢复程序临时目录清理失败，安装未开始";
inline constexpr wchar_t kPrepareMissingFolders[] = L"安装进程检查缺少目录参数";
inline constexpr wchar_t kScanUnreadable[] = L"无法检查安装文件";
inline constexpr wchar_t kResumeMissingArguments[] = L"缺少报告续传参数";
inline constexpr wchar_t kResumeFailed[] = L"无法启动报告续传";
}  // namespace check_text

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
// NT status of a file that is still mapped as a running program image.
inline constexpr std::uint32_t kStatusImageMapped = 0xC0000121;
inline constexpr int kCleanupRetryMs = 20;
inline constexpr int kCleanupGiveUpMs = 3000;

// The updater's recovery copy, in the order it is deleted.
extern const wchar_t* const kRecoveryCopyFiles[8];

// "" when a write test that ended with `code` lets the file be overwritten
// (opened, or not there yet), else the occupied message for `path`.
std::wstring write_test_verdict(const std::wstring& path, std::uint32_t code);

struct ScanEntry {
    std::wstring name;
    bool folder = false;
};

struct ScanFileSystem {
    // Lists a folder in its own order ("." and ".." may be among them);
    // returns 0 or the error code.
    std::function<std::uint32_t(const std::wstring& folder, std::vector<ScanEntry>* entries)> list;
    // Opens a file for writing if it exists; returns 0 or the error code.
    std::function<std::uint32_t(const std::wstring& path)> write_test;
};

// Walks `scanned` recursively and write-tests the file of the same relative
// path under `target`. "" when all of them may be overwritten, else the
// first failure's message.
std::wstring scan_locked_files(const std::wstring& scanned, const std::wstring& target, const ScanFileSystem& fs);

struct DeleteOutcome {
    std::uint32_t error = 0;      // 0 when the file was deleted
    std::uint32_t nt_status = 0;  // the last NT status after a failure
};

struct CleanupFileSystem {
    std::function<DeleteOutcome(const std::wstring& path)> delete_file;
    std::function<std::uint32_t(const std::wstring& folder)> remove_folder;
    std::function<std::int64_t()> now_ms;
    std::function<void(int ms)> sleep_ms;
};

// Deletes the recovery copy's files in order, retrying a file whose image is
// still mapped every 20 ms for up to 3000 ms, then removes the folder.
// "" on success, else the message of the first failure.
std::wstring cleanup_recovery_copy(const std::wstring& folder, const CleanupFileSystem& fs);

// One argument quoted the way CommandLineToArgvW and the C runtime read it
// back: backslashes before a quote (or the closing quote) are doubled and
// embedded quotes are escaped.
std::wstring quote_argument(const std::wstring& argument);

// The report publisher's command line for the pending reports of `folder`.
std::wstring resume_command_line(const std::wstring& publisher, const std::wstring& folder);

}  // namespace orvane::installer
