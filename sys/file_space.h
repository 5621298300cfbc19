#pragma once

#include <cstdint>

namespace orvane::sys {

// Makes sure every block of bytes [offset, offset + length) of the file at
// `fd` is allocated (the file grows to offset + length when shorter), so
// that stores through a shared mapping of that range never meet a full
// disk: a store into a page the file system cannot back ends the process
// with SIGBUS. posix_fallocate writes zeros itself where the file system
// has no allocation call. False with the Windows-style code in last_error()
// (112 for a full disk) and the errno value in errno; the file's length is
// then unchanged.
bool reserve_file_space(int fd, std::int64_t offset, std::int64_t length);

}  // namespace orvane::sys
