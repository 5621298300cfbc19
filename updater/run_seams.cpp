// Only in the test build of the updater (ORVANE_TEST_SEAMS).
#include "updater/run_seams.h"

#include "updater/test_seams.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvane::update {

namespace {

std::atomic<int> g_points{0};
// 0 never matches, because step numbers start at 1.
int g_kill_at = 0;
QList<int> g_fail_at;
std::FILE* g_trace = nullptr;

void write_trace(const QString& text)
{
    if (!g_trace)
        return;
    std::fprintf(g_trace, "%s\n", text.toUtf8().constData());
    // Flushed line by line: SIGKILL would drop whatever stdio still buffers, and with it the step
    // the process died at.
    std::fflush(g_trace);
}

const char* wait_key(RunWait which)
{
    switch (which) {
    case RunWait::OldClient: return "old";
    case RunWait::Pause: return "pause";
    case RunWait::NewClientWatch: return "watch";
    case RunWait::FirstFrame: return "frame";
    }
    return "";
}

void step_point(const QString& what)
{
    const int number = ++g_points;
    write_trace(QStringLiteral("step %1 %2").arg(number).arg(what));
    if (number == g_kill_at)
        ::kill(::getpid(), SIGKILL);
}

}  // namespace

int run_wait_ms(RunWait which)
{
    const QByteArray key = QByteArray(wait_key(which)) + '=';
    for (const QByteArray& item : qgetenv("ORVANE_UPDATER_WAITS").split(',')) {
        bool ok = false;
        // For "pause=0" the result is 0 and is used; "pause=x" leaves ok false, as does another
        // wait's item, so the real wait stays in force.
        const int value = item.startsWith(key) ? item.mid(key.size()).toInt(&ok) : -1;
        if (ok && value >= 0)
            return value;
    }
    return real_wait_ms(which);
}

void install_run_seams()
{
    g_kill_at = qEnvironmentVariableIntValue("ORVANE_UPDATER_KILL_AT");
    const QByteArray trace = qgetenv("ORVANE_UPDATER_TRACE");
    if (!trace.isEmpty())
        g_trace = std::fopen(trace.constData(), "a");
    // With the variable unset, split gives one empty item, toInt fails and the list stays empty.
    for (const QByteArray& item : qgetenv("ORVANE_UPDATER_FAIL_AT").split(',')) {
        bool ok = false;
        const int number = item.trimmed().toInt(&ok);
        if (ok && number > 0)
            g_fail_at << number;
    }
    set_file_step_hook([](int, FileStep step, const QString& path) {
        step_point(QStringLiteral("file %1 %2").arg(static_cast<int>(step)).arg(path));
    });
    if (!g_fail_at.isEmpty()) {
        set_file_step_gate([] {
            // The gate runs before a step is counted, so its number is the next one. With "3" and
            // two points passed, this step fails as 3 and the counter moves to 3; otherwise the
            // following file step would be 3 again and fail too.
            const int number = g_points + 1;
            if (!g_fail_at.contains(number))
                return true;
            ++g_points;
            write_trace(QStringLiteral("step %1 fail").arg(number));
            // Set last, as writing the trace can change errno.
            errno = EACCES;
            return false;
        });
    }
}

void run_step_point(int step)
{
    step_point(QStringLiteral("run %1").arg(step));
}

void run_trace(const QString& text)
{
    write_trace(text);
}

bool fade_after_worker()
{
    return qEnvironmentVariableIsSet("ORVANE_UPDATER_FADE_AFTER_WORKER");
}

}  // namespace orvane::update
