/*
 * Runs stop_helper_processes against real processes. Copies of one companion program are placed in
 * temporary install folders as "dorvish" and "tamsel", started in a role such as publisher or
 * sampler, and afterwards judged through /proc and the record files they leave. guard() wraps the
 * call and can count the process listings or act right after one. An empty result means success; a
 * failure is compared as the whole sentence with its system error number. A child must report
 * "ready" before the guard is called, otherwise the guard could look before there is anything to
 * find.
 */
#include "update/helper_process_guard.h"

#include "tests/support/child_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace orvane::update;
using orvane::test::ChildProcess;

namespace {

std::wstring wide(const QString& s) { return s.toStdWString(); }

// Alive and not a zombie.
bool is_running(qint64 pid)
{
    // The program name in stat stands in parentheses and may itself hold spaces or ')', so the
    // state letter is looked for behind the last ')'. In "42 (a) b) S 1" that is index 8, and the
    // state S stands two further, at index 10.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Once a process has been reaped its stat file is gone, so a failed open means "not running".
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Polls every 5 ms and gives false if the process still runs after timeout_ms. A zombie counts as
// ended, so this also works for a child that nobody reaps.
bool wait_not_running(qint64 pid, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (is_running(pid)) {
        if (timer.elapsed() > timeout_ms)
            return false;
        ::usleep(5000);
    }
    return true;
}

// A missing file and an empty one both compare equal to "", so tests that expect "" accept a
// record that was not created at all.
QString read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// An install folder (with a space and non-ASCII letters in its path) into
// which the test's companion stand-in is copied under the real names.
class InstallFolder {
public:
    // QTemporaryDir makes its folder private to the owner. Both levels are opened up so that a
    // process under another user can get in as well.
    InstallFolder()
    {
        ::chmod(temp_.path().toLocal8Bit().constData(), 0777);
        path_ = temp_.path() + QStringLiteral("/安装 目录");
        QDir().mkpath(path_);
        ::chmod(path_.toLocal8Bit().constData(), 0777);
    }

    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + "/" + name; }

    // ASSERT_TRUE leaves only this function, so the calling test goes on after a failed copy.
    // QFile::copy does not overwrite, so each name can be installed once per folder.
    void install(const QString& name) const
    {
        const QString target = file(name);
        ASSERT_TRUE(QFile::copy(orvane::test::test_bin_path("update_companion"), target));
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }

    // Starts an installed copy; args follow the stand-in's command line.
    std::unique_ptr<ChildProcess> start(const QString& name, const QStringList& args) const
    {
        auto child = std::make_unique<ChildProcess>(file(name), args);
        // Blocks until the child has printed its first line; from then on it can be found in the
        // process list.
        EXPECT_TRUE(child->read_line().startsWith("ready")) << name.toStdString();
        return child;
    }

private:
    QTemporaryDir temp_;
    QString path_;
};

std::wstring guard(const InstallFolder& folder, int* listings = nullptr, std::function<void()> after_listing = {})
{
    HelperGuardObserver observer;
    // Runs inside the guard call, so the captured locals are still alive. Work done in
    // after_listing falls between the listing and the guard's look at the processes found.
    observer.processes_listed = [&] {
        if (listings)
            ++*listings;
        if (after_listing)
            after_listing();
    };
    return stop_helper_processes(wide(folder.path()), observer);
}

}  // namespace

