/*
 * Turns kernel text files into processor, network, graphics and memory figures. collect() keeps
 * the previous processor and interface readings and derives rates only from the difference between
 * two good readings, so after a failed one the next serves as a new baseline. Graphics load and
 * memory_status() need no history. The paths go through join(), which puts the root in front.
 */
#include "sys/system_counters.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orvane::sys {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessorTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;  // idle + iowait
};

// Expects path to begin with a slash and drops one trailing slash from root: "/fix/" and
// "/proc/stat" give "/fix/proc/stat".
std::string join(const std::string& root, const std::string& path)
{
    if (root.empty() || root == "/")
        return path;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// The aggregate "cpu" line of /proc/stat.
std::optional<ProcessorTimes> read_processor_times(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label != "cpu")
        return std::nullopt;
    // user nice system idle iowait irq softirq steal; guest time is already
    // counted in user and nice.
    std::uint64_t value[8];
    for (auto& v : value) {
        // Fewer than eight numbers refuse the whole line, since a partial sum would distort the
        // difference to the next reading.
        if (!(fields >> v))
            return std::nullopt;
    }
    ProcessorTimes times;
    for (auto v : value)
        times.total += v;
    // Time spent waiting for I/O counts as idle, so a machine that only waits for its disk does
    // not look busy.
    times.idle = value[3] + value[4];
    return times;
}

struct InterfaceBytes {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// Byte counters of every interface but loopback, from /proc/net/dev.
std::optional<std::map<std::string, InterfaceBytes>> read_interface_bytes(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::map<std::string, InterfaceBytes> interfaces;
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;  // the two header lines
        std::istringstream name_stream(line.substr(0, colon));
        std::string name;
        name_stream >> name;
        if (name.empty() || name == "lo")
            continue;
        std::istringstream fields(line.substr(colon + 1));
        // Eight receive fields come first and the transmit fields follow, so value[0] is bytes
        // received and value[8] bytes sent.
        std::uint64_t value[9];
        bool complete = true;
        for (auto& v : value) {
            if (!(fields >> v)) {
                complete = false;
                break;
            }
        }
        if (complete)
            interfaces[name] = {value[0], value[8]};
    }
    return interfaces;
}

class ProcCounterSource : public CounterSource {
public:
    explicit ProcCounterSource(std::string root) : root_(std::move(root)) {}

    bool collect(CounterSample* sample) override
    {
        *sample = CounterSample{};
        // A steady clock, so setting the system time cannot bend the rates.
        const auto now = Clock::now();
        bool any = false;

        const auto times = read_processor_times(join(root_, "/proc/stat"));
        if (times) {
            any = true;
            // The counters are unsigned, so one that went backwards would wrap to a huge
            // difference; such a step leaves the percentage empty. An unchanged total is skipped
            // too, as it would mean dividing by zero.
            if (last_times_ && times->total > last_times_->total && times->idle >= last_times_->idle) {
                const double total = double(times->total - last_times_->total);
                const double idle = double(times->idle - last_times_->idle);
                // With total up by 200 and idle up by 150 the result is 50 / 200, or 25 percent.
                if (idle <= total)
                    sample->processor_percent = (total - idle) / total * 100.0;
            }
        }
        // Stored even when empty: after a failed read the next collect has no baseline and gives
        // no percentage, instead of one that spans the gap.
        last_times_ = times;

        const auto interfaces = read_interface_bytes(join(root_, "/proc/net/dev"));
        if (interfaces) {
            any = true;
            const double seconds = std::chrono::duration<double>(now - last_time_).count();
            if (have_interfaces_ && seconds > 0) {
                double received = 0;
                double sent = 0;
                for (const auto& [name, bytes] : *interfaces) {
                    const auto before = last_interfaces_.find(name);
                    // A new interface or a reset counter adds nothing this step.
                    if (before == last_interfaces_.end())
                        continue;
                    // Each direction is checked by itself, so a reset receive counter does not
                    // lose the bytes sent.
                    if (bytes.received >= before->second.received)
                        received += double(bytes.received - before->second.received);
                    if (bytes.sent >= before->second.sent)
                        sent += double(bytes.sent - before->second.sent);
                }
                // 1,000,000 bytes over 2 seconds give 500,000 per second. If no interface can be
                // compared the rate is 0, not empty.
                sample->received_per_second = received / seconds;
                sample->sent_per_second = sent / seconds;
            }
            last_interfaces_ = *interfaces;
        }
        // Cleared after a failed read, because last_time_ moves on regardless and would no longer
        // match the older byte counts.
        have_interfaces_ = interfaces.has_value();
        last_time_ = now;

        read_gpu_engines(sample);
        // True means that a source could be read, not that the sample holds rates: the first
        // collect returns true with the rates still empty.
        any = any || !sample->gpu_engines.empty();
        return any;
    }

private:
    void read_gpu_engines(CounterSample* sample) const
    {
        std::error_code error;
        std::filesystem::directory_iterator cards(join(root_, "/sys/class/drm"), error);
        if (error)
            return;
        // The order is that of strings, so card10 comes before card2.
        std::map<std::string, double> found;  // sorted by card name
        for (const auto& entry : cards) {
            const std::string card = entry.path().filename().string();
            // "card0" but not its connectors ("card0-DP-1").
            if (card.size() <= 4 || card.compare(0, 4, "card") != 0 ||
                card.find_first_not_of("0123456789", 4) != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "device" / "gpu_busy_percent");
            double busy = 0;
            // A card without this file, or with a value outside 0 to 100, is left out rather than
            // reported as 0.
            if (in >> busy && busy >= 0 && busy <= 100)
                found["engtype_" + card] = busy;
        }
        for (const auto& [name, busy] : found)
            sample->gpu_engines.emplace_back(name, busy);
    }

    std::string root_;
    std::optional<ProcessorTimes> last_times_;
    std::map<std::string, InterfaceBytes> last_interfaces_;
    bool have_interfaces_ = false;
    Clock::time_point last_time_ = Clock::now();
};

}  // namespace

std::unique_ptr<CounterSource> make_proc_counter_source(const std::string& root)
{
    return std::make_unique<ProcCounterSource>(root);
}

std::optional<MemoryStatus> memory_status(const std::string& root)
{
    std::ifstream in(join(root, "/proc/meminfo"));
    if (!in)
        return std::nullopt;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        // Also passes over lines that are plain counts without a unit.
        if (!(fields >> key >> kib >> unit) || unit != "kB")
            continue;
        if (key == "MemTotal:")
            total = kib * 1024;
        else if (key == "MemAvailable:")
            available = kib * 1024;
    }
    // Available above total would wrap in the subtraction below, and a total of zero would be
    // divided by.
    if (!total || !available || *total == 0 || *available > *total)
        return std::nullopt;
    MemoryStatus status;
    status.total_bytes = *total;
    status.available_bytes = *available;
    // Rounded down: 8000 total with 3000 available gives 500000 / 8000 = 62.
    status.load_percent = int((*total - *available) * 100 / *total);
    return status;
}

}  // namespace orvane::sys
