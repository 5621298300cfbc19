// The report publisher. Two forms:
//   dorvish <process handle> <ready event handle> <run folder>
//     as the client starts it: checks the two inherited handles, opens the
//     run folder's journal, signals the client that it is ready and
//     delivers the folder's reports while the client runs and after it ends;
//   dorvish --resume-pending <diagnostics folder>
//     delivers what earlier runs left in each subfolder.
// SIGTERM ends it at once with 0; anything not yet acknowledged is posted
// again by the next publisher of that folder. So does a publisher whose
// client has ended and whose posts have all failed for ten minutes: it
// says so once and ends with 0, leaving the rest pending.
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/os_build.h"
#include "diagnostics/quit_signal.h"
#include "diagnostics/report_publisher.h"
#include "sys/exit_status.h"
#include "sys/inherited_handles.h"
#include "transport/api/service_origins.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

#include <csignal>

#include <poll.h>
#include <unistd.h>

using namespace orvane;
using orvane::diagnostics::ClientProcess;
using orvane::diagnostics::Publisher;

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

// Who the client is, read while it still waits for our ready signal; a
// client already gone leaves the identity unknown, so no stale exit record
// of a reused pid can be read.
ClientProcess identify_client(int fd)
{
    ClientProcess client;
    client.fd = fd;
    client.pid = sys::pidfd_process_id(fd);
    client.start_time = client.pid > 0 ? sys::process_start_time(client.pid) : 0;
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0)
        client.start_time = 0;
    return client;
}

int run_resume_form(QCoreApplication& app, const QString& root)
{
    std::vector<std::unique_ptr<Publisher>> publishers;
    int live = 0;
    const QStringList subfolders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : subfolders) {
        if (diagnostics::quit_requested())
            return kOk;
        auto publisher = std::make_unique<Publisher>(QDir(root).filePath(name), ClientProcess {}, &app, [&live] {
            if (--live == 0)
                QCoreApplication::exit(kOk);
        });
        if (!publisher->acquired())
            continue;
        ++live;
        Publisher* raw = publisher.get();
        QTimer::singleShot(0, raw, [raw] { raw->collect_and_post(); });
        publishers.push_back(std::move(publisher));
    }
    if (live == 0)
        return kOk;
    diagnostics::quit_loop_on_request(&app);
    const int result = QCoreApplication::exec();
    publishers.clear();
    return result;
}

int run_client_form(QCoreApplication& app, char** argv)
{
    int process = -1;
    int ready = -1;
    if (!parse_handle(argv[1], &process) || !parse_handle(argv[2], &ready)
        || !sys::is_process_handle(process) || !sys::is_event_handle(ready))
        return kBadHandle;

    const QString folder = QString::fromLocal8Bit(argv[3]);
    if (!platform::open_diagnostic_journal(folder, platform::journal_folder_name(folder)))
        return kJournalFailed;
    const ClientProcess client = identify_client(process);
    auto publisher = std::make_unique<Publisher>(folder, client, &app, [] { QCoreApplication::exit(kOk); });
    // The client waits for this whether or not we serve its folder.
    if (!sys::signal_unnamed_event(ready))
        return kSignalFailed;
    ::close(ready);

    int result = kOk;
    if (publisher->acquired()) {
        Publisher* raw = publisher.get();
        QTimer::singleShot(0, raw, [raw] { raw->collect_and_post(); });
        diagnostics::quit_loop_on_request(&app);
        result = QCoreApplication::exec();
    }
    ::close(process);
    publisher.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    diagnostics::install_quit_signal();
    // The client's standard error may be a pipe that closed with the client:
    // a line logged after that must not end the publisher.
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // The client's settings store, for its configured service origin.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationVersion(platform::diagnostic_app_version());
    transport::install_service_trust();

    if (argc == 3 && qstrcmp(argv[1], "--resume-pending") == 0)
        return run_resume_form(app, QString::fromLocal8Bit(argv[2]));
    if (argc == 4)
        return run_client_form(app, argv);
    return kBadArguments;
}
