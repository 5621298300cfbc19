#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace orvane::update {

// The file steps of an update transaction, as the test builds of the updater
// core (ORVANE_TEST_SEAMS, test_seams.cpp) report them. Other builds have
// none of the setters and link no seam code: the three functions in `seams`
// that every file step calls are the plain inline ones below.
enum class FileStep {
    Copy,          // a backup copy, or a new file copied into the install folder
    JournalWrite,  // the journal saved
    Move,          // an installed file moved onto its backup
    Delete,        // a file or the journal deleted
    Rename,        // a backup renamed back onto its target
    CreateFolder,  // a target's folder made (also when it already existed)
};

#ifdef ORVANE_TEST_SEAMS

// Called after every completed file step with a running number from 1 (the
// count restarts whenever a hook is set), the step and the path it changed.
using FileStepHook = std::function<void(int number, FileStep step, const QString& path)>;
void set_file_step_hook(FileStepHook hook);

// Makes the step with this running number fail before it runs, as if the
// system had reported an I/O error; 0 switches it off.
void set_failing_file_step(int number);

// Asked before every file step, after the failing number above; false makes
// the step fail (with the errno the gate set) as if the system had refused it.
using FileStepGate = std::function<bool()>;
void set_file_step_gate(FileStepGate gate);

// Fixes the millisecond clock that names the backups; 0 uses the real clock.
void set_transaction_clock(qint64 msecs_since_epoch);

namespace seams {
// Every file step of the transaction code is bracketed by these two. begin
// returns false (errno set) when the step is to fail.
bool begin_file_step();
void end_file_step(FileStep step, const QString& path);
qint64 transaction_clock();
}  // namespace seams

#else

namespace seams {
inline bool begin_file_step() { return true; }
inline void end_file_step(FileStep, const QString&) {}
inline qint64 transaction_clock() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace seams

#endif

}  // namespace orvane::update
