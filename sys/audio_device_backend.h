#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::sys {

// HRESULT-shaped codes the audio layer reports in its failure texts.
namespace audio_hr {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80070490);           // no server, no sink
constexpr std::int32_t kUnsupportedFormat = static_cast<std::int32_t>(0x88890008);  // format refused
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);               // any other error
// A system error (errno) in the Win32 facility.
constexpr std::int32_t from_errno(int err)
{
    return err > 0 ? static_cast<std::int32_t>(0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFF)) : kFail;
}
}  // namespace audio_hr

// The set-up steps of an output device, in order. A failed open names the
// step that failed; the output turns it into its text, code and stage.
enum class AudioSetupStep : int {
    none = 0,
    runtime = 2,         // the backend's own event loop / thread
    enumerate = 3,       // reaching the sound server
    default_device = 4,  // a default output device exists
    create_client = 5,   // a stream object for it
    initialize = 7,      // connect in the one format with a 100 ms buffer
    create_event = 8,    // the buffer event descriptor
    set_event = 9,       // buffer requests signal the event
    buffer_size = 10,    // the granted buffer size
    render_service = 11, // writing is possible
    device_period = 12,  // the granted period
};

struct AudioOpenResult {
    AudioSetupStep failed_step = AudioSetupStep::none;
    std::int32_t hr = audio_hr::kOk;
    std::optional<bool> device_present;
    std::optional<bool> format_supported;
    std::int32_t buffer_bytes = 0;
    std::int32_t period_bytes = 0;
    // Extra detail of a failure (the sound server's own error text), may be empty.
    QString detail;
};

// One shared-mode output stream of 48000 Hz, 2 channels, signed 16-bit
// little-endian PCM: the stand-in for the system's audio client. Used from one
// thread only (the output's audio thread). Every call leaves its result in
// last_hr().
class AudioDeviceBackend {
public:
    virtual ~AudioDeviceBackend() = default;

    // "pulseaudio" or "fake": the name the log lines give.
    virtual QString name() const = 0;

    // Sets the stream up, corked: nothing plays before start(). Blocks until
    // the stream is ready or failed, within a time limit.
    virtual AudioOpenResult open() = 0;

    // Bytes the device buffer can take now, or -1 on failure.
    virtual std::int64_t free_bytes() = 0;
    // Writes whole frames; returns the bytes taken, or -1 on failure.
    virtual std::int64_t write(const char* data, std::int64_t bytes) = 0;
    // Starts playback (after the first write). False on failure.
    virtual bool start() = 0;
    // Stops playback and releases the stream. Idempotent.
    virtual void stop() = 0;

    // Readable when the device wants more data; consume_event() resets it.
    virtual int event_fd() const = 0;
    virtual void consume_event() = 0;

    virtual bool started() const = 0;
    virtual std::int32_t last_hr() const = 0;
};

using AudioBackendFactory = std::function<std::unique_ptr<AudioDeviceBackend>()>;

// The system's backend (PulseAudio).
std::unique_ptr<AudioDeviceBackend> make_system_audio_backend();

}  // namespace orvane::sys
