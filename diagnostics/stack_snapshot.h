#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::platform {

// A copy of a stopped thread's stack, valid for one stack walk: from the
// stack pointer at capture (`start`) toward the end of the memory region
// that holds it, at most 262144 bytes.
struct StackSnapshot {
    static constexpr std::size_t kCapacity = 262144;

    std::uint64_t start = 0;
    std::uint64_t region_end = 0;
    std::size_t copied = 0;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kCapacity);
};

// Reads `size` bytes at `address` of the client: inside the snapshot's
// range from the copy (failing when they lie beyond what was copied),
// elsewhere from the live process. False when nothing could be read.
bool read_stack_memory(pid_t pid, const StackSnapshot& snapshot, std::uint64_t address, void* out, std::size_t size);

}  // namespace orvane::platform
