// A client for the report publisher tests:
//   publisher_client <run folder>
// Files its exit record, opens the run's journal and starts the real
// "dorvish" beside it, prints "ready <error>", then obeys stdin lines:
//   "event <text>"  submits one journal event with that error type
//   "exit <code>"   exits with that code
//   "kill"          ends by SIGKILL (no exit record)
// and answers each event with "ok".
#include "app/diagnostics/crash_handler.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "sys/exit_status.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace orvane;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    sys::record_exit_status_on_exit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    platform::open_diagnostic_journal(folder, platform::journal_folder_name(folder));
    std::printf("ready %u\n", platform::start_report_publisher(folder));
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("event ", 0) == 0) {
            const bool ok = platform::submit_diagnostic_event(QJsonObject {
                {"category", "ui_runtime"},
                {"stage", "runtime"},
                {"event_code", 12},
                {"error_type", QString::fromStdString(line.substr(6))},
            });
            std::printf("%s\n", ok ? "ok" : "failed");
            std::fflush(stdout);
        } else if (line.rfind("exit ", 0) == 0) {
            std::exit(std::atoi(line.c_str() + 5));
        } else if (line == "kill") {
            std::raise(SIGKILL);
        }
    }
    return 0;
}
