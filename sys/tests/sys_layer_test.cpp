/*
 * Checks the named mutexes, events and sections, the runtime folder behind them and the error
 * codes they report. Tests that need a second process start the sys_probe helper, give it a
 * command and an object name, and compare the lines it prints. Reading such a line also orders the
 * two processes: the test goes on only after the helper has reported its step. The last two tests
 * need no fixture and check the folder's ownership rule and the errno table directly.
 */
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "sys/named_section.h"
#include "sys/runtime_dir.h"
#include "sys/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::sys;
using orvane::test::ChildProcess;

namespace {

// Googletest builds a new fixture object for each test, so each one runs with its own
// IsolatedEnvironment.
class SysLayer : public ::testing::Test {
protected:
    orvane::test::IsolatedEnvironment env;

    // The first argument is the helper's command, the rest its operands. The caller owns the child
    // and has to keep the pointer for as long as the helper should live.
    std::unique_ptr<ChildProcess> probe(const QStringList& args)
    {
        auto child = std::make_unique<ChildProcess>(orvane::test::test_bin_path("sys_probe"), args);
        return child;
    }
};

TEST_F(SysLayer, MutexHeldByAnotherProcessTimesOutWithCode1460)
{
    // The helper's line says that it already owns the mutex, so the wait below cannot win a race
    // for it.
    auto holder = probe({"mutex-hold", "Local\\Test.Mutex"});
    ASSERT_EQ(holder->read_line(), "signaled existed=0");

    bool existed = false;
    std::uint32_t error = 0;
    auto m = NamedMutex::create("Local\\Test.Mutex", &existed, &error);
    ASSERT_TRUE(m);
    EXPECT_TRUE(existed);
    // Creating an existing name succeeds, and the last error is how the caller learns that it was
    // there before.
    EXPECT_EQ(last_error(), kAlreadyExists);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(m->wait(300), WaitResult::Timeout);
    EXPECT_EQ(last_error(), kTimeout);
    // 290 leaves 10 ms of slack under the 300 ms asked for; the wide upper bound allows for a
    // loaded machine.
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_LT(timer.elapsed(), 2000);

    // The end of its input is the holder's cue to finish in an orderly way, in contrast to the
    // kill() of the next test.
    holder->close_stdin();
    ASSERT_EQ(holder->wait_exit(), 0);
    // A normal release: acquired, not abandoned.
    EXPECT_EQ(m->wait(2000), WaitResult::Signaled);
    EXPECT_TRUE(m->release());
}

TEST_F(SysLayer, HolderKilledLeavesMutexAbandonedAndObjectGoneWhenNoHandlesRemain)
{
    bool existed = false;
    std::uint32_t error = 0;
    // This handle is opened before the holder's and outlives it, so the object persists and can
    // report that its owner died.
    auto mine = NamedMutex::create("Local\\Test.Abandon", &existed, &error);
    ASSERT_TRUE(mine);
    auto holder = probe({"mutex-hold", "Local\\Test.Abandon"});
    ASSERT_EQ(holder->read_line(), "signaled existed=1");
    holder->kill();
    // Abandoned still grants ownership, which is why the release that follows has to succeed.
    EXPECT_EQ(mine->wait(2000), WaitResult::Abandoned);
    EXPECT_TRUE(mine->release());
    mine.reset();

    // With every handle gone the name is free: a new creator starts fresh.
    auto again = probe({"mutex-hold", "Local\\Test.Abandon"});
    EXPECT_EQ(again->read_line(), "signaled existed=0");
}

// Unlike the test above, no other handle is open when the holder dies. The object must go with it,
// so the new mutex is fresh and its first wait gives Signaled, not Abandoned.
TEST_F(SysLayer, KilledHolderDoesNotKeepTheObjectAlive)
{
    auto holder = probe({"mutex-hold", "Local\\Test.Killed"});
    ASSERT_EQ(holder->read_line(), "signaled existed=0");
    holder->kill();
    // Starts as true so that the false expected below can only come from create().
    bool existed = true;
    std::uint32_t error = 0;
    auto m = NamedMutex::create("Local\\Test.Killed", &existed, &error);
    ASSERT_TRUE(m);
    EXPECT_FALSE(existed);
    EXPECT_EQ(m->wait(0), WaitResult::Signaled);
}

TEST_F(SysLayer, MutexIsRecursiveForItsOwner)
{
    bool existed = false;
    auto m = NamedMutex::create("Local\\Test.Recursive", &existed, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wait(0), WaitResult::Signaled);
    EXPECT_EQ(m->wait(0), WaitResult::Signaled);
    // Two waits need two releases. After this first one the mutex is still held, which the helper
    // confirms by timing out.
    EXPECT_TRUE(m->release());
    auto other = probe({"mutex-wait", "Local\\Test.Recursive", "0"});
    EXPECT_EQ(other->read_line(), "timeout existed=1 error=1460");
    EXPECT_TRUE(m->release());
    // The count is back to zero here, so one release too many is refused.
    EXPECT_FALSE(m->release());
}

// Ownership has to belong to a thread, not to the process or the handle: otherwise the second
// thread would pass as a recursive owner.
TEST_F(SysLayer, ThreadsSharingOneHandleExcludeEachOther)
{
    auto m = NamedMutex::create("Local\\Test.Shared", nullptr, nullptr);
    ASSERT_TRUE(m);
    std::atomic<int> inside {0};
    std::atomic<int> overlaps {0};
    std::atomic<int> failures {0};
    const auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (m->wait(kInfinite) != WaitResult::Signaled) {
                ++failures;
                // A failed wait gives no ownership, so the round ends without touching the counter
                // or releasing.
                continue;
            }
            // The counter is 0 whenever nobody is inside, so any other previous value means that
            // both threads got in together.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            // Giving up the processor while holding the mutex gives the other thread a chance to
            // slip in if exclusion fails.
            std::this_thread::yield();
            inside.fetch_sub(1);
            if (!m->release())
                ++failures;
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(SysLayer, AnotherThreadOfTheHandleWaitsForTheOwnerAndCannotRelease)
{
    auto m = NamedMutex::create("Local\\Test.SharedOwner", nullptr, nullptr);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->wait(0), WaitResult::Signaled);
    // These start with the opposite of what is expected, so a call that did not run cannot pass
    // for a success.
    WaitResult other = WaitResult::Failed;
    bool released_by_other = true;
    std::uint32_t release_error = 0;
    std::thread([&] {
        other = m->wait(100);
        released_by_other = m->release();
        // Read on the thread that failed to release, directly after the call. The join() then
        // makes the results safe to read outside.
        release_error = last_error();
    }).join();
    EXPECT_EQ(other, WaitResult::Timeout);
    EXPECT_FALSE(released_by_other);
    EXPECT_EQ(release_error, 288u);
    EXPECT_TRUE(m->release());
    std::thread([&] {
        // The owner has let go by now, so the same handle can be acquired from another thread
        // without waiting.
        other = m->wait(0);
        m->release();
    }).join();
    EXPECT_EQ(other, WaitResult::Signaled);
}

TEST_F(SysLayer, OpeningMissingNamesGivesCode2)
{
    std::uint32_t error = 0;
    EXPECT_FALSE(NamedEvent::open("Local\\Missing.Event", &error));
    EXPECT_EQ(error, kFileNotFound);
    // Cleared before each call so that an earlier code cannot stand in for a missing one.
    error = 0;
    EXPECT_FALSE(NamedMutex::open("Local\\Missing.Mutex", &error));
    EXPECT_EQ(error, kFileNotFound);
    error = 0;
    EXPECT_FALSE(NamedSection::open("Local\\Missing.Section", 24, &error));
    EXPECT_EQ(error, kFileNotFound);
}

TEST_F(SysLayer, AutoResetEventWakesOneWaitAcrossProcesses)
{
    bool existed = false;
    std::uint32_t error = 0;
    auto e = NamedEvent::create("Local\\Test.Event", false, false, &existed, &error);
    ASSERT_TRUE(e);
    EXPECT_FALSE(existed);

    auto setter = probe({"event-set", "Local\\Test.Event"});
    EXPECT_EQ(setter->read_line(), "set 1");
    // The event was set before this wait began: a signal with no waiter is kept until a wait takes
    // it.
    EXPECT_EQ(e->wait(2000), WaitResult::Signaled);
    // Auto-reset: consumed by the first wait.
    EXPECT_EQ(e->wait(100), WaitResult::Timeout);
}

TEST_F(SysLayer, WaitOnEventReturnsWhenAnotherProcessSetsIt)
{
    auto waiter = probe({"event-create", "Local\\Test.Wake"});
    ASSERT_EQ(waiter->read_line(), "created existed=0");
    // The set() below may come before or after the helper really waits; both orders must end in
    // "signaled".
    waiter->write_line("wait 5000");
    QElapsedTimer timer;
    timer.start();
    std::uint32_t error = 0;
    auto e = NamedEvent::open("Local\\Test.Wake", &error);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->set());
    EXPECT_EQ(waiter->read_line(), "signaled");
    // Well below the 5000 ms the helper would wait, so it was woken and did not run out of time.
    EXPECT_LT(timer.elapsed(), 2000);
    // The first wait used up the signal, so a second one has to time out.
    waiter->write_line("wait 200");
    EXPECT_EQ(waiter->read_line(), "timeout");
}

