/*
 * PCM frames cross from any thread to an AudioSink on the audio thread as queued calls, wait in
 * its PcmStream, and are written to the device by drain(), which runs on each accepted push and on
 * each buffer event. AudioOutput is the owner's side: it creates the sink and thread, posts
 * start_output() ahead of any frame and relays readiness and failure back. Errors in the sink go
 * through fail(), which reports them, stops the device and dumps the recent timing samples. The
 * Endpoint, shared with the frame closures, lets them outlive the output.
 */
#include "media/audio_output.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

namespace orvane::media {
namespace {

// How far back from the failure dump_timing() prints samples: one second.
constexpr std::int64_t kTimingWindowUs = 1000000;

struct SetupFailure {
    const char* text;
    int code;
};

// Gives the text and the audio_failure code for a failed setup step: 1 up to creating the client,
// 9 from initialize on. An unsupported format is picked out by start_output() before this code is
// used and gets 2 instead.
SetupFailure setup_failure(sys::AudioSetupStep step)
{
    using S = sys::AudioSetupStep;
    switch (step) {
    case S::runtime: return {"音频线程 COM 初始化失败", 1};
    case S::enumerate: return {"音频设备枚举失败", 1};
    case S::default_device: return {"系统没有可用音频输出设备", 1};
    case S::create_client: return {"音频客户端创建失败", 1};
    case S::initialize: return {"系统音频初始化失败", 9};
    case S::create_event: return {"音频事件创建失败", 9};
    case S::set_event: return {"音频事件注册失败", 9};
    case S::buffer_size: return {"音频缓冲查询失败", 9};
    case S::render_service: return {"音频渲染服务创建失败", 9};
    case S::device_period: return {"音频周期查询失败", 9};
    case S::none: break;
    }
    return {"系统音频初始化失败", 9};
}

}  // namespace

AudioThread::AudioThread() : QThread(QCoreApplication::instance()) {}

AudioThread::~AudioThread()
{
    quit();
    wait();
}

AudioSink::AudioSink(std::shared_ptr<std::atomic<bool>> failed_flag, ClientExceptionSink exception_sink,
                     sys::AudioBackendFactory backend_factory)
    : stream_(this),
      backend_factory_(std::move(backend_factory)),
      failed_flag_(std::move(failed_flag)),
      exception_sink_(std::move(exception_sink))
{
    if (!backend_factory_)
        backend_factory_ = &sys::make_system_audio_backend;
}

AudioSink::~AudioSink()
{
    stop_output();
}

QString AudioSink::backend_name() const
{
    return backend_name_;
}

std::int64_t AudioSink::playback_us() const
{
    // Stays 0 until start_output() starts the clock, so samples recorded before that carry time 0.
    return playback_clock_.isValid() ? playback_clock_.nsecsElapsed() / 1000 : 0;
}

bool AudioSink::start_output()
{
    // A stop can be requested before the queued start runs. The device is then left unopened, and
    // the result is false only if an error was recorded.
    if (stopping_)
        return error_.isEmpty();
    backend_ = backend_factory_();
    backend_name_ = backend_->name();
    const sys::AudioOpenResult opened = backend_->open();
    last_hr_ = opened.hr;
    device_present_ = opened.device_present;
    format_supported_ = opened.format_supported;
    if (opened.failed_step != sys::AudioSetupStep::none) {
        const SetupFailure f = setup_failure(opened.failed_step);
        // An initialize failure with this HRESULT is reported as a format problem, with its own
        // stage, phase and code, rather than as a general initialization error.
        if (opened.failed_step == sys::AudioSetupStep::initialize && opened.hr == sys::audio_hr::kUnsupportedFormat) {
            stage_ = 2;
            phase_ = QStringLiteral("format-query");
            return fail_with_hresult(QStringLiteral("音频输出设备不支持 48000Hz / 2 声道 S16LE"), 2);
        }
        // Compares the enum's numeric order, so the steps from initialize on must keep values at
        // or above it. Earlier steps leave stage 1 and phase "device-query" in place.
        if (static_cast<int>(opened.failed_step) >= static_cast<int>(sys::AudioSetupStep::initialize)) {
            stage_ = 3;
            phase_ = QStringLiteral("start");
        }
        return fail_with_hresult(QString::fromUtf8(f.text), f.code);
    }
    stage_ = 3;
    phase_ = QStringLiteral("start");
    buffer_bytes_ = static_cast<std::uint32_t>(opened.buffer_bytes);
    period_bytes_ = opened.period_bytes;

    delete notifier_;
    // Created here rather than in the constructor because start_output() runs on the audio thread,
    // and a socket notifier works through the event loop of the thread it belongs to.
    notifier_ = new QSocketNotifier(backend_->event_fd(), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // The notifier fires again for as long as the descriptor is readable, so the event is
        // consumed before the buffer is refilled.
        if (backend_)
            backend_->consume_event();
        on_buffer_event();
    });

    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // Writes made through output_ go by way of QIODevice::write() to writeData() below. A null
    // output_ also tells drain() and push_frame() that the device is not ready.
    output_ = this;
    playback_clock_.start();
    stage_ = 4;
    phase_ = QStringLiteral("playback");
    qInfo().noquote() << QStringLiteral("[audio] output ready backend=%1 buffer-bytes=").arg(backend_name_)
                      << buffer_bytes_ << "period-bytes=" << period_bytes_;
    // The owner may have set stopping_ from its own thread while the device was opening.
    if (!stopping_)
        emit ready();
    return true;
}

