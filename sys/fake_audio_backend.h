#pragma once

#include "sys/audio_device_backend.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>

namespace orvane::sys {

// A deterministic output device for tests: a 19200-byte buffer (100 ms) with
// a 1920-byte period that, once started, plays 192 bytes per millisecond of
// an injected clock. It can stall, lack a default device, refuse the format
// or fail any call with a chosen code. The control object is thread-safe and
// shared with every backend its factory makes.
class FakeAudioDevice {
public:
    enum class Call { free_bytes, write, start };

    static constexpr std::int32_t kBufferBytes = 19200;
    static constexpr std::int32_t kPeriodBytes = 1920;
    static constexpr std::int64_t kBytesPerMs = 192;

    FakeAudioDevice();
    ~FakeAudioDevice();

    AudioBackendFactory factory();

    void set_clock_ms(std::int64_t ms);
    void advance_ms(std::int64_t ms);
    void set_stalled(bool stalled);
    // The open fails at this step with this code.
    void fail_step(AudioSetupStep step, std::int32_t hr);
    // Every later call of this kind fails with this code.
    void fail_call(Call call, std::int32_t hr);
    // Makes the buffer event readable, as a device asking for data.
    void signal_buffer_event();

    std::int64_t written_bytes() const;
    QByteArray written_data() const;
    std::int64_t buffered_bytes() const;
    int start_calls() const;
    bool started() const;
    bool opened() const;
    bool stopped() const;
    int backends_made() const;

private:
    friend class FakeAudioBackend;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::sys
