// The former brand's updater as the hand-off tests need it, copied under the
// name "fennrow" (or another name) and started by the test:
//   <mode> <event name|-> <journal> <pending record> <program> [args...]
// It creates its first-frame event (unless the mode says otherwise), starts
// <program> [args...] --update-ready-event <name> as its child and waits for
// the event. Once set, it acts as the mode says:
//   commit       waits until the splash painted a few more frames, deletes
//                the journal and the record, exits 0
//   exit3        exits 3, files kept
//   keep-journal deletes only the record, exits 0
//   keep-record  deletes only the journal, exits 0
//   killed       dies by SIGKILL (no exit record)
//   hang         never exits by itself (until its stdin closes)
// Modes "no-event" (the event is not created) and "set-event" (created
// already set) only start the child. Whatever the mode, a child that ends
// first ends the fake with 0, files untouched. An event name "-" starts the
// child without the switch.
//
// ORVANE_TEST_CHILD_INPUT and ORVANE_TEST_CHILD_OUTPUT, when set, name the
// child's standard input and the file its output and errors go to.
//
// Lines go to the file named by ORVANE_TEST_REPORT: "event-seen paints=<n>"
// with the splash's paint count (the file ORVANE_TEST_PAINTS) when the event
// was seen, "paints-grew from=<n> to=<m>" and "child-ended".
#include "sys/exit_status.h"
#include "sys/named_event.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace orvane;

namespace {

void report(const std::string& line)
{
    const char* path = std::getenv("ORVANE_TEST_REPORT");
    if (!path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

int paint_count()
{
    const char* path = std::getenv("ORVANE_TEST_PAINTS");
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file)
        return 0;
    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1)
        count = 0;
    std::fclose(file);
    return count;
}

bool child_ended(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == child;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    sys::record_exit_status_on_exit();
    const std::string mode = argv[1];
    const std::string name = argv[2];
    const std::string journal = argv[3];
    const std::string pending = argv[4];

    std::unique_ptr<sys::NamedEvent> event;
    if (name != "-" && mode != "no-event") {
        bool existed = false;
        std::uint32_t error = 0;
        event = sys::NamedEvent::create(name, true, mode == "set-event", &existed, &error);
        if (!event)
            return 4;
    }

    std::vector<char*> child_args(argv + 5, argv + argc);
    std::string flag = "--update-ready-event";
    std::string value = name;
    if (name != "-") {
        child_args.push_back(flag.data());
        child_args.push_back(value.data());
    }
    child_args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    if (const char* input = std::getenv("ORVANE_TEST_CHILD_INPUT"))
        ::posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
    if (const char* output = std::getenv("ORVANE_TEST_CHILD_OUTPUT")) {
        ::posix_spawn_file_actions_addopen(&files, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::posix_spawn_file_actions_adddup2(&files, 1, 2);
    }
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[5], &files, nullptr, child_args.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return 5;

    const bool acts = mode != "no-event" && mode != "set-event";
    for (;;) {
        if (acts && event && event->is_set())
            break;
        if (child_ended(child)) {
            report("child-ended");
            return 0;
        }
        ::usleep(2000);
    }
    const int seen = paint_count();
    report("event-seen paints=" + std::to_string(seen));

    if (mode == "exit3")
        return 3;
    if (mode == "killed")
        ::kill(::getpid(), SIGKILL);
    if (mode == "hang") {
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        return 0;
    }
    if (mode == "commit" && std::getenv("ORVANE_TEST_PAINTS")) {
        // The client's user-interface thread keeps drawing while it waits.
        int now = seen;
        for (int i = 0; i < 15000 && now < seen + 3; ++i) {
            ::usleep(2000);
            now = paint_count();
        }
        report("paints-grew from=" + std::to_string(seen) + " to=" + std::to_string(now));
    }
    if (mode != "keep-journal")
        ::unlink(journal.c_str());
    if (mode != "keep-record")
        ::unlink(pending.c_str());
    return 0;
}
