#pragma once

#include <array>
#include <cstdint>

namespace orvane::media {

// One step of the audio sink's work. Fields not applicable hold -1 (or 0
// for the byte counts), as recorded.
struct AudioTimingSample {
    std::int64_t event = 0;  // 0 push, 1 drain, 2 notify
    std::int64_t at_us = 0;
    std::int64_t queued_ms = -1;
    std::int64_t frame_bytes = 0;
    std::int64_t free_bytes = -1;
    std::int64_t written_bytes = 0;
    std::int64_t pending_before = 0;
    std::int64_t pending_after = 0;
    std::int64_t payload_received_us = -1;
    std::int64_t decode_queue_us = -1;
    std::int64_t decode_us = -1;
};

// The last 512 samples in a fixed ring, filled without allocating.
class AudioTimingHistory {
public:
    static constexpr std::uint64_t kCapacity = 512;
    static constexpr std::uint64_t kBytes = kCapacity * 11 * 8;  // 45056

    enum Event : std::int64_t { push = 0, drain = 1, notify = 2 };

    void record(std::int64_t at_us, std::int64_t event, std::int64_t queued_ms, std::int64_t frame_bytes,
                std::int64_t free_bytes, std::int64_t written_bytes, std::int64_t pending_before,
                std::int64_t pending_after)
    {
        samples_[head_] = {event,       at_us,         queued_ms,      frame_bytes, free_bytes, written_bytes,
                           pending_before, pending_after, -1,             -1,          -1};
        head_ = (head_ + 1) % kCapacity;
        if (recorded_ < kCapacity)
            ++recorded_;
    }

    AudioTimingSample& newest() { return samples_[(head_ + kCapacity - 1) % kCapacity]; }
    std::uint64_t recorded() const { return recorded_; }
    // i-th valid sample, oldest first.
    const AudioTimingSample& at(std::uint64_t i) const
    {
        return samples_[(head_ + kCapacity - recorded_ + i) % kCapacity];
    }

private:
    std::array<AudioTimingSample, kCapacity> samples_{};
    std::uint64_t head_ = 0;
    std::uint64_t recorded_ = 0;
};

}  // namespace orvane::media
