// The other process in the update helper tests:
//   signal <name>              sets a named event, prints "signalled 1|0"
//   create <name>              holds a RestartEvent until stdin closes
//   find-parent <file> [late]  looks for the parent updater and notes the
//                              outcome in <file>; with "late" it first waits
//                              for its parent to exit
#include "sys/inherited_handles.h"
#include "update/handoff_support.h"
#include "update/presentation.h"
#include "update/restart_event.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace orvane;

namespace {

void note(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string op = argv[1];
    if (op == "signal") {
        std::printf("signalled %d\n", update::signal_named_event(QString::fromUtf8(argv[2])) ? 1 : 0);
        return 0;
    }
    if (op == "create") {
        update::RestartEvent event(QString::fromUtf8(argv[2]));
        std::printf("ready %d\n", event.handle() ? 1 : 0);
        std::fflush(stdout);
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        return 0;
    }
    if (op == "find-parent") {
        const char* file = argv[2];
        if (argc > 3 && std::strcmp(argv[3], "late") == 0) {
            const pid_t first = ::getppid();
            note(file, "waiting\n");
            while (::getppid() == first)
                ::usleep(5000);
        }
        const update::SharedProcessHandle parent = update::open_parent_updater();
        if (!parent) {
            note(file, "none\n");
            return 0;
        }
        note(file, "found\n");
        if (sys::wait_handle(*parent, 30000) == sys::HandleWait::Signaled)
            note(file, "parent-exited\n");
        return 0;
    }
    return 2;
}