qint64 AudioSink::writeData(const char* data, qint64 size)
{
    // A frame is 4 bytes, two channels of 16 bits, and a trailing partial frame is not taken: a
    // size of 1030 gives 257 frames, so 1028 bytes are passed on.
    const qint64 frames = size / 4;
    if (frames == 0)
        return 0;
    if (!backend_)
        return -1;
    const std::int64_t n = backend_->write(data, frames * 4);
    last_hr_ = backend_->last_hr();
    if (n < 0)
        return -1;
    // The device is started after the first successful write, so that it has sound in its buffer
    // when it begins to play.
    if (!started_) {
        const bool ok = backend_->start();
        last_hr_ = backend_->last_hr();
        if (!ok)
            return -1;
        started_ = true;
    }
    return frames * 4;
}

qint64 AudioSink::free_bytes()
{
    if (!backend_)
        return -1;
    const std::int64_t n = backend_->free_bytes();
    last_hr_ = backend_->last_hr();
    if (n < 0)
        return -1;
    // Rounds down to whole 4-byte frames, so a split frame is never offered to the device: 1023
    // becomes 1020.
    return n & ~std::int64_t(3);
}

void AudioSink::record_timing(std::int64_t event, std::int64_t queued_ms, std::int64_t frame_bytes,
                              std::int64_t free, std::int64_t written, std::int64_t pending_before,
                              std::int64_t pending_after)
{
    timing_.record(playback_us(), event, queued_ms, frame_bytes, free, written, pending_before, pending_after);
}

