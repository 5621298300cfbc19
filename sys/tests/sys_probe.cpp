// Child process for the layer tests: performs one operation on a named
// object and reports on stdout, then holds it until stdin closes.
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "sys/named_section.h"
#include "sys/win_error.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace orvane::sys;

namespace {

// Flushes first because stdout is buffered in full when it is a pipe, so the report would
// otherwise sit in the buffer while this call blocks. End of file (0) and a read error (-1) both
// end the loop; bytes that do arrive are dropped.
void hold_until_stdin_closes()
{
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
}

// The final "?" covers a value outside the four enumerators.
const char* result_name(WaitResult r)
{
    switch (r) {
    case WaitResult::Signaled: return "signaled";
    case WaitResult::Abandoned: return "abandoned";
    case WaitResult::Timeout: return "timeout";
    case WaitResult::Failed: return "failed";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    // Status 2 means the operation or name is absent and is returned again at the end for an
    // unknown operation; status 1 means the object could not be created or opened.
    if (argc < 3)
        return 2;
    const std::string op = argv[1];
    const std::string name = argv[2];
    std::uint32_t error = 0;
    bool existed = false;

    if (op == "mutex-hold") {
        auto m = NamedMutex::create(name, &existed, &error);
        if (!m) {
            std::printf("error %u\n", error);
            return 1;
        }
        // Printed only once the infinite wait has returned, so a reader that sees the line knows
        // the wait is over.
        std::printf("%s existed=%d\n", result_name(m->wait(kInfinite)), existed ? 1 : 0);
        hold_until_stdin_closes();
        m->release();
        return 0;
    }
    if (op == "mutex-wait") {
        // Without a fourth argument the timeout is 0; atoi gives 0 for text that is not a number
        // too.
        const int timeout = argc > 3 ? std::atoi(argv[3]) : 0;
        auto m = NamedMutex::create(name, &existed, &error);
        if (!m) {
            std::printf("error %u\n", error);
            return 1;
        }
        // Kept in a variable so that the wait is finished before last_error() is read: the order
        // in which printf's arguments are evaluated is not fixed.
        const auto r = m->wait(timeout);
        std::printf("%s existed=%d error=%u\n", result_name(r), existed ? 1 : 0, last_error());
        hold_until_stdin_closes();
        return 0;
    }
    if (op == "event-create") {
        // Only the exact word "manual" gives true; a missing argument counts as false.
        const bool manual = argc > 3 && std::strcmp(argv[3], "manual") == 0;
        auto e = NamedEvent::create(name, manual, false, &existed, &error);
        if (!e) {
            std::printf("error %u\n", error);
            return 1;
        }
        std::printf("created existed=%d\n", existed ? 1 : 0);
        // This branch never calls hold_until_stdin_closes, so it flushes by itself, here and after
        // each command.
        std::fflush(stdout);
        // Each line on stdin: "wait <ms>" or "set".
        char line[128];
        FILE* in = fdopen(0, "r");
        // Reading commands until end of file also keeps the event open, which takes the place of
        // the hold in the other operations.
        while (std::fgets(line, sizeof line, in)) {
            if (std::strncmp(line, "wait", 4) == 0) {
                // Skips "wait" and the space: for "wait 250" atoi starts at the 2 and stops at the
                // newline.
                std::printf("%s\n", result_name(e->wait(std::atoi(line + 5))));
            } else if (std::strncmp(line, "set", 3) == 0) {
                std::printf("set %d\n", e->set() ? 1 : 0);
            }
            std::fflush(stdout);
        }
        return 0;
    }
    if (op == "event-set") {
        auto e = NamedEvent::open(name, &error);
        if (!e) {
            std::printf("error %u\n", error);
            return 1;
        }
        std::printf("set %d\n", e->set() ? 1 : 0);
        return 0;
    }
    if (op == "section-write") {
        auto s = NamedSection::create(name, 24, &existed, &error);
        if (!s) {
            std::printf("error %u\n", error);
            return 1;
        }
        // Copies no more than the 24 bytes asked for above and adds no terminator: a 30-character
        // argument is cut to 24, "abc" writes 3.
        std::memcpy(s->data(), argv[3], std::min<std::size_t>(24, std::strlen(argv[3])));
        std::printf("written existed=%d\n", existed ? 1 : 0);
        hold_until_stdin_closes();
        return 0;
    }
    return 2;
}
