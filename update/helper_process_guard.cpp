#include "update/helper_process_guard.h"
#include "update/helper_guard_texts.h"

#include "sys/inherited_handles.h"
#include "sys/named_object.h"
#include "sys/win_error.h"
#include "update/wide_path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace orvane::update {

namespace {

using namespace guard_text;

struct Companion {
    const wchar_t* file_name;
    bool asked_to_quit;
    std::wstring install_copy;
    FileIdentity identity;
    bool present = false;
};

std::string lower_ascii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string proc_path(int pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Reads a small /proc file whole; false when it cannot be read (for example
// because the process went away meanwhile).
bool read_proc_file(const std::string& path, std::string* text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text->clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool read_command_name(int pid, std::string* name)
{
    if (!read_proc_file(proc_path(pid, "comm"), name))
        return false;
    while (!name->empty() && name->back() == '\n')
        name->pop_back();
    return true;
}

// The process's real user id, the counterpart of its Windows session.
bool read_real_uid(int pid, uid_t* uid)
{
    std::string status;
    if (!read_proc_file(proc_path(pid, "status"), &status))
        return false;
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    unsigned long value = 0;
    if (std::sscanf(status.c_str() + at + 5, "%lu", &value) != 1)
        return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

// The numeric entries of /proc, in directory order.
bool list_processes(std::vector<int>* pids, std::uint32_t* error)
{
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        *error = sys::win_error_from_errno(errno);
        return false;
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name == '\0' || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids->push_back(std::atoi(name));
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        *error = sys::win_error_from_errno(err);
        return false;
    }
    return true;
}

bool has_ended(int process_handle) { return sys::wait_handle(process_handle, 0) == sys::HandleWait::Signaled; }

constexpr int kExitingGraceMs = 2000;

class ProcessHandle {
public:
    explicit ProcessHandle(int fd) : fd_(fd) {}
    ~ProcessHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class Step { Skip, Stopped, Failed };

// Stops one candidate when it runs from the companion's install copy.
Step stop_candidate(int pid, const std::string& command_name, const Companion& companion, std::wstring* error)
{
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        if (errno == ESRCH)
            return Step::Skip;  // it ended after the listing
        *error = system_error_text(kCannotInspectHelpers, from_native_path(command_name),
                                   sys::win_error_from_errno(errno));
        return Step::Failed;
    }
    ProcessHandle process(static_cast<int>(fd));
    // The pid may have passed to another process between the listing and the
    // open; what /proc says from here on is about the opened process as long
    // as that is still running afterwards.
    uid_t uid = 0;
    if (!read_real_uid(pid, &uid) || uid != ::getuid())
        return Step::Skip;

    const std::string exe_link = proc_path(pid, "exe");
    std::string image;
    std::uint32_t image_error = 0;
    {
        std::vector<char> buf(32768);
        const ssize_t n = ::readlink(exe_link.c_str(), buf.data(), buf.size());
        if (n < 0)
            image_error = sys::win_error_from_errno(errno);
        else if (static_cast<std::size_t>(n) >= buf.size())
            image_error = sys::kFilenameTooLong;
        else
            image.assign(buf.data(), static_cast<std::size_t>(n));
    }
    if (has_ended(process.get()))
        return Step::Skip;
    // A process loses its image link while it exits, a moment before its
    // handle says it has ended: give such a one that moment.
    if (image_error == sys::kFileNotFound
        && sys::wait_handle(process.get(), kExitingGraceMs) == sys::HandleWait::Signaled)
        return Step::Skip;
    if (image_error != 0) {
        *error = system_error_text(kCannotReadHelperPath, from_native_path(command_name), image_error);
        return Step::Failed;
    }

    // The running image itself, which still counts when its file was renamed.
    FileIdentity running;
    struct stat st {};
    if (::stat(exe_link.c_str(), &st) != 0) {
        const std::uint32_t code = sys::win_error_from_errno(errno);
        if (has_ended(process.get()))
            return Step::Skip;
        *error = system_error_text(kUnknownRunningHelper, from_native_path(image), code);
        return Step::Failed;
    }
    running.device = st.st_dev;
    running.inode = st.st_ino;
    if (running != companion.identity)
        return Step::Skip;  // another install's copy

    const std::int64_t deadline = sys::monotonic_ms() + kHelperExitTimeoutMs;
    if (companion.asked_to_quit) {
        const std::uint32_t request = post_quit_to_process(pid, process.get(), deadline);
        if (request != 0 && !has_ended(process.get())) {
            *error = system_error_text(kCannotNotifyHelper, companion.install_copy, request);
            return Step::Failed;
        }
    }
    const std::int64_t left = std::max<std::int64_t>(0, deadline - sys::monotonic_ms());
    if (sys::wait_handle(process.get(), static_cast<int>(left)) != sys::HandleWait::Signaled) {
        *error = system_error_text(kHelperStillRunning, companion.install_copy, sys::kTimeout);
        return Step::Failed;
    }
    return Step::Stopped;
}

}  // namespace

std::uint32_t query_file_identity(const std::wstring& path, FileIdentity* identity)
{
    struct stat st {};
    if (::stat(to_native_path(path).c_str(), &st) != 0)
        return sys::win_error_from_errno(errno);
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return 0;
}

std::uint32_t post_quit_to_process(int pid, int process_handle, std::int64_t deadline_ms)
{
    // A signal needs no message queue on the other side, so the request
    // either goes through at once or fails for good: nothing to retry
    // until the deadline, and the pidfd already names the process.
    (void)pid;
    (void)deadline_ms;
    if (::syscall(SYS_pidfd_send_signal, process_handle, SIGTERM, nullptr, 0) == 0)
        return 0;
    if (errno == ESRCH)
        return 0;  // it has ended
    return sys::win_error_from_errno(errno);
}

std::wstring stop_helper_processes(const std::wstring& install_folder)
{
    return stop_helper_processes(install_folder, {});
}

std::wstring stop_helper_processes(const std::wstring& install_folder, const HelperGuardObserver& observer)
{
    Companion companions[] = {{kPublisherFileName, true, {}, {}}, {kSamplerFileName, false, {}, {}}};
    for (Companion& c : companions) {
        c.install_copy = install_folder + L"/" + c.file_name;
        const std::uint32_t code = query_file_identity(c.install_copy, &c.identity);
        if (code != 0 && code != sys::kFileNotFound)
            return system_error_text(kUnknownHelperProgram, c.install_copy, code);
        c.present = code == 0;
    }
    if (!companions[0].present && !companions[1].present)
        return {};

    std::vector<int> pids;
    std::uint32_t list_error = 0;
    if (!list_processes(&pids, &list_error))
        return system_error_text(kCannotInspectHelpers, install_folder, list_error);
    if (observer.processes_listed)
        observer.processes_listed();

    const uid_t own_uid = ::getuid();
    for (int pid : pids) {
        std::string command_name;
        if (!read_command_name(pid, &command_name))
            continue;
        const std::string lowered = lower_ascii(command_name);
        const Companion* companion = nullptr;
        for (const Companion& c : companions) {
            if (c.present && lowered == lower_ascii(to_native_path(c.file_name)))
                companion = &c;
        }
        if (!companion)
            continue;
        uid_t uid = 0;
        if (!read_real_uid(pid, &uid) || uid != own_uid)
            continue;
        std::wstring error;
        if (stop_candidate(pid, command_name, *companion, &error) == Step::Failed)
            return error;
    }
    return {};
}

}  // namespace orvane::update
