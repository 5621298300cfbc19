// Child process for the journal tests. One command per run:
//   append <folder> <count> <tag>   open the folder's journal, append <count> events
//   append-big <folder> <count> <tag>  the same with a 200,000-character context each
//   drain <folder>                  one drain, then "drain true|false"
//   drain-loop <folder>             drain until stdin closes, then a final drain
//   hold <folder>                   hold the folder's ingress lock until stdin closes
//   append-unopened <folder>        append without opening any journal
//   fill <folder>                   append ~7 KiB events until one fails, then
//                                   "filled <appended> error <code> later <appended after>"
//   drain-error <folder>            one drain, then "drain true|false error <code>"
//   count <folder>                  "count <committed events readable>"
//   soak <folder> <tag> <generation> <count>
//                                   append <count> events numbered from 0,
//                                   "ok <n>" after each append that succeeded
#include "app/platform/diagnostic_journal.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/tests/journal_test_util.h"
#include "sys/win_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace orvane::platform;

namespace {

bool stdin_closed()
{
    pollfd p {0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char buf[64];
    return ::read(0, buf, sizeof buf) <= 0;
}

void wait_stdin_closed()
{
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString run_id = journal_folder_name(folder);

    const bool command_big = command == "append-big";
    if ((command == "append" || command_big) && argc >= 5) {
        if (!open_diagnostic_journal(folder, run_id)) {
            std::printf("open false\n");
            return 1;
        }
        const int count = std::atoi(argv[3]);
        int ok = 0;
        for (int i = 0; i < count; ++i) {
            QJsonObject e;
            e.insert("category", "ui_runtime");
            e.insert("event_code", 14);
            e.insert("error_type", QString::fromLocal8Bit(argv[4]));
            e.insert("elapsed_ms", i);
            if (command_big)
                e.insert("context", QJsonArray {QString(200000, QLatin1Char('z'))});
            ok += submit_diagnostic_event(e) ? 1 : 0;
        }
        std::printf("appended %d\n", ok);
        return 0;
    }
    if (command == "drain") {
        std::printf("drain %s\n", drain_diagnostic_journal(folder) ? "true" : "false");
        return 0;
    }
    if (command == "drain-loop") {
        int failures = 0;
        while (!stdin_closed()) {
            failures += drain_diagnostic_journal(folder) ? 0 : 1;
            ::usleep(2000);
        }
        const bool last = drain_diagnostic_journal(folder);
        std::printf("final %s failures %d\n", last ? "true" : "false", failures);
        return 0;
    }
    if (command == "hold") {
        DiagnosticQueueLock lock(QStringLiteral("Ingress-") + run_id);
        std::printf("held %s\n", lock.held() ? "true" : "false");
        std::fflush(stdout);
        wait_stdin_closed();
        return 0;
    }
    if (command == "fill") {
        if (!open_diagnostic_journal(folder, run_id)) {
            std::printf("open false error %u\n", orvane::sys::last_error());
            return 1;
        }
        const QString text = QString(2300, QChar(0x78C1));  // "磁", 3 bytes each
        const auto make = [&](int i) {
            QJsonObject e;
            e.insert("category", "ui_runtime");
            e.insert("event_code", 14);
            e.insert("error_type", QStringLiteral("fill-%1").arg(i));  // a record of its own each
            e.insert("error_text", text);
            return e;
        };
        int appended = 0;
        while (appended < 100000 && submit_diagnostic_event(make(appended)))
            ++appended;
        const std::uint32_t error = orvane::sys::last_error();
        int later = 0;
        for (int i = 0; i < 20; ++i)
            later += submit_diagnostic_event(make(appended + i)) ? 1 : 0;
        std::printf("filled %d error %u later %d\n", appended, error, later);
        return 0;
    }
    if (command == "soak" && argc >= 6) {
        if (!open_diagnostic_journal(folder, run_id)) {
            std::printf("open false\n");
            return 1;
        }
        const QString tag = QString::fromLocal8Bit(argv[3]);
        const int generation = std::atoi(argv[4]);
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            QJsonObject e;
            e.insert("category", "ui_runtime");
            e.insert("event_code", 14);
            e.insert("error_type", tag);
            e.insert("soak_generation", generation);
            e.insert("soak_index", i);
            if (submit_diagnostic_event(e)) {
                std::printf("ok %d\n", i);
                std::fflush(stdout);
            }
        }
        std::printf("done\n");
        return 0;
    }
    if (command == "drain-error") {
        const bool ok = drain_diagnostic_journal(folder);
        std::printf("drain %s error %u\n", ok ? "true" : "false", orvane::sys::last_error());
        return 0;
    }
    if (command == "count") {
        std::printf("count %d\n", static_cast<int>(orvane::test::journal_events(folder).size()));
        return 0;
    }
    if (command == "append-unopened") {
        QJsonObject e;
        e.insert("category", "ui_runtime");
        std::printf("append %s\n", submit_diagnostic_event(e) ? "true" : "false");
        return 0;
    }
    return 2;
}
