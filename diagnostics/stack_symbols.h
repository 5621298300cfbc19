#pragma once

#include "diagnostics/stack_snapshot.h"

#include <QString>

#include <cstdint>
#include <vector>

#include <sys/types.h>
#include <sys/user.h>

struct Dwfl;

namespace orvane::platform {

// One frame of a walked stack, described the way the crash handler names
// modules: file name, build-id stamp, loaded span and the offset from the
// lowest loaded address.
struct FrameInfo {
    std::uint64_t pc = 0;
    bool has_module = false;
    QString module;
    std::uint32_t stamp = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    QString symbol;  // demangled, empty when unknown
    std::uint64_t displacement = 0;
    QString file;    // base name, empty when unknown
    int line = 0;
};

// Unwinds copies of a client thread's stack with elfutils, reading the
// client's modules and their symbols from disk. The thread need not be
// stopped: registers and stack come from a capture, other memory is read
// from the live process.
class StackSymbols {
public:
    explicit StackSymbols(pid_t pid);
    ~StackSymbols();
    StackSymbols(const StackSymbols&) = delete;
    StackSymbols& operator=(const StackSymbols&) = delete;

    // Reports the client's modules and attaches the unwinder; false when
    // the client's modules cannot be read.
    bool initialise();

    // Walks from the captured registers over the snapshot: at most
    // `max_frames` program counters, the first the captured one.
    std::vector<std::uint64_t> walk(pid_t tid, const user_regs_struct& regs, const StackSnapshot& snapshot,
                                    int max_frames);

    // Module, symbol and line of a frame; `return_address` for every frame
    // but the first, so look-ups use the call instruction.
    FrameInfo describe(std::uint64_t pc, bool return_address);

private:
    bool report_modules();

    pid_t pid_;
    Dwfl* dwfl_ = nullptr;
    bool attached_ = false;
};

}  // namespace orvane::platform
