// Only in the test builds of the updater core (ORVANE_TEST_SEAMS).
#include "updater/test_seams.h"

#include <QDateTime>

#include <cerrno>

namespace orvane::update {

namespace {
FileStepHook g_hook;
FileStepGate g_gate;
int g_started = 0;
int g_failing = 0;
qint64 g_clock = 0;
}  // namespace

void set_file_step_hook(FileStepHook hook)
{
    g_hook = std::move(hook);
    // Restarting here lets a test count its steps from 1, even by setting an empty hook.
    g_started = 0;
}

void set_failing_file_step(int number)
{
    g_failing = number;
}

void set_file_step_gate(FileStepGate gate)
{
    g_gate = std::move(gate);
}

void set_transaction_clock(qint64 msecs_since_epoch)
{
    g_clock = msecs_since_epoch;
}

namespace seams {

bool begin_file_step()
{
    // Counted before the checks, so a step that fails still uses up its number and the steps after
    // it are not failed again.
    ++g_started;
    if (g_failing > 0 && g_started == g_failing) {
        errno = EIO;
        return false;
    }
    if (g_gate) {
        // Cleared so that a gate returning false without setting errno can be told apart; it then
        // counts as EIO.
        errno = 0;
        if (!g_gate()) {
            if (errno == 0)
                errno = EIO;
            return false;
        }
    }
    return true;
}

void end_file_step(FileStep step, const QString& path)
{
    if (g_hook)
        g_hook(g_started, step, path);
}

qint64 transaction_clock()
{
    return g_clock > 0 ? g_clock : QDateTime::currentMSecsSinceEpoch();
}

}  // namespace seams

}  // namespace orvane::update
