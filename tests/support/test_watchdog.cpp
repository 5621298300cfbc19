#include "tests/support/test_watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

namespace {

// Where the program is; never freed, so a hang in the program's exit can
// still be reported.
struct Whereabouts {
    std::mutex mutex;
    std::string where = "before the first test";
};

Whereabouts& whereabouts()
{
    static auto* state = new Whereabouts;
    return *state;
}

void set_where(std::string where)
{
    Whereabouts& state = whereabouts();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.where = std::move(where);
}

class Tracker : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { set_where("the global set-up"); }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        set_where(std::string("test ") + test.test_suite_name() + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        set_where(std::string("after test ") + test.test_suite_name() + "." + test.name());
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { set_where("the global tear-down"); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { set_where("the program's exit"); }
};

// Every thread's stack of this process, written by gdb to standard error.
// gdb is not hurried: ctest ends it with the program at the timeout.
void write_stacks()
{
    const std::string pid = std::to_string(::getpid());
    const char* const argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-iex", "set print thread-events off",
                                "-ex", "thread apply all bt", nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "[test-watchdog] no stacks: fork failed\n");
        return;
    }
    if (child == 0) {
        ::dup2(2, 1);
        ::execvp(argv[0], const_cast<char* const*>(argv));
        // Only what is safe between fork and exec in a threaded program.
        static const char kNoGdb[] = "[test-watchdog] no stacks: gdb cannot be run\n";
        [[maybe_unused]] const ssize_t written = ::write(2, kNoGdb, sizeof kNoGdb - 1);
        ::_exit(127);
    }
    // Where the kernel lets only a process's ancestors trace it.
    ::prctl(PR_SET_PTRACER, child, 0, 0, 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void start_test_watchdog()
{
    const char* value = std::getenv("ORVANE_TEST_TIMEOUT");
    const int timeout = value ? std::atoi(value) : 0;
    if (timeout <= 0)
        return;
    ::testing::UnitTest::GetInstance()->listeners().Append(new Tracker);
    // The report comes this long before ctest's end: gdb takes a while on a
    // busy machine.
    const int margin = std::max(10, std::min(60, timeout / 5));
    if (timeout <= margin)
        return;
    const auto started = std::chrono::steady_clock::now();
    std::thread([started, timeout, margin] {
        std::this_thread::sleep_until(started + std::chrono::seconds(timeout - margin));
        std::string where;
        {
            Whereabouts& state = whereabouts();
            std::lock_guard<std::mutex> lock(state.mutex);
            where = state.where;
        }
        std::fprintf(stderr,
                     "[test-watchdog] still running after %d s (ctest ends the test at %d s), in %s; every "
                     "thread's stack:\n",
                     timeout - margin, timeout, where.c_str());
        std::fflush(stderr);
        write_stacks();
        std::fprintf(stderr, "[test-watchdog] end of the stacks\n");
        std::fflush(stderr);
    }).detach();
}

}  // namespace orvane::test
