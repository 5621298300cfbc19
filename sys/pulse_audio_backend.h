#pragma once

#include "sys/audio_device_backend.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace orvane::sys {

// The output stream on the PulseAudio server named by the environment
// (PULSE_SERVER) or the user's default one, driven by a threaded mainloop.
class PulseAudioBackend final : public AudioDeviceBackend {
public:
    PulseAudioBackend();
    ~PulseAudioBackend() override;

    QString name() const override { return QStringLiteral("pulseaudio"); }
    AudioOpenResult open() override;
    std::int64_t free_bytes() override;
    std::int64_t write(const char* data, std::int64_t bytes) override;
    bool start() override;
    void stop() override;
    int event_fd() const override { return event_fd_; }
    void consume_event() override;
    bool started() const override { return started_; }
    std::int32_t last_hr() const override { return last_hr_; }

private:
    template <typename Pred>
    bool wait_locked(Pred done, int timeout_ms);
    template <typename Pred>
    bool finish_operation(pa_operation* op, Pred done, const char* what);
    void signal_event();
    // Lets a sink that has played far ahead start over at this stream's
    // latency (mainloop lock held).
    void settle_sink();
    // Records a PulseAudio failure: logs the server's text, sets last_hr.
    std::int32_t pulse_error(const char* what, int pa_errno, std::int32_t hr);

    static void on_context_state(pa_context* c, void* self);
    static void on_stream_state(pa_stream* s, void* self);
    static void on_stream_request(pa_stream* s, std::size_t bytes, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int event_fd_ = -1;
    bool started_ = false;
    std::int32_t last_hr_ = 0;
};

}  // namespace orvane::sys
