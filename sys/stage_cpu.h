#pragma once

#include <cstdint>

namespace orvane::sys {

// Where the video path spends CPU, per stage, for benchmarks: off unless
// enabled, and then each scope adds the calling thread's CPU time between
// its start and end to its stage. A scope inside another one takes its time
// out of the outer scope's, so the stages never count a nanosecond twice.
enum class CpuStage : int {
    Decode = 0,   // decoding one unit (without the slice upload)
    Upload,       // copying a decoded picture into its slice
    Present,      // drawing a view's swap chain, presenting and committing
    Compose,      // drawing the committed visuals of a window
    Count
};

void enable_stage_cpu(bool on);
bool stage_cpu_enabled();
// The thread CPU time counted for the stage so far, and how many scopes ended.
std::uint64_t stage_cpu_ns(CpuStage stage);
std::uint64_t stage_cpu_scopes(CpuStage stage);
// The calling thread's CPU time.
std::uint64_t thread_cpu_ns();

class StageCpuScope {
public:
    explicit StageCpuScope(CpuStage stage);
    ~StageCpuScope();
    StageCpuScope(const StageCpuScope&) = delete;
    StageCpuScope& operator=(const StageCpuScope&) = delete;

private:
    CpuStage stage_;
    bool active_ = false;
    std::uint64_t start_ns_ = 0;
    std::uint64_t inner_ns_ = 0;  // time of the scopes inside this one
    StageCpuScope* outer_ = nullptr;
};

}  // namespace orvane::sys
