/*
 * Checks that installation targets can be overwritten, removes the recovery copy and quotes
 * command lines. The checks and the cleanup return an empty string to go ahead, or the message of
 * the first failure, at which they stop. File access and time come from the function tables passed
 * in.
 */
#include "installer/core/recovery.h"

#include "update/helper_process_guard.h"

namespace orvane::installer {

using orvane::update::system_error_text;

// Cleanup asks to delete these names only, the program before its libraries.
const wchar_t* const kRecoveryCopyFiles[8] = {L"fennrow.exe",  L"Qt5Core.dll",    L"Qt5Gui.dll",
                                              L"Qt5Widgets.dll", L"msvcp140.dll", L"msvcp140_1.dll",
                                              L"vcruntime140.dll", L"vcruntime140_1.dll"};

std::wstring write_test_verdict(const std::wstring& path, std::uint32_t code)
{
    // A missing file or folder counts as writable, since there is nothing to overwrite.
    if (code == 0 || code == kErrorFileNotFound || code == kErrorPathNotFound)
        return {};
    return system_error_text(check_text::kTargetLocked, path, code);
}

std::wstring scan_locked_files(const std::wstring& scanned, const std::wstring& target, const ScanFileSystem& fs)
{
    std::vector<ScanEntry> entries;
    // Unlike a missing target, a scanned folder that cannot be listed stops the scan.
    if (const std::uint32_t code = fs.list(scanned, &entries))
        return system_error_text(check_text::kScanUnreadable, scanned, code);
    for (const ScanEntry& entry : entries) {
        // Following these entries would make the recursion revisit the same folders without end.
        if (entry.name == L"." || entry.name == L"..")
            continue;
        const std::wstring target_path = target + L"\\" + entry.name;
        // The names come from one tree and the tests run in the other: lib\x.dll found under
        // scanned leads to a write test of lib\x.dll under target.
        std::wstring message = entry.folder
                                   ? scan_locked_files(scanned + L"\\" + entry.name, target_path, fs)
                                   : write_test_verdict(target_path, fs.write_test(target_path));
        if (!message.empty())
            return message;
    }
    return {};
}

std::wstring cleanup_recovery_copy(const std::wstring& folder, const CleanupFileSystem& fs)
{
    for (const wchar_t* name : kRecoveryCopyFiles) {
        const std::wstring path = folder + L"\\" + name;
        // Taken anew for each file, so the 3000 ms limit applies per file, not to the whole
        // cleanup.
        const std::int64_t first_try = fs.now_ms();
        for (;;) {
            const DeleteOutcome outcome = fs.delete_file(path);
            if (outcome.error == 0 || outcome.error == kErrorFileNotFound || outcome.error == kErrorPathNotFound)
                break;
            // Only an image that is still mapped (the copied updater exiting)
            // is worth waiting for.
            if (outcome.nt_status != kStatusImageMapped || fs.now_ms() - first_try >= kCleanupGiveUpMs)
                return system_error_text(check_text::kCleanupFileFailed, path, outcome.error);
            fs.sleep_ms(kCleanupRetryMs);
        }
    }
    const std::uint32_t code = fs.remove_folder(folder);
    // A folder that is already gone counts as success, so the cleanup can be repeated.
    if (code == 0 || code == kErrorFileNotFound || code == kErrorPathNotFound)
        return {};
    return system_error_text(check_text::kCleanupFolderFailed, folder, code);
}

std::wstring quote_argument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two that read back as one, and one that
            // escapes the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // A folder ending in one backslash gets two here; with a single one the closing quote would be
    // read as part of the argument.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring resume_command_line(const std::wstring& publisher, const std::wstring& folder)
{
    // The option needs no quotes, but both paths are quoted because they may contain spaces.
    return quote_argument(publisher) + L" --resume-pending " + quote_argument(folder);
}

}  // namespace orvane::installer
