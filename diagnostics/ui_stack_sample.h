#pragma once

#include <cstdint>
#include <cstdio>

#include <sys/types.h>

namespace orvane::platform {

class StackSymbols;

// Takes one sample of the client's stalled user-interface thread: stops
// it just long enough to copy registers and stack, then, with the thread
// running again, walks the copy. Writes the sample's lines to `report` and
// submits one "ui_runtime" event to the current journal (none when the
// thread could not be stopped at all).
void sample_ui_stack(pid_t pid, pid_t tid, StackSymbols& symbols, std::FILE* report, unsigned sample,
                     std::uint64_t stalled_ms, std::int32_t event_type, std::int32_t view_kind);

}  // namespace orvane::platform