// Moves as much waiting sound as fits into the device buffer. Having nothing to write, or no room,
// is not an error. False means that the sink is stopped, not ready or failed.
bool AudioSink::drain()
{
    if (stopping_ || !error_.isEmpty() || !output_)
        return false;
    QElapsedTimer watch;
    watch.start();
    const qint64 free = free_bytes();
    const qint64 free_ns = watch.nsecsElapsed();
    if (free < 0)
        return fail_with_hresult(QStringLiteral("系统音频空闲缓冲查询失败"), 11);

    const qint64 pending_before = stream_.pending_bytes();
    // With 5000 bytes waiting and 3840 free, 3840 are written and 1160 stay for the next push or
    // buffer event.
    const qint64 n = qMin<qint64>(stream_.pending().size(), free);
    qint64 written = 0;
    if (n > 0) {
        written = output_->write(stream_.pending().constData(), n);
        // Only what the write reports as taken leaves the stream; on an error the waiting bytes
        // stay and are counted in the failure report.
        if (written > 0)
            stream_.remove_front(written);
    }
    last_write_bytes_ = written;
    const qint64 write_ns = watch.nsecsElapsed() - free_ns;
    // Recorded before the error check below, so a failed write still shows up in the dump that
    // fail() prints.
    record_timing(AudioTimingHistory::drain, -1, 0, free, written, pending_before, stream_.pending_bytes());
    // Both limits are 100 ms in nanoseconds. The free-space query and the write are timed apart to
    // show which one stalled.
    if (free_ns > 100000000 || write_ns > 100000000) {
        qWarning() << "[audio] drain slow sink=" << static_cast<const void*>(this)
                   << "worker-thread=" << reinterpret_cast<quintptr>(QThread::currentThreadId())
                   << "bytes-free-ns=" << free_ns << "write-ns=" << write_ns << "free-bytes=" << free
                   << "written-bytes=" << written;
    }
    if (written < 0)
        return fail_with_hresult(QStringLiteral("系统音频写入失败"), 11);
    written_bytes_ += written;
    return error_.isEmpty();
}

void AudioSink::on_buffer_event()
{
    if (stopping_)
        return;
    const qint64 pending = stream_.pending_bytes();
    // The -1 marks free space that was not queried. The drain() below adds its own sample with the
    // real figure.
    record_timing(AudioTimingHistory::notify, -1, 0, -1, 0, pending, pending);
    ++notify_count_;
    last_notify_ms_ = playback_clock_.isValid() ? playback_clock_.elapsed() : 0;
    QElapsedTimer watch;
    watch.start();
    // The result needs no handling here, since a failing drain() has already gone through fail().
    drain();
    last_notify_drain_ms_ = watch.elapsed();
}

// Takes one decoded block. The stream is drained first to make room, then the block is added, then
// it is drained again so that new sound reaches the device without waiting for the next buffer
// event.
bool AudioSink::push_frame(const DecodedAudioFrame& frame, qint64 worker_queue_ms)
{
    if (stopping_ || !error_.isEmpty())
        return false;
    const qint64 bytes = frame.pcm.size();
    const qint64 pending = stream_.pending_bytes();
    record_timing(AudioTimingHistory::push, worker_queue_ms, bytes, -1, 0, pending, pending);
    // The decoder's times are filled into the sample just recorded. This must come before drain(),
    // which records a sample of its own and would become the newest.
    AudioTimingSample& newest = timing_.newest();
    newest.payload_received_us = frame.payload_received_us;
    newest.decode_queue_us = frame.decode_queue_us;
    newest.decode_us = frame.decode_us;

    // A failed start sets error_ and is caught at the top, so this branch is for a push that comes
    // before start_output() has made the device ready.
    if (!output_)
        return fail(QStringLiteral("音频设备尚未就绪，收到 PCM 帧"), 3);
    if (frame.sample_rate != 48000 || frame.channels != 2)
        return fail(QStringLiteral("Opus PCM 格式与 RTC 协商的 48000Hz / 2 声道不一致"), 4);
    input_bytes_ += bytes;
    max_worker_queue_ms_ = qMax(max_worker_queue_ms_, worker_queue_ms);
    if (!drain())
        return false;

    if (stream_.push_frame(frame)) {
        const bool ok = drain();
        // The totals match while this block is all that has been counted, which limits the message
        // to the start of the stream.
        if (ok && input_bytes_ == bytes) {
            qInfo() << "[audio] output first PCM sink=" << static_cast<const void*>(this)
                    << "input-bytes=" << input_bytes_ << "written-bytes=" << written_bytes_;
        }
        return ok;
    }

    // Read before fail(), which releases the backend and with it the figure for the log.
    const qint64 free_now = free_bytes();
    qWarning().noquote() << "[audio] pcm rejected sink=" << static_cast<const void*>(this)
                         << "elapsed-ms=" << (playback_clock_.isValid() ? playback_clock_.elapsed() : 0)
                         << "samples=" << frame.samples << "frame-bytes=" << bytes
                         << "pending-bytes=" << stream_.pending_bytes() << "free-bytes=" << free_now
                         << "buffer-bytes=" << buffer_bytes_ << "period-bytes=" << period_bytes_
                         << QStringLiteral("backend=%1 native-started=").arg(backend_name_) << started_
                         << "native-hr=" << last_hr_ << "input-bytes=" << input_bytes_
                         << "written-bytes=" << written_bytes_ << "last-write-bytes=" << last_write_bytes_
                         << "worker-queue-ms=" << worker_queue_ms << "max-worker-queue-ms=" << max_worker_queue_ms_
                         << "notify-count=" << notify_count_ << "last-notify-ms=" << last_notify_ms_
                         << "last-notify-drain-ms=" << last_notify_drain_ms_ << "error=" << stream_.error();
    return fail(stream_.error(), stream_.error_code());
}

