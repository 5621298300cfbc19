#pragma once

#include "core/client_exception.h"
#include "media/audio_timing_history.h"
#include "media/decoded_audio_frame.h"
#include "media/pcm_stream.h"
#include "sys/audio_device_backend.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;

namespace orvane::media {

using ClientExceptionSink = std::function<void(core::ClientException)>;

// The thread the sound device is driven from.
class AudioThread : public QThread {
    Q_OBJECT
public:
    AudioThread();
    ~AudioThread() override;
};

// Drives one output device on the audio thread: takes PCM blocks into its
// PcmStream and fills the device buffer from it on every push and every
// buffer event. The first failure stops it for good.
class AudioSink : public QIODevice {
    Q_OBJECT
public:
    AudioSink(std::shared_ptr<std::atomic<bool>> failed_flag, ClientExceptionSink exception_sink,
              sys::AudioBackendFactory backend_factory);
    ~AudioSink() override;

    bool start_output();
    bool push_frame(const DecodedAudioFrame& frame, qint64 worker_queue_ms);
    bool drain();
    void on_buffer_event();
    qint64 free_bytes();
    bool fail(const QString& text, int code);
    bool fail_with_hresult(const QString& text, int code);
    void stop_output();

    void record_timing(std::int64_t event, std::int64_t queued_ms, std::int64_t frame_bytes, std::int64_t free,
                       std::int64_t written, std::int64_t pending_before, std::int64_t pending_after);
    void dump_timing(std::int64_t failure_us);

    void set_stopping() { stopping_ = true; }
    PcmStream& stream() { return stream_; }
    AudioTimingHistory& timing() { return timing_; }

signals:
    void failed(const QString& error);
    void ready();

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    QString backend_name() const;
    std::int64_t playback_us() const;

    AudioTimingHistory timing_;
    QElapsedTimer playback_clock_;
    qint64 input_bytes_ = 0;
    qint64 written_bytes_ = 0;
    qint64 last_write_bytes_ = 0;
    qint64 max_worker_queue_ms_ = 0;
    qint64 notify_count_ = 0;
    qint64 last_notify_ms_ = 0;
    qint64 last_notify_drain_ms_ = 0;
    PcmStream stream_;
    sys::AudioBackendFactory backend_factory_;
    std::unique_ptr<sys::AudioDeviceBackend> backend_;
    QString backend_name_;
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t buffer_bytes_ = 0;
    std::int32_t period_bytes_ = 0;
    std::int32_t last_hr_ = 0;
    bool started_ = false;
    QIODevice* output_ = nullptr;
    QString error_;
    int stage_ = 1;
    QString phase_ = QStringLiteral("device-query");
    std::optional<bool> device_present_;
    std::optional<bool> format_supported_;
    std::shared_ptr<std::atomic<bool>> failed_flag_;
    ClientExceptionSink exception_sink_;
    std::atomic<bool> stopping_{false};
};

// Plays the PCM blocks of one device stream on the default output device at
// 48000 Hz, 2 channels, signed 16-bit, never holding more than 240 ms of
// waiting sound. Readiness and the first failure reach the owner through
// its callbacks on the owner's thread.
class AudioOutput : public QObject {
public:
    // backend_factory: empty for the system's sound server.
    AudioOutput(std::function<void(QString)> on_failed, std::function<void()> on_ready,
                ClientExceptionSink exception_sink, sys::AudioBackendFactory backend_factory = {});
    ~AudioOutput() override;

    // A function that queues one block for playing; callable from any thread
    // and harmless after the output is gone or has failed.
    std::function<void(const DecodedAudioFrame&)> frame_sink() const;
    bool is_ready() const { return ready_; }

    struct Endpoint {
        std::mutex mutex;
        AudioSink* sink = nullptr;
        std::shared_ptr<std::atomic<bool>> failed;
    };

private:
    AudioThread* thread_ = nullptr;
    QPointer<AudioSink> sink_;
    std::function<void(QString)> on_failed_;
    bool ready_ = false;
    std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace orvane::media
