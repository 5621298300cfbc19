/*
 * Passes exit codes between unrelated processes through small files. The ending process prepares
 * its path early and writes its code from an on_exit handler; a watcher that knows the same pid
 * and start time builds the same path, reads the number and deletes the file.
 */
#include "sys/exit_status.h"

#include "sys/runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {
namespace {

std::string record_path(pid_t pid, std::uint64_t start_time)
{
    const std::string dir = runtime_dir();
    if (dir.empty())
        return {};
    const std::string folder = dir + "/exit";
    // EEXIST is normal after the first record; other errors give an empty path, which both callers
    // treat as failure.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder + "/" + std::to_string(pid) + "-" + std::to_string(start_time) + ".status";
}

// Prepared when the writer is set up: the exit path only formats a number
// and makes one write.
char g_record_path[4096];

void write_record(int status, void*)
{
    char text[16];
    // What the system reports to a parent: the low eight bits.
    const int n = std::snprintf(text, sizeof text, "%d", status & 0xff);
    const int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (n > 0)
        (void)!::write(fd, text, static_cast<std::size_t>(n));
    ::close(fd);
}

}  // namespace

std::uint64_t process_start_time(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(in, line))
        return 0;
    // The command name (field 2) may hold spaces and parentheses: count the
    // fields after its last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Fields 1 and 2 end at that parenthesis, so counting starts at 3, even for a name like "a)
    // b".
    for (int index = 3; fields >> field; ++index) {
        if (index == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

pid_t pidfd_process_id(int fd)
{
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (fd >= 0 && std::getline(in, line)) {
        if (line.rfind("Pid:", 0) == 0)
            return static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10));
    }
    return -1;
}

bool record_exit_status_on_exit()
{
    static bool installed = false;
    if (installed)
        return true;
    const pid_t self = ::getpid();
    const std::string path = record_path(self, process_start_time(self));
    // The path must leave room for its terminating zero in the fixed buffer.
    if (path.empty() || path.size() >= sizeof g_record_path)
        return false;
    std::memcpy(g_record_path, path.c_str(), path.size() + 1);
    // Stays false when on_exit refuses, so a later call tries again; once true, no second handler
    // is added.
    installed = ::on_exit(write_record, nullptr) == 0;
    return installed;
}

bool take_exit_status(pid_t pid, std::uint64_t start_time, int* code)
{
    const std::string path = record_path(pid, start_time);
    if (path.empty())
        return false;
    std::ifstream in(path);
    std::string text;
    const bool read = static_cast<bool>(in >> text);
    // The record is deleted below even when no text could be read from it.
    in.close();
    ::unlink(path.c_str());
    if (!read)
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole word must be a number: "12x" is refused and *code stays untouched.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    *code = static_cast<int>(value);
    return true;
}

}  // namespace orvane::sys
