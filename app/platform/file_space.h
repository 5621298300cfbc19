#pragma once

#include "sys/win_error.h"

#include <cstdint>

namespace orvane::platform {

// Makes the file at `fd` at least `length` bytes long with every block
// allocated, so that stores through a shared mapping of it never meet a
// full disk. posix_fallocate writes zeros itself where the file system has
// no allocation call. False with the Windows-style code in sys::last_error()
// (112 for a full disk); the file keeps its old length then.
bool reserve_file_space(int fd, std::int64_t length);

}  // namespace orvane::platform