TEST(SystemErrorText, BuildsTheSharedSentence)
{
    // The largest 32-bit code must appear unsigned, not as -1. Code 0 and an empty subject leave
    // the sentence's form unchanged.
    struct Case {
        const wchar_t* sentence;
        std::wstring subject;
        std::uint32_t code;
        std::wstring expected;
    } cases[] = {
        {L"无法检查辅助进程", L"X", 4294967295u, L"无法检查辅助进程：X（系统错误 4294967295）"},
        {L"无法检查辅助进程", L"X", 0, L"无法检查辅助进程：X（系统错误 0）"},
        {L"无法检查辅助进程", L"", 5, L"无法检查辅助进程：（系统错误 5）"},
        {L"辅助进程尚未退出，未覆盖程序文件", L"/opt/a b/tamsel", 1460,
         L"辅助进程尚未退出，未覆盖程序文件：/opt/a b/tamsel（系统错误 1460）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(system_error_text(c.sentence, c.subject, c.code), c.expected);
}

TEST(HelperGuard, NothingInstalledLooksAtNoProcess)
{
    InstallFolder folder;
    int listings = 0;
    EXPECT_EQ(guard(folder, &listings), L"");
    EXPECT_EQ(listings, 0);
}

TEST(HelperGuard, SymbolicLinkLoopIsAnIdentityErrorBeforeAnyListing)
{
    InstallFolder folder;
    // The relative target is the link's own name, so resolving it can't reach a file.
    ASSERT_EQ(::symlink("dorvish", folder.file("dorvish").toLocal8Bit().constData()), 0);
    int listings = 0;
    EXPECT_EQ(guard(folder, &listings),
              wide("无法识别安装目录中的辅助程序：" + folder.file("dorvish") + "（系统错误 31）"));
    EXPECT_EQ(listings, 0);
}

TEST(HelperGuard, PublisherOfThisFolderIsAskedToQuit)
{
    InstallFolder folder;
    folder.install("dorvish");
    const QString marker = folder.file("publisher.marker");
    auto publisher = folder.start("dorvish", {"publisher", marker});

    int listings = 0;
    EXPECT_EQ(guard(folder, &listings), L"");
    EXPECT_EQ(listings, 1);
    // Checked without waiting: the guard may return success only when the process has already
    // ended.
    EXPECT_FALSE(is_running(publisher->pid()));
    EXPECT_EQ(read_all(marker), "quit\n");
}

TEST(HelperGuard, SamplerThatEndsByItselfWithinTheDeadline)
{
    InstallFolder folder;
    folder.install("tamsel");
    const QString record = folder.file("sampler.record");
    // With the extra argument the sampler ends on its own; without it, as in the next test, it
    // outlasts the deadline.
    auto sampler = folder.start("tamsel", {"sampler", record, "1000"});

    EXPECT_EQ(guard(folder), L"");
    EXPECT_FALSE(is_running(sampler->pid()));
    EXPECT_EQ(read_all(record), "");  // it got no signal
}

// Processes are listed in pid order, so the one started first is met first.
TEST(HelperGuard, SamplerLeftRunningFailsAfterTheDeadlineAndThePublisherStaysStopped)
{
    InstallFolder folder;
    folder.install("dorvish");
    folder.install("tamsel");
    const QString marker = folder.file("publisher.marker");
    const QString record = folder.file("sampler.record");
    auto publisher = folder.start("dorvish", {"publisher", marker});
    auto sampler = folder.start("tamsel", {"sampler", record});

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(guard(folder),
              wide("辅助进程尚未退出，未覆盖程序文件：" + folder.file("tamsel") + "（系统错误 1460）"));
    // The 50 ms allow for small differences between this timer and the guard's own timing.
    EXPECT_GE(timer.elapsed(), kHelperExitTimeoutMs - 50);
    EXPECT_TRUE(is_running(sampler->pid()));
    EXPECT_EQ(read_all(record), "");
    EXPECT_FALSE(is_running(publisher->pid()));
    EXPECT_EQ(read_all(marker), "quit\n");
}

TEST(HelperGuard, FirstErrorEndsTheWalk)
{
    InstallFolder folder;
    folder.install("dorvish");
    folder.install("tamsel");
    const QString marker = folder.file("publisher.marker");
    // Started in the reverse order of the test above: the sampler uses up the deadline first, and
    // the publisher behind it must not be asked to quit.
    auto sampler = folder.start("tamsel", {"sampler", folder.file("sampler.record")});
    auto publisher = folder.start("dorvish", {"publisher", marker});

    EXPECT_NE(guard(folder), L"");
    EXPECT_TRUE(is_running(publisher->pid()));
    EXPECT_EQ(read_all(marker), "");
}

TEST(HelperGuard, SameProgramsFromAnotherFolderAreLeftRunning)
{
    InstallFolder folder;
    InstallFolder other;
    // The folder under test needs the programs too, or the guard would return before listing
    // anything and the test would prove nothing about matching by folder.
    for (const char* name : {"dorvish", "tamsel"}) {
        folder.install(name);
        other.install(name);
    }
    const QString marker = other.file("publisher.marker");
    auto publisher = other.start("dorvish", {"publisher", marker});
    auto sampler = other.start("tamsel", {"sampler", other.file("sampler.record")});

    int listings = 0;
    EXPECT_EQ(guard(folder, &listings), L"");
    EXPECT_EQ(listings, 1);
    EXPECT_TRUE(is_running(publisher->pid()));
    EXPECT_TRUE(is_running(sampler->pid()));
    EXPECT_EQ(read_all(marker), "");
    EXPECT_EQ(read_all(other.file("sampler.record")), "");
}

TEST(HelperGuard, CopyRunningUnderAnotherUserIsLeftAlone)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a process under another user";
    InstallFolder folder;
    folder.install("dorvish");
    const QString marker = folder.file("publisher.marker");
    auto publisher = folder.start("dorvish", {"as-user", "65534", "publisher", marker});

    EXPECT_EQ(guard(folder), L"");
    EXPECT_TRUE(is_running(publisher->pid()));
    EXPECT_EQ(read_all(marker), "");
}

// The sampler is started by a launcher that never reaps it, so once killed
// it stays listed as a zombie whose name and user can still be read.
TEST(HelperGuard, CandidateThatEndsAfterTheListingIsSkipped)
{
    InstallFolder folder;
    InstallFolder elsewhere;
    folder.install("tamsel");
    // The launcher lives in a folder of its own, so only the sampler belongs to the folder being
    // guarded.
    elsewhere.install("launcher");
    ChildProcess launcher(elsewhere.file("launcher"),
                          {"parent", "-", folder.file("tamsel"), "sampler", folder.file("sampler.record")});
    // Both write to one pipe, in either order.
    QStringList lines {launcher.read_line(), launcher.read_line()};
    // "ready" sorts before "started", which gives both lines a fixed place whichever came first.
    lines.sort();
    ASSERT_TRUE(lines[0].startsWith("ready ") && lines[1].startsWith("started ")) << lines.join('|').toStdString();
    const pid_t pid = lines[1].section(' ', 1).toInt();
    ASSERT_EQ(lines[0].section(' ', 1).toInt(), pid);

    int listings = 0;
    EXPECT_EQ(guard(folder, &listings,
                    [pid] {
                        ::kill(pid, SIGKILL);
                        // The signal takes effect a little later, so the guard is held here until
                        // the sampler really is a zombie.
                        wait_not_running(pid);
                    }),
              L"");
    EXPECT_EQ(listings, 1);
    EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));  // still listed, as a zombie
}
