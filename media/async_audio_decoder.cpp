/*
 * Opus packets passed to the sink closure are posted as queued calls to a Worker that lives on its
 * own thread. They are decoded there, stamped with timings and handed to the frame callback on
 * that same thread. The front object and the worker share one State, whose mutex guards the worker
 * pointer and the callback, so a sink closure may outlive the decoder. A failure sets `stopping`,
 * after which both the sink and the worker drop packets.
 */
#include "media/async_audio_decoder.h"

#include "media/ffmpeg_runtime.h"
#include "media/opus_pcm_decoder.h"

#include <QCoreApplication>

#include <chrono>

namespace orvane::media {
namespace {

std::int64_t steady_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

AudioDecodeThread::AudioDecodeThread() : QThread(QCoreApplication::instance())
{
    setObjectName(QStringLiteral("audioDecodeWorker"));
}

AudioDecodeThread::~AudioDecodeThread()
{
    // Destroying a running QThread is fatal, so the loop is told to end and is waited for. This
    // matters when the application object deletes the thread as its child.
    quit();
    wait();
}

AsyncAudioDecoder::AsyncAudioDecoder(FrameCallback on_frame, std::function<void(QString)> on_failed,
                                     const QString& ffmpeg_directory)
    : state_(std::make_shared<State>())
{
    state_->on_frame = std::move(on_frame);
    state_->on_failed = std::move(on_failed);
    state_->owner = this;

    thread_ = new AudioDecodeThread;
    auto* worker = new Worker(state_, ffmpeg_directory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                 : ffmpeg_directory);
    state_->worker = worker;
    worker->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->start(QThread::InheritPriority);
    // Posted before the constructor returns, and so before a sink exists, which puts start() ahead
    // of each packet in the worker's queue.
    QMetaObject::invokeMethod(worker, [worker] { worker->start(); }, Qt::QueuedConnection);
}

AsyncAudioDecoder::~AsyncAudioDecoder()
{
    // With the lock held, no sink can post between the clearing of the pointer and the posting of
    // quit. The destructor does not wait for the thread: packets already queued still reach
    // decode_packet, which drops them because `stopping` is set.
    std::lock_guard lock(state_->mutex);
    Worker* worker = state_->worker;
    state_->worker = nullptr;
    state_->on_frame = nullptr;
    state_->stopping = true;
    if (worker)
        QMetaObject::invokeMethod(worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

std::function<void(const QByteArray&)> AsyncAudioDecoder::packet_sink() const
{
    std::shared_ptr<State> state = state_;
    return [state](const QByteArray& packet) {
        // Taken before the lock, so decode_queue_us covers the wait for the mutex as well as the
        // time in the worker's queue.
        const std::int64_t received = steady_us();
        std::lock_guard lock(state->mutex);
        Worker* worker = state->worker;
        if (!worker || state->stopping)
            return;
        QMetaObject::invokeMethod(
            worker, [worker, packet, received] { worker->decode_packet(packet, received); }, Qt::QueuedConnection);
    };
}

void AsyncAudioDecoder::set_frame_callback(FrameCallback on_frame)
{
    std::lock_guard lock(state_->mutex);
    state_->on_frame = std::move(on_frame);
}

AsyncAudioDecoder::Worker::Worker(std::shared_ptr<State> state, QString program_directory)
    : state_(std::move(state)), program_directory_(std::move(program_directory)),
      runtime_(std::make_unique<FfmpegRuntime>())
{
}

// The decoder goes before the runtime whose functions it frees itself with.
AsyncAudioDecoder::Worker::~Worker()
{
    decoder_.reset();
    runtime_.reset();
}

void AsyncAudioDecoder::Worker::start()
{
    if (!runtime_->load(program_directory_)) {
        fail(runtime_->error_text());
        return;
    }
    decoder_ = std::make_unique<OpusPcmDecoder>(runtime_.get());
    if (!decoder_->ensure_open())
        fail(decoder_->error_text());
}

void AsyncAudioDecoder::Worker::decode_packet(const QByteArray& packet, std::int64_t received_us)
{
    const std::int64_t start = steady_us();
    if (state_->stopping)
        return;
    if (!decoder_)  // the runtime never loaded; start() has reported it
        return;
    DecodedAudioFrame frame;
    if (!decoder_->decode(packet, frame)) {
        fail(decoder_->error_text());
        return;
    }
    if (frame.pcm.isEmpty())
        return;
    frame.payload_received_us = received_us;
    frame.decode_queue_us = start - received_us;
    frame.decode_us = steady_us() - start;
    FrameCallback on_frame;
    {
        // The callback is copied under the lock and called outside it, so a slow callback does not
        // hold up the sinks, and one that calls set_frame_callback does not deadlock.
        std::lock_guard lock(state_->mutex);
        on_frame = state_->on_frame;
    }
    if (on_frame)
        on_frame(frame);
}

void AsyncAudioDecoder::Worker::fail(const QString& text)
{
    state_->stopping = true;
    std::shared_ptr<State> state = state_;
    // Run through the application object so that `owner` is checked on the main thread; if the
    // decoder is gone by then, the QPointer is null and the error is dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, text] {
            if (state->owner && state->on_failed)
                state->on_failed(text);
        },
        Qt::QueuedConnection);
}

}  // namespace orvane::media
