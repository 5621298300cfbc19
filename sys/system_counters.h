#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sys {

// One reading of the machine's rate counters. A field is empty when its
// counter gave no usable value in that step.
struct CounterSample {
    // Busy share of all processors since the previous collect, in percent.
    std::optional<double> processor_percent;
    // Graphics engine instances with their utilisation in percent. Instance
    // names carry "engtype_<engine>"; instances of one engine share it.
    std::vector<std::pair<std::string, double>> gpu_engines;
    // Bytes per second over all interfaces except loopback.
    std::optional<double> received_per_second;
    std::optional<double> sent_per_second;
};

// The machine's processor, graphics and network counters. Rates need two
// readings: the first collect primes them. Not thread-safe; one thread owns
// a source.
class CounterSource {
public:
    virtual ~CounterSource() = default;
    // False when nothing could be read at all.
    virtual bool collect(CounterSample* sample) = 0;
};

// Reads /proc/stat (processor), /proc/net/dev (network) and
// /sys/class/drm/card*/device/gpu_busy_percent (graphics, one item
// "engtype_<card>" per card that reports it). `root` replaces "/" so tests
// can point it at a fixture tree.
std::unique_ptr<CounterSource> make_proc_counter_source(const std::string& root = "/");

struct MemoryStatus {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    // Share of memory in use, 0..100.
    int load_percent = 0;
};

// MemTotal and MemAvailable of <root>/proc/meminfo; empty when the file is
// unreadable or garbled.
std::optional<MemoryStatus> memory_status(const std::string& root = "/");

}  // namespace orvane::sys
