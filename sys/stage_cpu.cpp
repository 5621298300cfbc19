/*
 * Charges thread CPU time to stages through scopes that may nest. Each active scope links to the
 * one around it through t_innermost and, on ending, hands its whole time to that outer scope,
 * which subtracts it from its own. The totals are relaxed atomics: threads may add and read
 * freely, but time and scope count are not read as one consistent pair.
 */
#include "sys/stage_cpu.h"

#include <array>
#include <atomic>

#include <time.h>

namespace orvane::sys {

namespace {

std::atomic<bool> g_enabled{false};
std::array<std::atomic<std::uint64_t>, int(CpuStage::Count)> g_ns{};
std::array<std::atomic<std::uint64_t>, int(CpuStage::Count)> g_scopes{};
thread_local StageCpuScope* t_innermost = nullptr;

}  // namespace

void enable_stage_cpu(bool on)
{
    g_enabled.store(on, std::memory_order_relaxed);
}

bool stage_cpu_enabled()
{
    return g_enabled.load(std::memory_order_relaxed);
}

std::uint64_t stage_cpu_ns(CpuStage stage)
{
    return g_ns[std::size_t(stage)].load(std::memory_order_relaxed);
}

std::uint64_t stage_cpu_scopes(CpuStage stage)
{
    return g_scopes[std::size_t(stage)].load(std::memory_order_relaxed);
}

std::uint64_t thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::uint64_t(now.tv_sec) * 1000000000ull + std::uint64_t(now.tv_nsec);
}

StageCpuScope::StageCpuScope(CpuStage stage) : stage_(stage)
{
    // Decided once per scope: one that began active still unlinks itself if counting is switched
    // off meanwhile.
    if (!stage_cpu_enabled())
        return;
    active_ = true;
    outer_ = t_innermost;
    t_innermost = this;
    start_ns_ = thread_cpu_ns();
}

StageCpuScope::~StageCpuScope()
{
    if (!active_)
        return;
    const std::uint64_t spent = thread_cpu_ns() - start_ns_;
    t_innermost = outer_;
    if (outer_)
        outer_->inner_ns_ += spent;
    // With 10 ms in the outer scope and 4 ms in the inner, the inner adds 4 and the outer 6.
    const std::uint64_t own = spent > inner_ns_ ? spent - inner_ns_ : 0;
    g_ns[std::size_t(stage_)].fetch_add(own, std::memory_order_relaxed);
    g_scopes[std::size_t(stage_)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orvane::sys