TEST_F(SysLayer, ManualResetEventStaysSetUntilReset)
{
    auto e = NamedEvent::create("Local\\Test.Manual", true, false, nullptr, nullptr);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->set());
    EXPECT_EQ(e->wait(0), WaitResult::Signaled);
    // A second wait succeeds as well, because waiting does not clear a manual-reset event; only
    // reset() does.
    EXPECT_EQ(e->wait(0), WaitResult::Signaled);
    ASSERT_TRUE(e->reset());
    EXPECT_EQ(e->wait(0), WaitResult::Timeout);
}

TEST_F(SysLayer, SectionIsSharedBetweenProcesses)
{
    auto writer = probe({"section-write", "Local\\OrvaneHang-1-2", "heartbeat"});
    ASSERT_EQ(writer->read_line(), "written existed=0");
    std::uint32_t error = 0;
    auto s = NamedSection::open("Local\\OrvaneHang-1-2", 24, &error);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::memcmp(s->data(), "heartbeat", 9), 0);
    // The same section opens for 24 bytes, but a request for more than it holds is refused instead
    // of mapping past its end.
    EXPECT_FALSE(NamedSection::open("Local\\OrvaneHang-1-2", 4096, &error));
    EXPECT_EQ(error, kInvalidParameter);
}

// The runtime folder on a 64 KiB file system of its own (a tmpfs in a
// private mount namespace). With room a section is made as usual; once the
// folder is full, creating one fails with 112 instead of handing out a
// mapping whose first store ends the process with SIGBUS.
TEST_F(SysLayer, SectionOnAFullRuntimeFolderFailsWithDiskFull)
{
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        GTEST_SKIP() << "no unshare";
    const QString folder = QString::fromStdString(runtime_dir());
    ASSERT_FALSE(folder.isEmpty());
    // $1 is the helper and $2 the runtime folder. Exit code 77 is kept for a failed mount, which
    // skips the test. The fill writes 1 MiB into 64 KiB and is meant to run out of space, so its
    // error is dropped. The final exec makes the helper's exit code that of the whole child.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$2\" || exit 77\n"
        "\"$1\" section-write 'Local\\OrvaneHang-7-1' room </dev/null || exit $?\n"
        "head -c 1048576 /dev/zero > \"$2/fill\" 2>/dev/null\n"
        "exec \"$1\" section-write 'Local\\OrvaneHang-7-2' full </dev/null\n");
    ChildProcess child("unshare", {"-rm", "sh", "-c", script, "sh", orvane::test::test_bin_path("sys_probe"), folder});
    QStringList lines;
    // Both helpers write to the same output, so their lines arrive in the order the script runs
    // them; an empty line ends the loop.
    for (QString line = child.read_line(20000); !line.isEmpty(); line = child.read_line(20000))
        lines << line;
    const int code = child.wait_exit(20000);
    if (code == 77)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_FALSE(child.crashed()) << child.all_stderr().toStdString();
    EXPECT_EQ(code, 1) << "the probe's own failure exit";
    EXPECT_EQ(lines, QStringList({"written existed=0", "error 112"})) << child.all_stderr().toStdString();
}

