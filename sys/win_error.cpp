/*
 * Translates errno values into the Windows codes of win_error.h and keeps the last code in a
 * thread_local variable, so threads do not overwrite each other's.
 */
#include "sys/win_error.h"

#include <cerrno>

namespace orvane::sys {

namespace {
thread_local std::uint32_t t_last_error = 0;
}

std::uint32_t win_error_from_errno(int err)
{
    switch (err) {
    case 0: return kSuccess;
    case ENOENT:
    case ENOTDIR: return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EINVAL: return kInvalidParameter;
    case ENAMETOOLONG: return kFilenameTooLong;
    case EEXIST: return kAlreadyExists;
    case ETIMEDOUT:
    case EWOULDBLOCK: return kTimeout;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EIO: return kWriteFault;
    // An errno without a case of its own still becomes a failure code, never kSuccess.
    default: return kGenFailure;
    }
}

std::uint32_t last_error() { return t_last_error; }
void set_last_error(std::uint32_t code) { t_last_error = code; }

}  // namespace orvane::sys
