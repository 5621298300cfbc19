#include "app/diagnostics/crash_handler.h"

#include "app/diagnostics/fixed_writer.h"
#include "app/diagnostics/module_table.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "app/platform/private_files.h"
#include "app/platform/view_kind.h"

#include <QCoreApplication>
#include <QFile>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

constexpr std::size_t kPathCapacity = 1024;
constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The filter's whole budget. A stack walk can block for ever (a lock the
// crashed thread or a stopped one holds); the report is on disk before the
// walk starts, and the alarm then ends the process with the crash text
// saying the stack is incomplete.
constexpr unsigned kFilterSeconds = 3;
constexpr char kIncompleteStack[] = "stack=incomplete\r\n";

// Everything the filter needs, filled by the installer; the filter reads
// these and writes only into the two big buffers.
struct Prepared {
    char text_path[kPathCapacity];
    char upload_path[kPathCapacity];
    char upload_tmp_path[kPathCapacity];
    char run_folder[kPathCapacity];
    char version[32];
    char os_build[64];
    char run_id[48];
    char header[512];
    std::size_t header_size = 0;
    char stack[kBufferSize];
    char report[kBufferSize];
    std::size_t report_capacity = kBufferSize;
    std::size_t report_size = 0;
};

Prepared g_prepared;
std::atomic<bool> g_install_attempted {false};
std::atomic<bool> g_installed {false};
std::atomic<std::uint32_t> g_start_result {0};
std::atomic<std::int32_t> g_crash_phase {0};
std::atomic<int> g_crash_signal {0};
// Set when the walk ended early (a fault inside it); the text says so.
std::atomic<bool> g_walk_cut {false};
#ifdef ORVANE_TEST_SEAMS
std::atomic<bool> g_fault_in_filter {false};
#endif

// The thread inside the filter, and the walk guard: a fault while walking
// a damaged stack jumps back and ends the walk instead of faulting again.
std::atomic<pid_t> g_filter_thread {0};
std::atomic<pid_t> g_walking_thread {0};
sigjmp_buf g_walk_escape;

