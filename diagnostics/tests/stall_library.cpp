// Loaded by the hang sampler tests under a name with spaces: a stall
// inside it shows in the report file but not in the journal's stack.
#include <chrono>

extern "C" [[gnu::noinline, gnu::visibility("default")]] void stall_in_library(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        asm volatile("" ::: "memory");
}
