#pragma once

#include "media/decoded_audio_frame.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::media {

class FfmpegRuntime;
class OpusPcmDecoder;

// The thread one Opus decoder decodes on.
class AudioDecodeThread : public QThread {
    Q_OBJECT
public:
    AudioDecodeThread();
    ~AudioDecodeThread() override;
};

// Turns one device stream's Opus packets into 48000 Hz stereo S16 PCM blocks
// on its own "audioDecodeWorker" thread. The first failure ends decoding for
// good and reaches on_failed once, on the main thread, while the decoder
// still exists.
class AsyncAudioDecoder : public QObject {
public:
    using FrameCallback = std::function<void(const DecodedAudioFrame&)>;

    // ffmpeg_directory: where the FFmpeg libraries are loaded from; empty for
    // the program's own folder.
    AsyncAudioDecoder(FrameCallback on_frame, std::function<void(QString)> on_failed,
                      const QString& ffmpeg_directory = {});
    ~AsyncAudioDecoder() override;

    // One Opus packet in; callable from any thread, harmless once the decoder
    // is gone.
    std::function<void(const QByteArray&)> packet_sink() const;
    void set_frame_callback(FrameCallback on_frame);

    class Worker;
    struct State {
        std::mutex mutex;
        Worker* worker = nullptr;
        FrameCallback on_frame;
        std::function<void(QString)> on_failed;
        QPointer<AsyncAudioDecoder> owner;
        std::atomic<bool> stopping{false};
    };

    class Worker : public QObject {
    public:
        Worker(std::shared_ptr<State> state, QString program_directory);
        ~Worker() override;

        void start();
        void decode_packet(const QByteArray& packet, std::int64_t received_us);
        void fail(const QString& text);

    private:
        std::shared_ptr<State> state_;
        QString program_directory_;
        std::unique_ptr<FfmpegRuntime> runtime_;
        std::unique_ptr<OpusPcmDecoder> decoder_;
    };

private:
    std::shared_ptr<State> state_;
    AudioDecodeThread* thread_ = nullptr;
};

}  // namespace orvane::media