bool AudioSink::fail_with_hresult(const QString& text, int code)
{
    // The cast to unsigned keeps a negative code in its usual eight-digit form: -1 prints as
    // ffffffff, and 5 as 00000005.
    const QString hex = QString::number(static_cast<std::uint32_t>(last_hr_), 16).rightJustified(8, QLatin1Char('0'));
    return fail(QStringLiteral("%1，HRESULT 0x%2").arg(text, hex), code);
}

// The single way into the failed state. It always returns false so that callers can return its
// result directly, and once error_ is set later calls change nothing, so the first cause is the
// one reported.
bool AudioSink::fail(const QString& text, int code)
{
    if (!error_.isEmpty())
        return false;
    // Taken before the logging and the device stop, which may take time and would shift the window
    // that dump_timing() selects.
    const std::int64_t failure_us = playback_us();
    // Set early because frame_sink() reads it on other threads and stops queueing blocks at once.
    failed_flag_->store(true);
    qWarning() << "[audio] output worker failed thread=" << static_cast<void*>(QThread::currentThreadId());
    qWarning().noquote() << "[audio] output failed phase=" << phase_
                         << QStringLiteral("backend=%1 native-started=").arg(backend_name_) << started_
                         << "native-hr=" << last_hr_ << "error=" << text;
    // Built before stop_output(), while the sink still describes the moment of failure. Values
    // that were never learned, such as a zero HRESULT or an unset device flag, are left out of the
    // report.
    if (exception_sink_) {
        core::ClientException e;
        e.category = 1;
        e.stage = stage_;
        if (last_hr_ != 0)
            e.error_code = static_cast<std::int64_t>(last_hr_);
        e.audio_failure = code;
        if (device_present_)
            e.device_present = *device_present_ ? 1 : 0;
        if (format_supported_)
            e.format_supported = *format_supported_ ? 1 : 0;
        e.sample_rate = 48000;
        e.channels = 2;
        e.sample_bits = 16;
        e.pending_bytes = static_cast<std::int32_t>(stream_.pending_bytes());
        exception_sink_(e);
    }
    // Set before the stop and the signal, so that nothing called from here on can report a second
    // failure.
    error_ = text;
    stop_output();
    dump_timing(failure_us);
    emit failed(error_);
    return false;
}

