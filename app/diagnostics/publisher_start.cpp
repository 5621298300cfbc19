/*
 * Starts the dorvish program from the application's own folder, hands it a process handle and an
 * event, and waits for that event; the result is 0 once it is signalled, otherwise an error code.
 */
#include "app/diagnostics/crash_handler.h"

#include "sys/inherited_handles.h"
#include "sys/win_error.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace orvane::platform {

namespace {
constexpr int kReadyWaitMs = 5000;
}

std::uint32_t start_report_publisher(const QString& run_folder)
{
    const int process = sys::open_own_process_handle();
    if (process < 0)
        return sys::last_error();
    const int ready = sys::create_unnamed_event();
    if (ready < 0) {
        // Read before close(), since a later call could replace the last error.
        const std::uint32_t error = sys::last_error();
        ::close(process);
        return error;
    }

    const std::string program = (QCoreApplication::applicationDirPath() + QStringLiteral("/dorvish")).toStdString();
    // Child handle 0 is process and 1 is ready, matching the order of the list passed to
    // spawn_with_handles.
    const std::vector<std::string> args {
        std::to_string(sys::child_handle_number(0)),
        std::to_string(sys::child_handle_number(1)),
        QFile::encodeName(run_folder).toStdString(),
    };
    std::uint32_t result = 0;
    if (sys::spawn_with_handles(program, args, {process, ready}) < 0) {
        result = sys::last_error();
    } else {
        switch (sys::wait_handle(ready, kReadyWaitMs)) {
        case sys::HandleWait::Signaled: result = 0; break;
        case sys::HandleWait::Timeout: result = sys::kTimeout; break;
        case sys::HandleWait::Failed: result = sys::last_error(); break;
        }
    }
    ::close(ready);
    ::close(process);
    return result;
}

}  // namespace orvane::platform
