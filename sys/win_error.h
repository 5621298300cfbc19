#pragma once

#include <cstdint>

namespace orvane::sys {

// The Windows error codes the rest of the client shows users and compares
// against. Everything in sys/ reports failures in these terms.
enum WinError : std::uint32_t {
    kSuccess = 0,
    kFileNotFound = 2,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kNotEnoughMemory = 8,
    kInvalidData = 13,
    kHandleDiskFull = 39,
    kInvalidParameter = 87,
    kFilenameTooLong = 206,
    kAlreadyExists = 183,
    kTimeout = 1460,
    kDiskFull = 112,
    kWriteFault = 29,
    kGenFailure = 31,
};

// Maps an errno value to the nearest Windows error code.
std::uint32_t win_error_from_errno(int err);

// The calling thread's last error, as the layer's functions left it.
std::uint32_t last_error();
void set_last_error(std::uint32_t code);

}  // namespace orvane::sys
