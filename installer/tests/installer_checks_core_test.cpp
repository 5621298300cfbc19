// The portable side of the checking exports against scripted file systems and
// a scripted clock: the scan order, the recovery-copy cleanup with its
// retries, command-line quoting and the messages.

#include "installer/core/recovery.h"
#include "update/helper_process_guard.h"

#include <map>

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

// An empty verdict means the file is no obstacle; otherwise the text names the path and the code.
TEST(InstallerChecksCore, WriteTestVerdicts)
{
    const struct {
        std::uint32_t code;
        std::wstring expected;
    } cases[] = {
        {0, L""},
        {2, L""},  // not there yet
        {3, L""},  // its folder not there yet
        {32, L"安装文件仍被占用或不可写，未覆盖程序文件：C:\\T\\a.dll（系统错误 32）"},
        // A read-only file; wine as root writes those anyway, so it is covered here.
        {5, L"安装文件仍被占用或不可写，未覆盖程序文件：C:\\T\\a.dll（系统错误 5）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_test_verdict(L"C:\\T\\a.dll", c.code), c.expected) << c.code;
}

TEST(InstallerChecksCore, ErrorCodesPrintUnsigned)
{
    // Printed as a signed number, this code would read -1.
    EXPECT_EQ(update::system_error_text(L"无法检查辅助进程", L"X", 0xFFFFFFFFu),
              L"无法检查辅助进程：X（系统错误 4294967295）");
}

// A reference tree as listings, and the write tests in the order they came.
struct ScriptedTree {
    std::map<std::wstring, std::vector<ScanEntry>> folders;
    // An error here wins over a listing of the same folder in folders.
    std::map<std::wstring, std::uint32_t> list_errors;
    std::map<std::wstring, std::uint32_t> held;
    std::vector<std::wstring> tested;

    ScanFileSystem fs()
    {
        // Both functions capture this, so the tree must outlive the file system it hands out.
        return {[this](const std::wstring& folder, std::vector<ScanEntry>* entries) -> std::uint32_t {
                    if (list_errors.count(folder))
                        return list_errors[folder];
                    // A folder without a script answers 3, path not found.
                    if (!folders.count(folder))
                        return 3;
                    *entries = folders[folder];
                    return 0;
                },
                [this](const std::wstring& path) -> std::uint32_t {
                    // Recorded before answering, so the file that stops a scan is in the list too.
                    tested.push_back(path);
                    // Files not held answer 2, file not found, which write_test_verdict lets pass.
                    return held.count(path) ? held[path] : 2;
                }};
    }
};

ScriptedTree reference_tree()
{
    ScriptedTree t;
    // The dot entries are marked as folders on purpose: a scan that followed one would ask for a
    // folder without a listing and fail with 3.
    t.folders[L"R"] = {{L".", true}, {L"..", true}, {L"sub", true}, {L"a.dll", false}, {L"z.dll", false}};
    t.folders[L"R\\sub"] = {{L".", true}, {L"..", true}, {L"b.dll", false}, {L"deeper", true}};
    t.folders[L"R\\sub\\deeper"] = {{L"c.dll", false}};
    return t;
}

TEST(InstallerChecksCore, ScanWalksTheReferenceTreeInListingOrder)
{
    ScriptedTree t = reference_tree();
    EXPECT_EQ(scan_locked_files(L"R", L"I", t.fs()), L"");
    // Names come from R but the tests go to the same relative paths under I. The folder sub is
    // listed first, so its files, and those of deeper, come before a.dll.
    EXPECT_EQ(t.tested, (std::vector<std::wstring>{L"I\\sub\\b.dll", L"I\\sub\\deeper\\c.dll", L"I\\a.dll",
                                                   L"I\\z.dll"}));
}

TEST(InstallerChecksCore, ScanStopsAtTheFirstFailure)
{
    ScriptedTree held = reference_tree();
    held.held[L"I\\sub\\b.dll"] = 32;
    EXPECT_EQ(scan_locked_files(L"R", L"I", held.fs()),
              L"安装文件仍被占用或不可写，未覆盖程序文件：I\\sub\\b.dll（系统错误 32）");
    EXPECT_EQ(held.tested, std::vector<std::wstring>{L"I\\sub\\b.dll"});

    ScriptedTree unreadable = reference_tree();
    // b.dll is listed ahead of deeper, so it has been tested by the time this listing fails; a.dll
    // and z.dll are not reached.
    unreadable.list_errors[L"R\\sub\\deeper"] = 5;
    EXPECT_EQ(scan_locked_files(L"R", L"I", unreadable.fs()), L"无法检查安装文件：R\\sub\\deeper（系统错误 5）");
    EXPECT_EQ(unreadable.tested, std::vector<std::wstring>{L"I\\sub\\b.dll"});

    // With no listings at all, even the root R answers 3.
    ScriptedTree missing;
    EXPECT_EQ(scan_locked_files(L"R", L"I", missing.fs()), L"无法检查安装文件：R（系统错误 3）");
}

// Deletions against a scripted clock: each file answers from its own script
// until the script runs out, then it is deleted.
struct ScriptedCleanup {
    struct Failure {
        std::uint32_t error;
        std::uint32_t status;
        std::int64_t until_ms;  // the failure lasts until then
    };
    std::map<std::wstring, Failure> failures;
    // A path that is not in this map counts as present; false makes its deletion answer 2, file
    // not found.
    std::map<std::wstring, bool> present;
    std::uint32_t folder_error = 0;
    // Moves only through sleep_ms, so seconds of retries take no real time.
    std::int64_t now = 1000;
    std::vector<std::wstring> attempts;
    std::vector<std::int64_t> attempt_times;

    CleanupFileSystem fs()
    {
        CleanupFileSystem f;
        f.delete_file = [this](const std::wstring& path) {
            attempts.push_back(path);
            attempt_times.push_back(now);
            DeleteOutcome outcome;
            auto it = failures.find(path);
            // The end is exclusive: a failure lasting 200 ms from 1000 still fails at 1180 and is
            // over at 1200.
            if (it != failures.end() && now < it->second.until_ms) {
                outcome.error = it->second.error;
                outcome.nt_status = it->second.status;
            } else if (present.count(path) && !present[path]) {
                outcome.error = 2;
            }
            return outcome;
        };
        f.remove_folder = [this](const std::wstring&) { return folder_error; };
        f.now_ms = [this] { return now; };
        f.sleep_ms = [this](int ms) { now += ms; };
        return f;
    }
};

// Built from the list the cleanup itself uses, so the test below also pins the first and last
// names as literals.
std::vector<std::wstring> eight_files()
{
    std::vector<std::wstring> paths;
    for (const wchar_t* name : kRecoveryCopyFiles)
        paths.push_back(std::wstring(L"C:\\U\\recover\\") + name);
    return paths;
}

TEST(InstallerChecksCore, CleanupDeletesTheEightFilesInOrderThenTheFolder)
{
    ScriptedCleanup s;
    EXPECT_EQ(cleanup_recovery_copy(L"C:\\U\\recover", s.fs()), L"");
    EXPECT_EQ(s.attempts, eight_files());
    EXPECT_EQ(s.attempts.front(), L"C:\\U\\recover\\fennrow.exe");
    EXPECT_EQ(s.attempts.back(), L"C:\\U\\recover\\vcruntime140_1.dll");

    ScriptedCleanup gone;
    // A file or folder that is already gone counts as cleaned up.
    gone.present[L"C:\\U\\recover\\Qt5Gui.dll"] = false;
    gone.folder_error = 2;
    EXPECT_EQ(cleanup_recovery_copy(L"C:\\U\\recover", gone.fs()), L"");

    ScriptedCleanup extra;
    // 145 means the folder is not empty. It shows up only after the eight deletions, hence the
    // eight attempts checked below.
    extra.folder_error = 145;
    EXPECT_EQ(cleanup_recovery_copy(L"C:\\U\\recover", extra.fs()),
              L"恢复程序临时目录清理失败，安装未开始：C:\\U\\recover（系统错误 145）");
    EXPECT_EQ(extra.attempts.size(), 8u);
}

TEST(InstallerChecksCore, CleanupRetriesOnlyAMappedImageForThreeSeconds)
{
    const std::wstring exe = L"C:\\U\\recover\\fennrow.exe";
    const std::wstring core = L"C:\\U\\recover\\Qt5Core.dll";
    const struct {
        const char* name;
        std::uint32_t status;
        std::int64_t lasts_ms;
        std::wstring expected;
        // With a retry every 20 ms, 200 ms gives 10 failures and a success, 11 tries; 3000 ms
        // gives 3000 / 20 + 1 = 151. Another status fails at the first try, though the error code
        // is 5 in all three cases.
        std::size_t exe_tries;
    } cases[] = {
        {"image unmapped after 200 ms", kStatusImageMapped, 200, L"", 11},
        {"image still mapped at 3000 ms", kStatusImageMapped, 100000,
         L"恢复程序临时文件清理失败，安装未开始：C:\\U\\recover\\fennrow.exe（系统错误 5）", 151},
        {"sharing violation", 0xC0000043, 200,
         L"恢复程序临时文件清理失败，安装未开始：C:\\U\\recover\\fennrow.exe（系统错误 5）", 1},
    };
    for (const auto& c : cases) {
        ScriptedCleanup s;
        s.failures[exe] = {5, c.status, s.now + c.lasts_ms};
        EXPECT_EQ(cleanup_recovery_copy(L"C:\\U\\recover", s.fs()), c.expected) << c.name;
        std::size_t exe_tries = 0;
        for (std::size_t i = 0; i < s.attempts.size(); ++i) {
            if (s.attempts[i] == exe) {
                ++exe_tries;
                // fennrow.exe is the first file, so the attempt before a repeated one was also for
                // it, and the gap between them is the retry pause.
                if (i > 0) {
                    EXPECT_EQ(s.attempt_times[i] - s.attempt_times[i - 1], kCleanupRetryMs) << c.name;
                }
            }
        }
        EXPECT_EQ(exe_tries, c.exe_tries) << c.name;
        // A failure leaves the remaining files alone.
        if (!c.expected.empty()) {
            EXPECT_EQ(s.attempts.back(), exe) << c.name;
        }
    }
}

TEST(InstallerChecksCore, CleanupGivesEachFileItsOwnThreeSeconds)
{
    ScriptedCleanup s;
    // The first file gives way at 3500 on the clock. Qt5Core.dll is first tried then and holds
    // until 6000, 2500 ms of its own; a limit shared from 1000 would have run out at 4000.
    s.failures[L"C:\\U\\recover\\fennrow.exe"] = {5, kStatusImageMapped, s.now + 2500};
    s.failures[L"C:\\U\\recover\\Qt5Core.dll"] = {5, kStatusImageMapped, s.now + 5000};
    EXPECT_EQ(cleanup_recovery_copy(L"C:\\U\\recover", s.fs()), L"");
}

TEST(InstallerChecksCore, QuotesArgumentsTheWayWindowsReadsThemBack)
{
    // Backslashes are doubled only where a quote follows, be it one in the text or the closing
    // one: a\b c keeps its single backslash, while a\"b needs three before the inner quote, two
    // for the backslash and one for the quote. The empty argument still gets its quotes, or it
    // would vanish from the command line.
    const struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"C:\\Program Files\\Tarvossa\\dorvish.exe", L"\"C:\\Program Files\\Tarvossa\\dorvish.exe\""},
        {L"", L"\"\""},
        // A trailing backslash would otherwise escape the closing quote.
        {L"C:\\diag\\", L"\"C:\\diag\\\\\""},
        {L"C:\\diag\\\\", L"\"C:\\diag\\\\\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\b c", L"\"a\\b c\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_argument(c.argument), c.quoted);
    // The option itself goes unquoted, and the folder's trailing backslash is doubled as above.
    EXPECT_EQ(resume_command_line(L"C:\\T T\\dorvish.exe", L"C:\\D D\\"),
              L"\"C:\\T T\\dorvish.exe\" --resume-pending \"C:\\D D\\\\\"");
}

}  // namespace
}  // namespace orvane::installer
