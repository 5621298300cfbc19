// Child process for the crash-handler tests:
//   crash_probe <log folder> <scenario> [argument]
// Installs the crash handler, prints "installed <error> <run folder>", then
// runs the scenario (most of them crash).
#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/module_table.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/runtime_event.h"
#include "app/platform/view_kind.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <thread>

using namespace orvane::platform;

namespace {

// The pointer itself is volatile, so the compiler has to load it at run time and cannot see that
// it is null. With a plain null constant the store in fault() would be undefined behaviour that
// the optimiser may drop or replace.
volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;

[[gnu::noinline]] void fault()
{
    *g_null = 1;
}

[[gnu::noinline]] int recurse(int depth)
{
    // The fault happens at the innermost level, so the outer frames are all still on the stack:
    // recurse(100) leaves 101 frames of this function below fault().
    if (depth == 0) {
        fault();
        return 0;
    }
    // Adding a volatile value after the inner call returns keeps this from becoming a tail call or
    // a loop, which would fold the frames into one.
    return recurse(depth - 1) + g_zero;
}

void crash_on_worker(int view_kind)
{
    // The scope is entered on the worker itself and is still alive when the fault hits, so the
    // crash happens while this view kind is set. join() keeps the main thread waiting until the
    // signal ends the process.
    std::thread([view_kind] {
        ViewKindScope scope(view_kind);
        fault();
    }).join();
}

// Loads a library from `path` and crashes inside a call that passes
// through it.
void crash_through_library(const char* path)
{
    void* lib = ::dlopen(path, RTLD_NOW);
    if (!lib) {
        std::printf("dlopen failed %s\n", ::dlerror());
        std::fflush(stdout);
        std::_Exit(3);
    }
    // The library was loaded after install_crash_handler ran, so the module table is refreshed
    // before the crash to take it in.
    refresh_crash_module_table();
    using Call = void (*)(void (*)());
    auto call = reinterpret_cast<Call>(::dlsym(lib, "crash_probe_call_back"));
    call(fault);
}

// Ruins the stack pointer and faults, so the walk meets garbage at once.
[[gnu::noinline]] void fault_with_corrupt_stack()
{
    // Writing eax clears all of rax, so the last instruction stores to address 0. By then rsp and
    // rbp are 0x10, where nothing is mapped: the kernel can deliver the signal only to a handler
    // that runs on an alternate stack.
    asm volatile("xor %%eax, %%eax\n\t"
                 "mov $0x10, %%rsp\n\t"
                 "mov $0x10, %%rbp\n\t"
                 "movl $1, (%%rax)\n\t" ::: "rax", "memory");
}

// Holds the loader's lock (inside a dl_iterate_phdr callback) for ever on
// its own thread, so that any stack walk needing the list of loaded objects
// blocks.
void block_loader_lock()
{
    // Static, because the detached thread goes on using it after this function has returned; the
    // lambdas can also reach it without a capture.
    static std::atomic<bool> holding {false};
    std::thread([] {
        ::dl_iterate_phdr(
            [](dl_phdr_info*, size_t, void*) -> int {
                // Set from inside the callback, when the loader's lock is already held. Setting it
                // before dl_iterate_phdr would let the caller crash too early.
                holding.store(true);
                for (;;)
                    ::pause();
                return 0;
            },
            nullptr);
    }).detach();
    // Returns only once the lock is held, so the fault that follows cannot get ahead of it.
    while (!holding.load())
        ::usleep(1000);
}

// Loads and unloads a library over and over on its own thread.
void churn_libraries(const char* path)
{
    static std::atomic<int> rounds {0};
    std::thread([path] {
        for (;;) {
            if (void* lib = ::dlopen(path, RTLD_NOW))
                ::dlclose(lib);
            // A failed dlopen counts as a round too, so a bad path does not leave the caller
            // waiting for ever.
            ++rounds;
        }
    }).detach();
    // Waits for 20 rounds, so the loop is well under way when the caller crashes.
    while (rounds.load() < 20)
        ::usleep(1000);
}

// Flushed at once, because a process killed by a signal does not flush stdio. Whoever reads the
// output then knows that the setup is done and the crash comes next.
void announce_crash()
{
    std::printf("crashing\n");
    std::fflush(stdout);
}

}  // namespace

