/*
 * Reserves disk blocks for a file range and reports failure both as a Windows-style code and in
 * errno.
 */
#include "sys/file_space.h"

#include "sys/win_error.h"

#include <cerrno>
#include <fcntl.h>

namespace orvane::sys {

bool reserve_file_space(int fd, std::int64_t offset, std::int64_t length)
{
    if (length <= 0)
        return true;
    int error;
    do {
        error = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (error == EINTR);
    if (error != 0) {
        set_last_error(win_error_from_errno(error));
        // posix_fallocate returns its error and does not set errno, so it is set here.
        errno = error;
        return false;
    }
    return true;
}

}  // namespace orvane::sys
