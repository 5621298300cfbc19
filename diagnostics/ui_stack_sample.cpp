/*
 * Turns one stop of a stalled thread into report lines and one journal event. The capture comes
 * first, so the thread is released before the formatting, file reading and symbol work. The copied
 * registers and stack then pass through StackSymbols twice: walk yields addresses, and describe
 * turns each into a module offset and, when known, a symbol and source line. The report gets a
 * line for each frame, the event only those whose module name passes a strict pattern. A failed
 * read or detach still submits the event, carrying an error code instead of a stack.
 */
#include "diagnostics/ui_stack_sample.h"

#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "diagnostics/stack_symbols.h"
#include "diagnostics/thread_capture.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace orvane::platform {
namespace {

constexpr int kMaxFrames = 32;
constexpr int kUiThreadBlocked = 10;
constexpr std::uint32_t kModuleNotFound = 126;

// Kernel and user time of one thread in ms; false when unreadable.
bool thread_times(pid_t pid, pid_t tid, std::uint64_t* kernel_ms, std::uint64_t* user_ms)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The command name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from behind the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    // The first field after the name is number 3, which makes 14 the user time and 15 the kernel
    // time, both in clock ticks. At 100 ticks a second, 250 ticks become 2500 ms.
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15)
            stime = std::stoull(field);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return false;
    *kernel_ms = stime * 1000 / std::uint64_t(ticks);
    *user_ms = utime * 1000 / std::uint64_t(ticks);
    return true;
}

bool qualifies(const QString& module)
{
    // Rejects '@', ':', '+' and ';', the separators of the runtime_stack text, as well as spaces
    // and path separators, so an accepted name cannot break an entry apart.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,128}$"));
    return allowed.match(module).hasMatch();
}

QString hex(std::uint64_t value, int width = 0)
{
    // Pads with zeros on the left: 0x1a2b gives "00001a2b" at width 8 and "1a2b" at width 0.
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

}  // namespace

void sample_ui_stack(pid_t pid, pid_t tid, StackSymbols& symbols, std::FILE* report, unsigned sample,
                     std::uint64_t stalled_ms, std::int32_t event_type, std::int32_t view_kind)
{
    StackSnapshot snapshot;
    const ThreadCapture capture = capture_thread(pid, tid, &snapshot);
    if (capture.stop_error != 0) {
        std::fprintf(report, "sample=%u capture-error=%u\n", sample, capture.stop_error);
        std::fflush(report);
        return;
    }

    // Built before the capture result is examined because both the error path and the normal path
    // submit it.
    QJsonObject event {
        {QStringLiteral("app_version"), diagnostic_app_version()},
        {QStringLiteral("os_build"), os_build()},
        {QStringLiteral("category"), QStringLiteral("ui_runtime")},
        {QStringLiteral("stage"), QStringLiteral("runtime")},
        {QStringLiteral("event_code"), kUiThreadBlocked},
        {QStringLiteral("elapsed_ms"), double(stalled_ms)},
        {QStringLiteral("qt_event_type"), event_type},
        {QStringLiteral("view_kind"), view_kind},
        {QStringLiteral("operation"), int(sample)},
    };
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    std::fprintf(report, "sample=%u time=%s stalled-ms=%llu event=%d suspend-ms=%lld\n", sample, now.constData(),
                 static_cast<unsigned long long>(stalled_ms), event_type, static_cast<long long>(capture.suspend_ms));
    std::uint64_t kernel_ms = 0;
    std::uint64_t user_ms = 0;
    if (thread_times(pid, tid, &kernel_ms, &user_ms))
        std::fprintf(report, "thread-kernel-ms=%llu thread-user-ms=%llu\n", static_cast<unsigned long long>(kernel_ms),
                     static_cast<unsigned long long>(user_ms));

    // The event has room for one code, so a capture error takes precedence over a detach error,
    // while the report prints both. A failed detach alone also ends the sample here, without a
    // walk.
    if (capture.capture_error != 0 || capture.resume_error != 0) {
        event.insert(QStringLiteral("error_code"),
                     double(capture.capture_error != 0 ? capture.capture_error : capture.resume_error));
        submit_diagnostic_event(event);
        std::fprintf(report, "capture-error=%u resume-error=%u\n", capture.capture_error, capture.resume_error);
        std::fflush(report);
        return;
    }

    // The thread runs again: everything below works on the copy.
    const std::vector<std::uint64_t> frames = symbols.walk(tid, capture.regs, snapshot, kMaxFrames);
    std::fprintf(report, "frames=%u\n", unsigned(frames.size()));
    QStringList stack;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The flag is false for the first frame and true for its callers, whose addresses in a
        // stack walk are return addresses, just past the call.
        const FrameInfo frame = symbols.describe(frames[i], i > 0);
        // A frame outside known modules keeps its number in the report but adds nothing to the
        // event, so positions in runtime_stack need not match frame numbers.
        if (!frame.has_module) {
            std::fprintf(report, "frame=%u module-error=%u\n", unsigned(i), kModuleNotFound);
            continue;
        }
        // An entry looks like "libdemo.so@0000beef:00012000+1a2b": stamp and size are padded to 8
        // digits, the offset is not.
        if (qualifies(frame.module))
            stack << QStringLiteral("%1@%2:%3+%4").arg(frame.module, hex(frame.stamp, 8), hex(frame.size, 8),
                                                       hex(frame.offset));
        QByteArray line = QStringLiteral("frame=%1 %2+0x%3").arg(i).arg(frame.module, hex(frame.offset)).toUtf8();
        if (!frame.symbol.isEmpty())
            line += QStringLiteral(" %1+0x%2").arg(frame.symbol, hex(frame.displacement)).toUtf8();
        if (!frame.file.isEmpty())
            line += QStringLiteral(" %1:%2").arg(frame.file).arg(frame.line).toUtf8();
        std::fprintf(report, "%s\n", line.constData());
    }
    // With no qualifying frame the key is left out instead of being sent empty.
    if (!stack.isEmpty())
        event.insert(QStringLiteral("runtime_stack"), stack.join(QLatin1Char(';')));
    submit_diagnostic_event(event);
    std::fflush(report);
}

}  // namespace orvane::platform