pid_t current_tid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool copy_path(const QString& path, char* out)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (path.size() >= static_cast<int>(kPathCapacity) || bytes.size() >= static_cast<int>(kPathCapacity))
        return false;
    std::memcpy(out, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

void copy_latin1(const QString& text, char* out, std::size_t size)
{
    const QByteArray bytes = text.toLatin1().left(static_cast<int>(size - 1));
    std::memcpy(out, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    out[bytes.size()] = '\0';
}

// Restores the default action and delivers the signal again to this
// thread; the process ends with it.
[[noreturn]] void die_by_signal(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), current_tid(), sig);
    ::_exit(128 + sig);
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void sync_folder(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The report appears under its final name only complete and on disk, and
// never replaces one that is already there, except the filter's own first
// version (made before the stack walk) by the complete one. True when the
// file under the final name is ours.
bool write_upload_report(const char* report, std::size_t size, bool replace_own)
{
    const int fd = ::open(g_prepared.upload_tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;  // an existing temporary file is not ours to touch
    const bool written = write_all(fd, report, size) && ::fsync(fd) == 0;
    ::close(fd);
    bool placed = false;
    if (written) {
        if (replace_own)
            placed = ::rename(g_prepared.upload_tmp_path, g_prepared.upload_path) == 0;
        else
            placed = ::link(g_prepared.upload_tmp_path, g_prepared.upload_path) == 0;
    }
    ::unlink(g_prepared.upload_tmp_path);
    sync_folder(g_prepared.run_folder);
    return placed;
}

void write_crash_text(bool complete)
{
    const int fd = ::open(g_prepared.text_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::size_t stack_size = 0;
    while (stack_size < kBufferSize - 1 && g_prepared.stack[stack_size])
        ++stack_size;
    write_all(fd, g_prepared.header, g_prepared.header_size);
    if (!complete)
        write_all(fd, kIncompleteStack, sizeof kIncompleteStack - 1);
    write_all(fd, g_prepared.stack, stack_size);
    ::fsync(fd);
    ::close(fd);
}

// The filter ran out of time (a walk that cannot finish): the text says the
// stack is incomplete and the process ends by the crash's own signal.
void on_filter_timeout(int)
{
    if (g_prepared.header_size > 0)
        write_crash_text(false);
    const int sig = g_crash_signal.load();
    die_by_signal(sig ? sig : SIGALRM);
}

void walk_guarded(void* context)
{
    g_prepared.stack[0] = '\0';
    if (sigsetjmp(g_walk_escape, 1) == 0) {
        g_walking_thread.store(current_tid());
        format_crash_stack(context, g_prepared.stack, sizeof g_prepared.stack);
    } else {
        g_walk_cut.store(true);
    }
    g_walking_thread.store(0);
}

// Formats the upload JSON with the stack text as it stands.
bool format_report(std::uint32_t code, std::int32_t view_kind, std::int32_t phase, const UtcTime& t)
{
    FixedWriter report(g_prepared.report, g_prepared.report_capacity);
    report.text("{\"app_version\":\"").text(g_prepared.version);
    report.text("\",\"os_build\":\"").text(g_prepared.os_build);
    report.text("\",\"category\":\"process_crash\",\"stage\":\"runtime\",\"error_code\":").udec(code);
    report.text(",\"crash_id\":\"").text(g_prepared.run_id);
    report.text("\",\"crash_time\":\"").udec(t.year, 4).text("-").udec(t.month, 2).text("-").udec(t.day, 2);
    report.text("T").udec(t.hour, 2).text(":").udec(t.minute, 2).text(":").udec(t.second, 2);
    report.text("Z\",\"crash_phase\":").sdec(phase);
    report.text(",\"crash_stack\":\"").text(g_prepared.stack);
    report.text("\",\"view_kind\":").sdec(view_kind).text("}");
    g_prepared.report_size = report.ok() ? report.size() : 0;
    return report.ok();
}

void install_signal_filter()
{
    prepare_crash_stack_walk();
    // The user-interface thread gets an alternate stack so that even a
    // stack overflow there leaves room for the filter.
    void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alt {};
        alt.ss_sp = stack;
        alt.ss_size = kAltStackSize;
        ::sigaltstack(&alt, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = crash_exception_filter;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    g_installed.store(true);
}

// Where the log file lives when the caller knows no log folder: "logs" in
// the per-user application-local data folder, else beside the program.
QString default_log_folder()
{
    const QString local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(local.isEmpty() ? QCoreApplication::applicationDirPath() : local).filePath(QStringLiteral("logs"));
}

}  // namespace

std::uint32_t crash_exception_code(int signal)
{
    // Fixed table, in the codes the service knows from Windows clients.
    switch (signal) {
    case SIGSEGV: return 0xC0000005u;  // access violation
    case SIGBUS: return 0xC0000006u;   // in-page error
    case SIGILL: return 0xC000001Du;   // illegal instruction
    case SIGFPE: return 0xC0000094u;   // integer divide by zero
    case SIGABRT: return 0x40000015u;  // fatal application exit (abort)
    default: return 0;
    }
}

void crash_exception_filter(int signal, siginfo_t*, void* context)
{
    const pid_t tid = current_tid();
    if (g_walking_thread.load() == tid)
        siglongjmp(g_walk_escape, 1);
    pid_t idle = 0;
    if (!g_filter_thread.compare_exchange_strong(idle, tid)) {
        if (idle == tid)
            die_by_signal(signal);  // a fault inside the filter itself
        // Another thread crashed first and is writing its report: this one
        // waits for it to end the process (or for the filter's alarm).
        for (;;)
            ::pause();
    }
    g_crash_signal.store(signal);
    struct sigaction timeout {};
    timeout.sa_handler = on_filter_timeout;
    ::sigemptyset(&timeout.sa_mask);
    ::sigaction(SIGALRM, &timeout, nullptr);
    ::alarm(kFilterSeconds);  // never hang in here

    const std::uint32_t code = crash_exception_code(signal);
    std::uintptr_t address = 0;
    if (context)
        address = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);

    FixedWriter header(g_prepared.header, sizeof g_prepared.header);
    header.text("version=").text(g_prepared.version).text("\r\nexception=0x").hex(code, 8, true);
    header.text("\r\naddress=0x").hex(address).text("\r\nthread=").udec(static_cast<std::uint32_t>(tid)).text("\r\n");
    g_prepared.header_size = header.ok() ? header.size() : 0;

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const UtcTime t = utc_from_epoch(now.tv_sec);
    const std::int32_t view_kind = current_view_kind();
    const std::int32_t phase = g_crash_phase.load();

    // The report goes to disk before the walk, which may never end; the
    // complete one then takes its place.
    g_prepared.stack[0] = '\0';
    bool own_report = false;
    if (format_report(code, view_kind, phase, t))
        own_report = write_upload_report(g_prepared.report, g_prepared.report_size, false);

    walk_guarded(context);

    if (own_report && format_report(code, view_kind, phase, t))
        write_upload_report(g_prepared.report, g_prepared.report_size, true);
#ifdef ORVANE_TEST_SEAMS
    if (g_fault_in_filter.load())
        *static_cast<volatile int*>(nullptr) = 0;
#endif

    if (g_prepared.header_size > 0)
        write_crash_text(!g_walk_cut.load());
    // No mini-dump writer on this platform.

    die_by_signal(signal);
}

void install_crash_handler(const QString& log_folder)
{
    if (g_install_attempted.exchange(true))
        return;
    make_private_folder(log_folder.isEmpty() ? default_log_folder() : log_folder);
    const QDir logs(log_folder.isEmpty() ? default_log_folder() : log_folder);
    const QString version = diagnostic_app_version();
    const QString base = logs.filePath(QStringLiteral("crash-%1-%2-%3")
                                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                                version, QString::number(QCoreApplication::applicationPid())));
    if (!copy_path(base + QStringLiteral(".txt"), g_prepared.text_path)
        || (base + QStringLiteral(".dmp")).size() >= static_cast<int>(kPathCapacity)) {
        g_start_result.store(206);
        return;
    }

    const QString run_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString run_folder = logs.filePath(QStringLiteral("diagnostics/") + run_id);
    if (!open_diagnostic_journal(run_folder, run_id)) {
        g_start_result.store(29);
        return;
    }
    const QString upload = QDir(run_folder).filePath(QStringLiteral("crash-upload-%1.json").arg(run_id));
    if (!copy_path(upload, g_prepared.upload_path) || !copy_path(upload + QStringLiteral(".tmp"), g_prepared.upload_tmp_path)
        || !copy_path(run_folder, g_prepared.run_folder)) {
        g_start_result.store(206);
        return;
    }
    copy_latin1(os_build(), g_prepared.os_build, sizeof g_prepared.os_build);
    copy_latin1(run_id, g_prepared.run_id, sizeof g_prepared.run_id);
    copy_latin1(version, g_prepared.version, sizeof g_prepared.version);
    refresh_crash_module_table();

    install_signal_filter();
    // Libraries loaded later (plug-ins, FFmpeg) join the table within a second.
    if (auto* app = QCoreApplication::instance()) {
        auto* timer = new QTimer(app);
        QObject::connect(timer, &QTimer::timeout, [] { refresh_crash_module_table(); });
        timer->start(1000);
    }
    g_start_result.store(start_report_publisher(run_folder));
}

std::uint32_t publisher_start_error()
{
    return g_start_result.load();
}

void set_crash_phase(std::int32_t phase)
{
    g_crash_phase.store(phase);
}

std::int32_t crash_phase()
{
    return g_crash_phase.load();
}

#ifdef ORVANE_TEST_SEAMS
void set_crash_report_capacity_for_test(std::size_t bytes)
{
    g_prepared.report_capacity = bytes < kBufferSize ? bytes : kBufferSize;
}

void set_crash_filter_fault_for_test()
{
    g_fault_in_filter.store(true);
}

QString crash_text_path_for_test()
{
    return QFile::decodeName(g_prepared.text_path);
}
#endif

}  // namespace orvane::platform
