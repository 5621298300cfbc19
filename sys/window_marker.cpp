/*
 * Publishes a process's window under a name by way of a small file that holds the process id and
 * the window number. Setting the marker writes a temporary file and renames it into place,
 * clearing removes the file only if it holds the caller's own process id, and finding reads both
 * numbers and checks that the process still exists.
 */
#include "sys/window_marker.h"

#include "sys/runtime_dir.h"
#include "sys/win_error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::sys {

bool set_window_marker(const std::string& name, std::uint64_t native_window, std::uint32_t* error)
{
    const std::string path = object_path(name, ".window");
    auto fail = [error](std::uint32_t code) {
        set_last_error(code);
        if (error)
            *error = code;
        return false;
    };
    if (path.empty())
        return fail(last_error());
    const std::string tmp = path + ".tmp";
    // O_NOFOLLOW makes the open fail if the temporary path is a symbolic link, and mode 0600
    // leaves the file to its owner alone.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(win_error_from_errno(errno));
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %llu\n", static_cast<int>(::getpid()),
                                static_cast<unsigned long long>(native_window));
    const bool written = ::write(fd, line, static_cast<size_t>(n)) == n;
    // Saved at once because close may change errno.
    const int err = errno;
    ::close(fd);
    // The rename replaces an existing marker in one step, so a reader finds the old line or the
    // new one, never half of one.
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(win_error_from_errno(written ? errno : err));
    }
    return true;
}

void clear_window_marker(const std::string& name)
{
    const std::string path = object_path(name, ".window");
    if (path.empty())
        return;
    // Only our own marker: a newer primary may have replaced it.
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return;
    int pid = 0;
    const bool ours = std::fscanf(f, "%d", &pid) == 1 && pid == ::getpid();
    std::fclose(f);
    if (ours)
        ::unlink(path.c_str());
}

pid_t find_window_marker(const std::string& name, std::uint64_t* native_window)
{
    const std::string path = object_path(name, ".window");
    if (path.empty())
        return 0;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return 0;
    int pid = 0;
    unsigned long long wid = 0;
    const int fields = std::fscanf(f, "%d %llu", &pid, &wid);
    std::fclose(f);
    if (fields != 2 || pid <= 0)
        return 0;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user, so it counts as live.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return 0;
    if (native_window)
        *native_window = wid;
    return pid;
}

}  // namespace orvane::sys
