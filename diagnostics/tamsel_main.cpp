// The hang sampler, as the client's hang monitor starts it:
//   tamsel <client pid> <UI thread id> <section name> <log folder> <journal folder>
// Watches the heartbeat the client's user-interface thread writes into the
// shared section; when it stalls for 1000, 1500 and 2000 ms, samples that
// thread's stack into "hang-<pid>-<tick>.txt" in the log folder and one
// journal event each. Ends when the client ends or sets the stop flag.
#include "app/diagnostics/hang_monitor.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/os_build.h"
#include "diagnostics/stack_symbols.h"
#include "diagnostics/thread_capture.h"
#include "diagnostics/ui_stack_sample.h"
#include "sys/named_object.h"
#include "sys/named_section.h"
#include "sys/win_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace orvane;
using platform::HangMonitor;

namespace {

// Bad arguments, a failed journal and a failed section are told by the exit code alone, since no
// status can be written before the section is mapped. A failed start also leaves its negated error
// in the section.
enum Exit {
    kOk = 0,
    kBadArguments = 2,
    kSectionFailed = 3,
    kStartFailed = 4,
    kJournalFailed = 5,
};

constexpr int kCheckMs = 100;
constexpr int kMaxSamples = 3;
constexpr int kTraceRetryMs = 500;

// The shared section, every access atomic: the client writes it meanwhile.
class Section {
public:
    // Borrows the mapping, which main keeps open for as long as this object is used.
    explicit Section(void* data) : bytes_(static_cast<unsigned char*>(data)) {}
    std::uint64_t heartbeat() const
    {
        // Read as one 64-bit value, so a heartbeat written at the same moment is never seen half
        // old and half new.
        return __atomic_load_n(reinterpret_cast<std::uint64_t*>(bytes_ + HangMonitor::kHeartbeatOffset), __ATOMIC_SEQ_CST);
    }
    std::int32_t load(std::size_t offset) const
    {
        return __atomic_load_n(reinterpret_cast<std::int32_t*>(bytes_ + offset), __ATOMIC_SEQ_CST);
    }
    void set_status(std::int32_t status)
    {
        __atomic_exchange_n(reinterpret_cast<std::int32_t*>(bytes_ + HangMonitor::kStatusOffset), status, __ATOMIC_SEQ_CST);
    }

private:
    unsigned char* bytes_;
};

bool parse_id(const char* text, pid_t* out)
{
    bool ok = false;
    const uint value = QByteArray(text).toUInt(&ok, 10);
    // toUInt skips leading white space, so the first character is tested as well and " 12" is
    // refused. An empty argument already fails the conversion. The upper bound, 1073741823, keeps
    // the value positive as a pid_t.
    if (!ok || text[0] < '0' || text[0] > '9' || value == 0 || value > 0x3fffffffu)
        return false;
    *out = pid_t(value);
    return true;
}

int open_process(pid_t pid, std::uint32_t* error)
{
    // The descriptor stays tied to this process even if its number is reused later, and becomes
    // readable when the process ends, which is what sampling_loop polls for.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        *error = errno == ESRCH ? sys::kInvalidParameter : sys::win_error_from_errno(errno);
    return fd;
}

// The client permits tracing only once our start has returned to it:
// a refused trace is tried again for a short while.
std::uint32_t wait_until_traceable(pid_t tid)
{
    const std::int64_t deadline = sys::monotonic_ms() + kTraceRetryMs;
    for (;;) {
        const std::uint32_t error = platform::check_thread_traceable(tid);
        // Only a refusal is worth another try; success or another error returns at once. The clock
        // is read after the attempt, so there is at least one, and the last refusal is what the
        // caller gets.
        if (error != sys::kAccessDenied || sys::monotonic_ms() >= deadline)
            return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The image line's values: last write as a FILETIME (100 ns since 1601).
bool image_identity(const QString& image, std::uint64_t* filetime, long long* size)
{
    struct stat st {};
    if (image.isEmpty() || ::stat(QFile::encodeName(image).constData(), &st) != 0)
        return false;
    // The seconds between 1601 and 1970 in units of 100 ns. A file written 1 s and 500 ns after
    // the Unix epoch gives 116444736000000000 + 10000000 + 5.
    constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;
    *filetime = std::uint64_t(st.st_mtim.tv_sec) * 10000000ULL + std::uint64_t(st.st_mtim.tv_nsec) / 100 + kEpochDifference;
    *size = st.st_size;
    return true;
}

#ifdef ORVANE_TEST_SEAMS
// The test build times its symbol set-up on request; the shipped one never.
bool symbol_timing()
{
    return std::getenv("ORVANE_TEST_SYMBOL_TIMING") != nullptr;
}
#endif

// Each pass waits up to 100 ms on the process, then compares the heartbeat with the previous one.
// An unchanged heartbeat is one continuing stall, which gets at most three samples; a changed one
// starts the count afresh. Returning is the normal end, after which main completes the report.
void sampling_loop(int process, pid_t pid, pid_t tid, Section& section, platform::StackSymbols& symbols, std::FILE* report)
{
    std::uint64_t last = 0;
    int samples = 0;
    for (;;) {
        pollfd p {process, POLLIN, 0};
        const int waited = ::poll(&p, 1, kCheckMs);
        // Zero is the timeout, the usual case, and an interrupted wait is treated like one.
        if (waited != 0 && !(waited < 0 && errno == EINTR))
            return;  // the client ended, or the wait failed
        if (section.load(HangMonitor::kStopFlagOffset) != 0)
            return;
        const std::uint64_t heartbeat = section.heartbeat();
        // All samples of this stall are taken, so there is nothing to do until the heartbeat
        // moves.
        if (heartbeat == last && samples == kMaxSamples)
            continue;
        if (heartbeat != last) {
            // Written only if the stall that ended was long enough to be sampled; shorter ones
            // leave no trace.
            if (samples > 0) {
                std::fprintf(report, "recovered samples=%d\n", samples);
                std::fflush(report);
            }
            samples = 0;
        }
        const std::int64_t now = sys::monotonic_ms();
        // The heartbeat is a time on the same millisecond clock. One that is newer than the
        // reading of now counts as no stall, where the unsigned subtraction would wrap to a huge
        // value.
        const std::uint64_t stall = now > std::int64_t(heartbeat) ? std::uint64_t(now) - heartbeat : 0;
        // The threshold grows with the samples taken: for a heartbeat at 5000 they fall due at
        // 6000, 6500 and 7000. A pass takes one at most, so a late pass catches up in the
        // following ones.
        if (stall >= std::uint64_t(1000 + 500 * samples)) {
            ++samples;
            platform::sample_ui_stack(pid, tid, symbols, report, unsigned(samples), stall,
                                      section.load(HangMonitor::kEventTypeOffset),
                                      section.load(HangMonitor::kViewKindOffset));
        }
        last = heartbeat;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return kBadArguments;
    const QString log_folder = QString::fromLocal8Bit(argv[4]);
    const QString journal = QString::fromLocal8Bit(argv[5]);
    if (journal.isEmpty() || !platform::open_diagnostic_journal(journal, platform::journal_folder_name(journal)))
        return kJournalFailed;
    pid_t pid = 0;
    pid_t tid = 0;
    // Bad ids do not end the program here: the section is opened first, so that the failure can be
    // reported through it.
    const bool ids_valid = parse_id(argv[1], &pid) && parse_id(argv[2], &tid);

    std::uint32_t section_error = 0;
    const auto mapping = sys::NamedSection::open(argv[3], HangMonitor::kSectionSize, &section_error);
    if (!mapping)
        return kSectionFailed;
    Section section(mapping->data());

    // From here the first error sticks: every later step runs only while it is 0, and the report
    // and the status carry that value.
    std::uint32_t error = ids_valid ? 0u : std::uint32_t(sys::kInvalidParameter);
    int process = -1;
    if (error == 0)
        process = open_process(pid, &error);
    // The task folder lists only threads of this process, so a thread id belonging to another
    // process is refused too.
    if (error == 0 && !QFileInfo::exists(QStringLiteral("/proc/%1/task/%2").arg(pid).arg(tid)))
        error = sys::kInvalidParameter;
    QString image;
    if (error == 0) {
        image = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (image.isEmpty())
            error = sys::kAccessDenied;
    }
    if (error == 0)
        error = wait_until_traceable(tid);
    // Constructing it only stores the pid, so this is harmless after an error; the libdwfl session
    // is opened by initialise.
    platform::StackSymbols symbols(pid);
    if (error == 0) {
#ifdef ORVANE_TEST_SEAMS
        const std::int64_t begin = sys::monotonic_ms();
        if (symbol_timing()) {
            std::fprintf(stderr, "[sampler-symbols] begin\n");
            std::fflush(stderr);
        }
#endif
        const std::uint32_t symbol_error = symbols.initialise() ? 0u : std::uint32_t(sys::kGenFailure);
#ifdef ORVANE_TEST_SEAMS
        if (symbol_timing()) {
            std::fprintf(stderr, "[sampler-symbols] end elapsed-ms=%lld error=%u\n",
                         static_cast<long long>(sys::monotonic_ms() - begin), symbol_error);
            std::fflush(stderr);
        }
#endif
        error = symbol_error;
    }

    const QString report_path = QStringLiteral("%1/hang-%2-%3.txt").arg(log_folder).arg(pid).arg(sys::monotonic_ms());
    // Opened even when the start has failed, so that the reason is on disk. The "e" closes the
    // file in programs started by this one.
    std::FILE* report = std::fopen(QFile::encodeName(report_path).constData(), "wbe");
    int exit_code = error != 0 ? kStartFailed : kOk;
    if (report) {
        const QByteArray started = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
        std::fprintf(report, "version=%s pid=%d tid=%d sampler-pid=%d started=%s\n",
                     qPrintable(platform::diagnostic_app_version()), int(pid), int(tid), int(::getpid()),
                     started.constData());
        std::uint64_t filetime = 0;
        long long size = 0;
        // The line is left out when the image cannot be examined, for instance because the file
        // was deleted while the client runs.
        if (image_identity(image, &filetime, &size))
            std::fprintf(report, "image-filetime=%08x%08x image-size=%lld\n", unsigned(filetime >> 32),
                         unsigned(filetime & 0xffffffffu), size);
        std::fprintf(report, "status=%s error=%u\n", error == 0 ? "ready" : "failed", error);
        // Flushed before the status is set, so a reader who sees the status finds the header
        // complete.
        std::fflush(report);
        if (error != 0) {
            // Negative values are errors, so an error of 5 is stored as -5, while 1 means ready.
            section.set_status(-std::int32_t(error));
        } else {
            section.set_status(1);
            sampling_loop(process, pid, tid, section, symbols, report);
        }
        std::fprintf(report, "sampler-exit\n");
        std::fclose(report);
    } else {
        // Without a report file there is no sampling, even if every check passed. An earlier error
        // takes precedence over the write fault.
        section.set_status(-std::int32_t(error != 0 ? error : sys::kWriteFault));
        exit_code = kStartFailed;
    }
    if (process >= 0)
        ::close(process);
    return exit_code;
}
