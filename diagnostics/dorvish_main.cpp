// The report publisher as the client starts it:
//   dorvish <process handle> <ready event handle> <run folder>
// Checks the two inherited handles, opens the run folder's journal, signals
// the client that it is ready, waits for the client to end and then drains
// the journal into its record files for upload.
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "sys/inherited_handles.h"

#include <QCoreApplication>
#include <QString>

#include <unistd.h>

namespace {

enum Exit {
    kOk = 0,
    kBadArguments = 2,
    kBadHandle = 3,
    kJournalFailed = 4,
    kSignalFailed = 5,
};

// A handle value in unsigned decimal, nothing else.
bool parse_handle(const char* text, int* out)
{
    bool ok = false;
    const uint value = QByteArray(text).toUInt(&ok, 10);
    if (!ok || text[0] < '0' || text[0] > '9' || value > 1u << 30)
        return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return kBadArguments;
    int process = -1;
    int ready = -1;
    if (!parse_handle(argv[1], &process) || !parse_handle(argv[2], &ready)
        || !orvane::sys::is_process_handle(process) || !orvane::sys::is_event_handle(ready))
        return kBadHandle;

    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    if (!orvane::platform::open_diagnostic_journal(folder, orvane::platform::journal_folder_name(folder)))
        return kJournalFailed;
    if (!orvane::sys::signal_unnamed_event(ready))
        return kSignalFailed;
    ::close(ready);

    orvane::sys::wait_handle(process, -1);
    ::close(process);
    orvane::platform::drain_diagnostic_journal(folder);
    return kOk;
}