TEST_F(SysLayer, UnopenableObjectFileGivesACodeOtherThan2)
{
    const std::string path = object_path("Local\\Test.Blocked", ".event");
    ASSERT_FALSE(path.empty());
    // A folder where the object's file should be: cannot be opened, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    std::uint32_t error = 0;
    EXPECT_FALSE(NamedEvent::open("Local\\Test.Blocked", &error));
    EXPECT_NE(error, 0u);
    // Code 2 tells a caller that the name does not exist, so an object that is there but cannot be
    // opened must not report it.
    EXPECT_NE(error, kFileNotFound);
    EXPECT_FALSE(NamedEvent::create("Local\\Test.Blocked", false, false, nullptr, &error));
    EXPECT_NE(error, kFileNotFound);
}

TEST_F(SysLayer, OddNamesStayInsideTheRuntimeFolder)
{
    const std::string dir = runtime_dir();
    for (const std::string& name : {std::string("Local\\../../etc/passwd"), std::string(".."), std::string("/"),
                                   std::string(300, 'x'), std::string("a/b\\c")}) {
        const std::string path = object_path(name, ".event");
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
        // No further slash may follow the folder's own, so the encoded name is a single entry
        // directly inside it.
        EXPECT_EQ(path.find('/', dir.size() + 1), std::string::npos) << path;
        // File names on Linux usually stop at 255 bytes, so the name of 300 letters can only fit
        // if it was shortened.
        EXPECT_LT(path.size() - dir.size(), 250u);
        auto e = NamedEvent::create(name, false, false, nullptr, nullptr);
        EXPECT_TRUE(e) << name;
    }
    // Merely replacing the slash with an underscore would make these two names share one object.
    EXPECT_NE(object_path("a/b", ".event"), object_path("a_b", ".event"));
}

