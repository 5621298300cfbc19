// Stands in for the report publisher: reports what it was given on stdout,
// then signals the ready event (or stays silent when ORVANE_FAKE_DORVISH is
// "silent") and waits for the client to end.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Returns the open descriptors as a comma-separated list such as "0,1,2,5", or an empty string
// when /proc cannot be read.
std::string open_fds()
{
    std::string out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    // Reading the directory opens a descriptor that appears in its own listing, so it is left out.
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own)
            continue;
        out += (out.empty() ? "" : ",") + std::string(e->d_name);
    }
    ::closedir(dir);
    return out;
}

// Gives the trimmed text after the field name: "Pid:\t123\n" becomes "123". The result is "-" when
// the descriptor is not open or has no such field.
std::string fdinfo_field(int fd, const char* field)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return "-";
    char line[256];
    std::string value = "-";
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) {
            value = line + std::strlen(field);
            while (!value.empty() && (value.back() == '\n' || value.back() == '\t' || value.back() == ' '))
                value.pop_back();
            while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
                value.erase(0, 1);
        }
    }
    std::fclose(f);
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    // Taken first, so that the list shows what was inherited and nothing opened later.
    std::string fds = open_fds();
    const int process = argc > 1 ? std::atoi(argv[1]) : -1;
    const int ready = argc > 2 ? std::atoi(argv[2]) : -1;
    // A "Pid:" field exists for a process descriptor and "eventfd-count:" for an eventfd, so a "-"
    // in either place shows that the wrong kind of descriptor was passed.
    std::printf("fake argc=%d fds=%s pid=%s event=%s args=%s|%s|%s\n", argc, fds.c_str(),
                fdinfo_field(process, "Pid:").c_str(), fdinfo_field(ready, "eventfd-count:").c_str(),
                argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
    std::fflush(stdout);
    const char* mode = std::getenv("ORVANE_FAKE_DORVISH");
    if (!mode || std::strcmp(mode, "silent") != 0) {
        const std::uint64_t one = 1;
        // An eventfd takes writes of eight bytes, which are added to its counter. Without a second
        // argument ready is -1, the write fails and the exit code is 5.
        if (::write(ready, &one, sizeof one) != sizeof one)
            return 5;
        ::close(ready);
    }
    // A process descriptor becomes readable when its process ends. The wait is limited to 60
    // seconds, so this child does not outlive a stuck test for long.
    pollfd p {process, POLLIN, 0};
    ::poll(&p, 1, 60000);
    return 0;
}
