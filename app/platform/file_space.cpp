/*
 * Reserves disk blocks from the start of a file, retrying when a signal interrupts the call.
 */
#include "app/platform/file_space.h"

#include <cerrno>
#include <fcntl.h>

namespace orvane::platform {

bool reserve_file_space(int fd, std::int64_t length)
{
    int error;
    do {
        // posix_fallocate returns its error code rather than setting errno, so the returned value
        // is tested and converted.
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    } while (error == EINTR);
    if (error != 0) {
        sys::set_last_error(sys::win_error_from_errno(error));
        return false;
    }
    return true;
}

}  // namespace orvane::platform
