// A client for the hang sampler tests:
//   hang_client <log folder> <run folder> <program folder>
// Runs the real hang monitor (which starts "tamsel" from the program
// folder) on its main thread and a counting worker thread, prints
// "started <section> <ui tid> <counter file>" and "stack <own stack text>",
// then obeys stdin lines on its main thread:
//   "ready?"           answers "ready 0|1" (the sampler reported ready)
//   "busy <ms>"        stalls in a busy loop, then answers "done"
//   "sleep <ms>"       stalls in one nanosleep, answers "done rc=<rc>"
//   "lib <path> <ms>"  stalls inside a loaded library, answers "done"
//   "garbage <ms>"     stalls with a garbage return address on the stack
//   "no-stack <ms>"    stalls with the stack pointer outside any mapping
//   "quit"             ends the event loop
#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/hang_monitor.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

using namespace orvane::platform;

// The stall the tests look for by name, file and line in the samples.
extern "C" [[gnu::noinline, gnu::visibility("default")]] int orvane_test_stall_here(int ms, bool in_sleep)
{
    if (in_sleep) {
        timespec wanted {ms / 1000, (ms % 1000) * 1000000L};
        return ::nanosleep(&wanted, nullptr);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        asm volatile("" ::: "memory");
    return 0;
}

namespace {

// Stalls with this frame's return address replaced by garbage, so a walk
// of the stack meets an address no module holds; restored before return.
[[gnu::noinline]] void stall_with_garbage_return(int ms)
{
    auto** slot = static_cast<void**>(__builtin_frame_address(0)) + 1;
    void* saved = *slot;
    *static_cast<void* volatile*>(slot) = reinterpret_cast<void*>(0xdeadbeef);
    orvane_test_stall_here(ms, false);
    *static_cast<void* volatile*>(slot) = saved;
}

// Stalls with the stack pointer at 0x10 until another thread clears the
// flag: no stack can be copied. Nothing may touch the stack meanwhile.
volatile int g_hold = 0;
[[gnu::noinline]] void stall_without_stack(int ms)
{
    g_hold = 1;
    std::thread release([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        g_hold = 0;
    });
    asm volatile("mov %%rsp, %%r12\n\t"
                 "mov $0x10, %%rsp\n\t"
                 "1: cmpl $0, %0\n\t"
                 "jne 1b\n\t"
                 "mov %%r12, %%rsp"
                 :
                 : "m"(g_hold)
                 : "r12", "memory");
    release.join();
}

void answer(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

void run_command(HangMonitor& monitor, const QByteArray& line)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.value(0) == "ready?") {
        answer(monitor.sampler_ready() ? "ready 1" : "ready 0");
        return;
    }
    if (words.value(0) == "quit") {
        QCoreApplication::quit();
        return;
    }
    // What the application object publishes for the event being handled.
    monitor.swap_event_type(QEvent::SockAct);
    if (words.value(0) == "busy") {
        orvane_test_stall_here(words.value(1).toInt(), false);
        answer("done");
    } else if (words.value(0) == "sleep") {
        answer("done rc=" + QByteArray::number(orvane_test_stall_here(words.value(1).toInt(), true)));
    } else if (words.value(0) == "garbage") {
        stall_with_garbage_return(words.value(1).toInt());
        answer("done");
    } else if (words.value(0) == "no-stack") {
        stall_without_stack(words.value(1).toInt());
        answer("done");
    } else if (words.value(0) == "lib") {
        void* library = ::dlopen(words.value(1).replace("%20", " ").constData(), RTLD_NOW);
        auto* stall = library ? reinterpret_cast<void (*)(int)>(::dlsym(library, "stall_in_library")) : nullptr;
        if (stall)
            stall(words.value(2).toInt());
        answer(stall ? "done" : "no library");
    }
    monitor.swap_event_type(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
    const QString logs = QString::fromLocal8Bit(argv[1]);
    const QString run = QString::fromLocal8Bit(argv[2]);
    open_diagnostic_journal(run, journal_folder_name(run));

    // Counts while the main thread stalls; the tests read it from a file.
    const QByteArray counter_path = QFile::encodeName(QDir(logs).filePath(QStringLiteral("counter")));
    const int counter_fd = ::open(counter_path.constData(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    std::atomic<bool> running {true};
    std::thread worker([&] {
        unsigned long long count = 0;
        while (running) {
            ++count;
            const QByteArray text = QByteArray::number(count).leftJustified(20, ' ');
            (void)!::pwrite(counter_fd, text.constData(), std::size_t(text.size()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    int result = 0;
    {
        HangMonitor monitor(logs, QString::fromLocal8Bit(argv[3]));
        monitor.swap_view_kind(2);
        answer("started " + monitor.section_name().toUtf8() + " " + QByteArray::number(::gettid()) + " "
               + counter_path);
        answer("stack " + capture_stack_text().toUtf8());

        QByteArray pending;
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                QCoreApplication::quit();
                return;
            }
            pending.append(buffer, int(n));
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                run_command(monitor, line);
            }
        });
        result = QCoreApplication::exec();
    }
    running = false;
    worker.join();
    return result;
}