// Exit codes: 2 for too few arguments, 3 when the library cannot be loaded, 0 for scenarios that
// end normally and 1 when the scenario is unknown or its crash did not end the process.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
    const QString log_folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray scenario = argv[2];
    const char* argument = argc > 3 ? argv[3] : "";

    install_crash_handler(log_folder);
    // The second call names another folder; the run folder printed below shows which call took
    // effect.
    if (scenario == "install-twice")
        install_crash_handler(log_folder + "/other");
    const QString run_folder = diagnostic_journal_directory();
    std::printf("installed %u %s\n", publisher_start_error(), qPrintable(run_folder.isEmpty() ? "-" : run_folder));
    std::printf("text %s\n", qPrintable(crash_text_path_for_test()));
    std::fflush(stdout);

    const QString run_id = QDir(run_folder).dirName();
    // The run's folder name is repeated in the file name: for a run folder /logs/abc this is
    // /logs/abc/crash-upload-abc.json.
    const QString upload = QDir(run_folder).filePath("crash-upload-" + run_id + ".json");

    if (scenario == "none" || scenario == "install-twice")
        return 0;
    if (scenario == "event") {
        orvane::transport::RuntimeDiagnosticEvent event;
        event.category = orvane::transport::RuntimeDiagnosticEvent::UiRuntime;
        event.event_code = orvane::transport::RuntimeDiagnosticEvent::QtWarningOrError;
        event.error_text = QString::fromLocal8Bit(argument);
        orvane::transport::report_runtime_event(event);
        return 0;
    }
    if (scenario == "segv")
        crash_on_worker(0);
    if (scenario == "segv-main")
        fault();
    if (scenario == "phase2") {
        set_crash_phase(2);
        crash_on_worker(0);
    }
    if (scenario == "view2")
        crash_on_worker(2);
    if (scenario == "abort")
        std::abort();
    if (scenario == "fpe")
        std::raise(SIGFPE);
    if (scenario == "bus")
        std::raise(SIGBUS);
    if (scenario == "ill")
        std::raise(SIGILL);
    if (scenario == "deep")
        recurse(100);
    if (scenario == "library")
        crash_through_library(argument);
    if (scenario == "corrupt-stack")
        fault_with_corrupt_stack();
    if (scenario == "long-report") {
        set_crash_report_capacity_for_test(64);
        fault();
    }
    if (scenario == "existing-upload") {
        // Puts a file under the upload's name before the crash. Its known content shows afterwards
        // whether it was replaced.
        QFile f(upload);
        f.open(QIODevice::WriteOnly);
        f.write("first");
        f.close();
        fault();
    }
    if (scenario == "existing-tmp") {
        QFile f(upload + ".tmp");
        f.open(QIODevice::WriteOnly);
        f.write("stale");
        f.close();
        fault();
    }
    if (scenario == "folder-at-text") {
        // Creates a directory where the crash text belongs, so opening that path as a file for
        // writing fails.
        QDir().mkpath(crash_text_path_for_test());
        fault();
    }
    if (scenario == "fault-in-filter") {
        set_crash_filter_fault_for_test();
        std::raise(SIGFPE);
    }
    if (scenario == "blocked-walk") {
        block_loader_lock();
        announce_crash();
        fault();
    }
    if (scenario == "library-churn") {
        churn_libraries(argument);
        announce_crash();
        crash_on_worker(0);
    }
    if (scenario == "two-threads") {
        // Both threads fault without waiting for each other, so the second fault can arrive while
        // the first is still being handled.
        std::thread a([] { fault(); });
        std::thread b([] { fault(); });
        a.join();
        b.join();
    }
    if (scenario == "capture") {
        std::printf("stack %s\n", qPrintable(capture_stack_text()));
        // The function's own address goes out with the stack, so a reader can compare the first
        // frame with it.
        std::printf("function %p\n", reinterpret_cast<void*>(&capture_stack_text));
        return 0;
    }
    std::printf("survived\n");
    return 1;
}