void AudioSink::dump_timing(std::int64_t failure_us)
{
    qWarning() << "[audio-timing] begin failure-us=" << failure_us << "window-us=" << kTimingWindowUs
               << "history-capacity=" << AudioTimingHistory::kCapacity
               << "history-bytes=" << AudioTimingHistory::kBytes << "recorded=" << timing_.recorded()
               << "event-0=push event-1=drain event-2=notify";
    for (std::uint64_t i = 0; i < timing_.recorded(); ++i) {
        const AudioTimingSample& s = timing_.at(i);
        // For a failure at 5000000 us, samples from 4000000 us on are printed. In the first second
        // the limit is negative and every sample held is printed.
        if (s.at_us < failure_us - kTimingWindowUs)
            continue;
        qWarning() << "[audio-timing] sample event=" << s.event << "at-us=" << s.at_us << "queued-ms=" << s.queued_ms
                   << "frame-bytes=" << s.frame_bytes << "free-bytes=" << s.free_bytes
                   << "written-bytes=" << s.written_bytes << "pending-before=" << s.pending_before
                   << "pending-after=" << s.pending_after << "payload-received-us=" << s.payload_received_us
                   << "decode-queue-us=" << s.decode_queue_us << "decode-us=" << s.decode_us;
    }
    qWarning() << "[audio-timing] end";
}

// Can be called repeatedly: fail(), the queued shutdown and the destructor may each reach it. The
// notifier goes before the backend because it watches a descriptor obtained from that backend.
void AudioSink::stop_output()
{
    stopping_ = true;
    output_ = nullptr;
    if (notifier_) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (backend_) {
        backend_->stop();
        backend_.reset();
    }
    started_ = false;
    if (isOpen())
        close();
}

AudioOutput::AudioOutput(std::function<void(QString)> on_failed, std::function<void()> on_ready,
                         ClientExceptionSink exception_sink, sys::AudioBackendFactory backend_factory)
    : on_failed_(std::move(on_failed)), endpoint_(std::make_shared<Endpoint>())
{
    // Created before the sink, which shares it: the sink sets the flag and the frame closures read
    // it.
    endpoint_->failed = std::make_shared<std::atomic<bool>>(false);
    thread_ = new AudioThread;
    auto* sink = new AudioSink(endpoint_->failed, std::move(exception_sink), std::move(backend_factory));
    sink_ = sink;
    endpoint_->sink = sink;
    sink->moveToThread(thread_);

    // With `this` as context the slot runs on the owner's thread, and the connection ends with the
    // AudioOutput, so callbacks do not reach a destroyed owner.
    connect(sink, &AudioSink::failed, this, [this](const QString& error) {
        ready_ = false;
        if (on_failed_)
            on_failed_(error);
    });
    connect(sink, &AudioSink::ready, this, [this, on_ready = std::move(on_ready)] {
        ready_ = true;
        if (on_ready)
            on_ready();
    });
    connect(thread_, &QThread::finished, sink, &QObject::deleteLater);
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->start(QThread::InheritPriority);
    // Posted before frame_sink() can be called, so the device is opened before the first push is
    // handled.
    QMetaObject::invokeMethod(sink, [sink] { sink->start_output(); }, Qt::QueuedConnection);
}

AudioOutput::~AudioOutput()
{
    // The lock keeps a frame closure from posting once the sink pointer is cleared. set_stopping()
    // acts at once, so blocks already queued are refused, while the device itself is stopped on
    // its own thread. The destructor does not wait for that.
    std::lock_guard lock(endpoint_->mutex);
    endpoint_->sink = nullptr;
    if (AudioSink* sink = sink_.data()) {
        sink->set_stopping();
        QMetaObject::invokeMethod(
            sink,
            [sink] {
                sink->stop_output();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
}

std::function<void(const DecodedAudioFrame&)> AudioOutput::frame_sink() const
{
    std::shared_ptr<Endpoint> endpoint = endpoint_;
    return [endpoint](const DecodedAudioFrame& frame) {
        // Held until the call is posted, so the sink cannot be told to shut down between the check
        // and the post.
        std::lock_guard lock(endpoint->mutex);
        AudioSink* sink = endpoint->sink;
        if (!sink || endpoint->failed->load())
            return;
        QElapsedTimer timer;
        timer.start();
        // The running timer is copied into the call, so reading it on the audio thread gives the
        // milliseconds the block spent in the queue.
        QMetaObject::invokeMethod(
            sink, [sink, frame, timer] { sink->push_frame(frame, timer.elapsed()); }, Qt::QueuedConnection);
    };
}

}  // namespace orvane::media