TEST(SysRuntimeDir, RefusesAFolderAnotherUserOwns)
{
    QTemporaryDir tmp;
    const QString orvane = tmp.path() + "/orvane";
    ASSERT_TRUE(QDir().mkpath(orvane));
    // The variable is process-wide, so the old value is kept and restored once the checks are
    // done.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", tmp.path().toUtf8());
    // Hand the folder to another user; as an ordinary user the chown fails,
    // so fall back to making it a file (also not a private folder).
    if (::chown(orvane.toUtf8().constData(), 12345, 12345) != 0) {
        QDir(orvane).removeRecursively();
        QFile f(orvane);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Starting from 0 shows that the code read below was set by runtime_dir() itself.
    set_last_error(0);
    EXPECT_EQ(runtime_dir(), "");
    EXPECT_EQ(last_error(), kAccessDenied);
    std::uint32_t error = 0;
    // The folder's refusal has to reach callers of create() with the same code.
    EXPECT_FALSE(NamedEvent::create("Local\\X", false, false, nullptr, &error));
    EXPECT_EQ(error, kAccessDenied);
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SysErrors, ErrnoMapsToWindowsCodes)
{
    struct Row {
        int err;
        std::uint32_t code;
    };
    // Different errno values may share a code, as EACCES and EPERM do with 5. ETIMEDOUT becomes
    // the 1460 that a timed-out wait reports, ENOSPC the 112 of a full folder, and 0 stays 0.
    for (const Row& row : {Row {ENOENT, 2}, Row {EACCES, 5}, Row {EPERM, 5}, Row {EINVAL, 87}, Row {EEXIST, 183},
                           Row {ETIMEDOUT, 1460}, Row {ENAMETOOLONG, 206}, Row {ENOSPC, 112}, Row {EIO, 29}, Row {0, 0}}) {
        EXPECT_EQ(win_error_from_errno(row.err), row.code) << row.err;
    }
}

}  // namespace
