// Stands in for the hang sampler in tests. Records its arguments and what it
// sees in the section to $FAKE_TAMSEL_RECORD, writes the status given by
// $FAKE_TAMSEL_STATUS (default 1), optionally seizes the UI thread with
// ptrace ($FAKE_TAMSEL_PTRACE=1), and ends on the stop flag or when the
// client is gone.
#include "sys/named_object.h"
#include "sys/named_section.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stays null when no record path is set or the file cannot be opened; note() then drops its lines.
FILE* record = nullptr;

void note(const std::string& line)
{
    if (!record)
        return;
    std::fprintf(record, "%s\n", line.c_str());
    // Flushed line by line, because tests read the file while this process runs and may end it
    // with SIGKILL.
    std::fflush(record);
}

}  // namespace

int main(int argc, char** argv)
{
    // Opened for appending, so several samplers started by one test add to the same record.
    if (const char* path = std::getenv("FAKE_TAMSEL_RECORD"))
        record = std::fopen(path, "a");
    note("argc " + std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        note("arg " + std::to_string(i) + " " + argv[i]);
    // The program name and five arguments: client process, UI thread, section name, log folder and
    // run folder.
    if (argc != 6)
        return 2;

    const pid_t client = static_cast<pid_t>(std::atol(argv[1]));
    const pid_t ui_thread = static_cast<pid_t>(std::atol(argv[2]));
    std::uint32_t error = 0;
    auto section = orvane::sys::NamedSection::open(argv[3], 24, &error);
    if (!section) {
        note("open failed " + std::to_string(error));
        return 3;
    }
    // The 24 shared bytes hold an 8-byte heartbeat at offset 0, a 4-byte stop flag at 12 and a
    // 4-byte status at 16. These offsets have to match those the client uses.
    auto* bytes = static_cast<unsigned char*>(section->data());
    auto* heartbeat = reinterpret_cast<std::uint64_t*>(bytes);
    auto* stop = reinterpret_cast<std::int32_t*>(bytes + 12);
    auto* status = reinterpret_cast<std::int32_t*>(bytes + 16);

    if (const char* p = std::getenv("FAKE_TAMSEL_PTRACE"); p && std::strcmp(p, "1") == 0) {
        // PTRACE_SEIZE attaches without stopping the thread, so the UI keeps running.
        if (::ptrace(PTRACE_SEIZE, ui_thread, nullptr, nullptr) == 0) {
            ::ptrace(PTRACE_DETACH, ui_thread, nullptr, nullptr);
            note("ptrace ok");
        } else {
            note("ptrace failed " + std::to_string(errno));
        }
    }

    const char* wanted = std::getenv("FAKE_TAMSEL_STATUS");
    const std::int32_t value = wanted ? static_cast<std::int32_t>(std::atol(wanted)) : 1;
    __atomic_store_n(status, value, __ATOMIC_SEQ_CST);
    note("status " + std::to_string(value));

    // Starting from 0 means that a heartbeat not yet written is not recorded as a beat.
    std::uint64_t last = 0;
    const std::int64_t started = orvane::sys::monotonic_ms();
    for (;;) {
        if (__atomic_load_n(stop, __ATOMIC_SEQ_CST) != 0) {
            note("stop");
            return 0;
        }
        // Signal 0 sends nothing and only checks that the process exists. Only ESRCH counts as
        // gone; a permission error would mean that it is still there.
        if (::kill(client, 0) != 0 && errno == ESRCH) {
            note("client gone");
            return 0;
        }
        const std::uint64_t beat = __atomic_load_n(heartbeat, __ATOMIC_SEQ_CST);
        if (beat != last) {
            last = beat;
            // Records both the beat's value and when it was noticed, as in "beat 5000 seen 5012",
            // so a test can measure how long the heartbeat stood still.
            note("beat " + std::to_string(beat) + " seen " + std::to_string(orvane::sys::monotonic_ms()));
        }
        // Ends the process after two minutes, even if the stop flag is never set and the client
        // lives on.
        if (orvane::sys::monotonic_ms() - started > 120000) {
            note("timeout");
            return 4;
        }
        ::usleep(20000);
    }
}
