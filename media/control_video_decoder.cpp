/*
 * Takes H.264 packets from a stream's source to a worker thread and brings the results back to the
 * GUI thread. A packet enters through a sink or submit(), passes its stream's backlog and becomes
 * a Job posted under the queue mutex; the worker runs it, and deliver_result() calls the result
 * callback and then acknowledges by sequence number. With a device, jobs run as they arrive;
 * without one, the next job waits for that acknowledgement. Queue state, stream state and the
 * closing flag are reference-counted, so sinks and queued calls can outlive the decoder.
 */
#include "media/control_video_decoder.h"

#include "app/diagnostics/preview_stage_table.h"
#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/video_execution.h"
#include "sys/gl_video_device.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace orvane::media {

namespace {

// The CPU-mode worker's own thread; it ends its event loop when destroyed.
class ControlVideoThread : public QThread {
public:
    using QThread::QThread;
    ~ControlVideoThread() override
    {
        quit();
        // Qt aborts when a QThread is destroyed while running, so this blocks until it has
        // stopped. When the finished signal led here, the wait ends at once; it matters when the
        // parent application goes first.
        wait();
    }
};

QString& runtime_dir_override()
{
    static QString dir;
    return dir;
}

std::function<qint64()>& backlog_clock_override()
{
    static std::function<qint64()> clock;
    return clock;
}

}  // namespace

void set_control_video_runtime_dir_for_tests(const QString& dir)
{
    // A worker copies the folder in its constructor, so decoders that already exist keep the one
    // they started with.
    runtime_dir_override() = dir;
}

void set_control_video_backlog_clock_for_tests(std::function<qint64()> clock)
{
    // create_stream() hands the clock to each new backlog; streams created earlier keep theirs.
    backlog_clock_override() = std::move(clock);
}

// ---- worker -----------------------------------------------------------------

ControlVideoDecoder::Worker::Worker(ControlVideoDecoder* owner, std::shared_ptr<std::atomic<bool>> closing,
                                    std::shared_ptr<D3d11VideoDevice> device, std::shared_ptr<QueueState> queue)
    : owner_(owner),
      application_(QCoreApplication::instance()),
      runtime_dir_(runtime_dir_override().isEmpty() ? QCoreApplication::applicationDirPath() : runtime_dir_override()),
      closing_(std::move(closing)),
      device_(std::move(device)),
      queue_(std::move(queue))
{
    setObjectName(QStringLiteral("controlVideoDecoderWorker"));
}

ControlVideoDecoder::Worker::~Worker()
{
    // Decoders go before the runtime they call into.
    read_back_decoder_.reset();
    // Both are already empty after shut_down(). This covers a worker deleted because its thread
    // finished first.
    decoders_.clear();
}

void ControlVideoDecoder::Worker::accept_job(Job job)
{
    if (job.overtaken && job.overtaken()) {
        // post_locked() counted this job, so a path that ends it without running must count it off
        // again, or queued_packets() would stay too high.
        --queue_->queued;
        return;
    }
    if (device_) {
        run_job(job);
        return;
    }
    drop_overtaken();
    // A render job goes ahead of waiting decodes but behind earlier renders, and never before the
    // front job, which is in flight. With decode A, render R1 and decode B waiting, a new R2 gives
    // A, R1, R2, B.
    if (job.render && !jobs_.empty()) {
        auto at = jobs_.begin() + 1;
        while (at != jobs_.end() && at->render)
            ++at;
        jobs_.insert(at, std::move(job));
    } else {
        jobs_.push_back(std::move(job));
    }
    // A single entry means that nothing was in flight, so the job starts now. Otherwise
    // acknowledge() starts it when its turn comes.
    if (jobs_.size() == 1)
        run_front();
}

void ControlVideoDecoder::Worker::drop_overtaken()
{
    // The first job is in flight (or about to run); a skip drops the rest of
    // its stream's waiting decodes at once, without a result each.
    if (jobs_.size() < 2)
        return;
    // The front is left out because acknowledge() pops it by position; removing it here would make
    // that pop take the wrong job. With four jobs waiting behind it and three overtaken, one stays
    // and the count falls by three.
    const auto kept = std::remove_if(jobs_.begin() + 1, jobs_.end(),
                                     [](const Job& job) { return job.overtaken && job.overtaken(); });
    queue_->queued -= std::int64_t(jobs_.end() - kept);
    jobs_.erase(kept, jobs_.end());
}

void ControlVideoDecoder::Worker::run_front()
{
    while (!jobs_.empty() && jobs_.front().overtaken && jobs_.front().overtaken()) {
        jobs_.pop_front();
        --queue_->queued;
    }
    // The job stays at the front of the deque while it runs and until its acknowledgement, which
    // is how accept_job() knows that the worker is busy.
    if (!jobs_.empty())
        run_job(jobs_.front());
}

void ControlVideoDecoder::Worker::run_job(Job& job)
{
    // Measured from post_locked(), so in CPU mode it includes the time spent in jobs_ behind other
    // work.
    const std::int64_t wait = job.queued_timer.isValid() ? job.queued_timer.nsecsElapsed() : 0;
    // A decoded picture is handed on first and copied into its slice while
    // the GUI thread wakes up for the result (consumers wait for the copy).
    std::optional<sys::DeferredUploads> uploads;
    if (device_ && device_->device)
        uploads.emplace(device_->device.get());
    std::optional<Result> outcome = job.work(job.presentation);
    post_result(std::move(outcome), wait);
    if (uploads) {
        // The copy uses the device, so it needs the device's mutex. It is taken after the result
        // is posted, so waiting for the lock does not hold the result back.
        std::lock_guard<std::recursive_mutex> lock(device_->mutex);
        uploads->run();
    }
}

void ControlVideoDecoder::Worker::post_result(std::optional<Result> outcome, std::int64_t wait)
{
    // With a device a job is finished here, and an empty outcome needs no message. In CPU mode
    // even an empty outcome must travel to the GUI thread, because its acknowledgement is what
    // starts the next job.
    if (device_) {
        --queue_->queued;
        if (!outcome)
            return;
    }
    const quint64 seq = ++result_sequence_;
    if (outcome) {
        // The worker keeps its own references to the pictures until acknowledge() or shut_down(),
        // so they stay alive while the result is on its way and in use on the GUI thread.
        held_results_[seq] = HeldResult{outcome->image, outcome->preview_image, outcome->frame};
        outcome->queue_wait_ns = wait;
        outcome->delivery_timer.start();
    }
    if (!application_)
        return;
    // The call is addressed to the application and not to the decoder, which may be destroyed
    // meanwhile. The QPointer is tested only in deliver_result(), on the thread where the decoder
    // lives.
    QPointer<ControlVideoDecoder> owner = owner_;
    QMetaObject::invokeMethod(
        application_, [owner, seq, outcome = std::move(outcome)]() { deliver_result(owner, seq, outcome); },
        Qt::QueuedConnection);
}

void ControlVideoDecoder::Worker::acknowledge(quint64 seq, std::array<QImage, 5> slot_images, NativeVideoFrame frame)
{
    // Each acknowledgement also refreshes the worker's copies of the image slots and the kept
    // frame, so the worker need not read the owner's members from another thread.
    image_slots_ = std::move(slot_images);
    kept_frame_ = std::move(frame);
    held_results_.erase(seq);
    if (device_)
        return;
    // In CPU mode the job is counted off only now, after its result callback has returned. The pop
    // comes before drop_overtaken(), which spares whatever job is in front; run_front() checks
    // that one itself.
    --queue_->queued;
    if (!jobs_.empty())
        jobs_.pop_front();
    drop_overtaken();
    run_front();
}

void ControlVideoDecoder::Worker::shut_down()
{
    // Pictures and frames are released first, then the decoders, and last the runtime they call
    // into.
    for (auto& image : image_slots_)
        image = QImage();
    held_results_.clear();
    kept_frame_ = NativeVideoFrame();
    jobs_.clear();
    read_back_decoder_.reset();
    decoders_.clear();
    runtime_.reset();
    // A device's execution thread is not ours to stop, so only the worker goes. Our own thread is
    // told to quit, and its finished signal then deletes both worker and thread.
    if (device_)
        deleteLater();
    else
        QThread::currentThread()->quit();
}

void ControlVideoDecoder::Worker::drop_stream_decoder(quint64 stream_id)
{
    // Runs on the worker thread, so it cannot meet a decode halfway. Jobs of this stream that run
    // later see it inactive and return before they could create the decoder anew.
    decoders_.erase(stream_id);
}

std::optional<ControlVideoDecoder::Result> ControlVideoDecoder::Worker::decode_packet(
    quint64 stream_id, const std::shared_ptr<StreamState>& stream, const QByteArray& packet,
    const Presentation& presentation)
{
    // This test must come before the decoder lookup below, which would otherwise rebuild a decoder
    // for a closed stream.
    if (closing_->load() || !stream->active->load())
        return std::nullopt;
    Result result;
    result.stream_id = stream_id;
    result.presentation = presentation;
    result.packet_bytes = packet.size();
    result.thread_id = QThread::currentThreadId();
    QElapsedTimer timer;
    timer.start();

    // The first packet loads the runtime, on the worker thread. A failed load leaves the pointer
    // set, so later packets do not retry it and meet the same error.
    if (!runtime_) {
        runtime_ = std::make_shared<FfmpegRuntime>();
        runtime_->load(runtime_dir_);
    }
    if (!runtime_->is_loaded()) {
        result.error = runtime_->error_text();
        result.diagnostics.step = decode_step::runtime;
        result.diagnostics.packet_bytes = packet.size();
    } else {
        // The first packet of a stream inserts an empty entry, filled just below. The decoder is
        // then kept, since H.264 pictures may refer to earlier ones.
        auto& decoder = decoders_[stream_id];
        if (!decoder)
            decoder = std::make_unique<H264Decoder>(*runtime_, device_);
        result.ok = decoder->decode_to_texture(reinterpret_cast<const std::uint8_t*>(packet.constData()),
                                               packet.size(), result.frame, &result.diagnostics);
        // A failed decode without a message is not an error: the result goes out with ok false and
        // the stream stays active. Only a message ends the stream.
        if (!result.ok && !result.diagnostics.message.isEmpty())
            result.error = result.diagnostics.message;
    }
    // Taken before the preview work, so it covers decoding alone, though a first packet's figure
    // includes loading the runtime.
    result.decode_ns = timer.nsecsElapsed();
    if (result.ok && !closing_->load() && stream->active->load())
        render_frame_preview(result);

    if (!result.error.isEmpty()) {
        if (closing_->load())
            return std::nullopt;
        // Exactly one error result per stream, whoever gets here first.
        if (stream->active->exchange(false))
            return result;
        return std::nullopt;
    }
    if (result.ok && device_ && !closing_->load() && stream->active->load()) {
        result.frame_size = QSize(result.frame.width, result.frame.height);
        std::function<void(NativeVideoFrame)> callback;
        {
            // The active flag is read again under the lock because close_stream() clears it before
            // taking the same lock. Either this sees the stream closed, or the close comes
            // afterwards and clears the frame stored here.
            std::lock_guard<std::mutex> lock(stream->mutex);
            if (stream->active->load()) {
                stream->last_frame = result.frame;
                callback = stream->frame_callback;
            }
        }
        // Called from a copy with the mutex released, so the callback may itself call last_frame()
        // or set_frame_callback() for this stream without deadlocking.
        if (callback) {
            QElapsedTimer call;
            call.start();
            callback(result.frame);
            result.frame_callback_ns = call.nsecsElapsed();
        }
        // The frame has been handed on, so the result carries only its size. Neither held_results_
        // nor the GUI queue then keeps the hardware frame alive.
        result.frame = NativeVideoFrame();
    }
    // The stream may have been closed during the decode or the callback, and a closed stream
    // reports nothing more.
    if (closing_->load() || !stream->active->load())
        return std::nullopt;
    return result;
}

// ---- owner ------------------------------------------------------------------

ControlVideoDecoder::ControlVideoDecoder(QObject* parent, std::shared_ptr<D3d11VideoDevice> device)
    : QObject(parent), queue_(std::make_shared<QueueState>()), closing_(std::make_shared<std::atomic<bool>>(false))
{
    if (device) {
        QObject* context = video_execution_context(device->execution_index);
        thread_ = context ? context->thread() : nullptr;
    } else {
        thread_ = new ControlVideoThread(QCoreApplication::instance());
        thread_->setObjectName(QStringLiteral("controlVideoWorker"));
    }
    if (!thread_) {
        // No execution thread to decode on: every stream reports that once.
        queue_->no_thread = true;
        return;
    }
    // Must be read before the next statement moves the device away.
    const bool own_thread = !device;
    worker_ = new Worker(this, closing_, std::move(device), queue_);
    queue_->worker = worker_;
    worker_->moveToThread(thread_);
    // Qt still carries out deferred deletions for objects of a finishing thread, so the worker is
    // destroyed on the thread it lived on.
    QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    if (own_thread) {
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        thread_->start(QThread::InheritPriority);
    }
}

ControlVideoDecoder::~ControlVideoDecoder()
{
    // Set before anything is torn down, so decodes still queued end early and sinks refuse new
    // packets.
    closing_->store(true);
    // A session may hold a stream's sink (and so its state) past us: drop the
    // kept hardware frame and the callback now, or their last reference could
    // go on that session's thread, away from the device's own.
    for (auto& entry : streams_) {
        entry.second->active->store(false);
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        entry.second->frame_callback = nullptr;
        entry.second->last_frame = NativeVideoFrame();
    }
    // Sinks check the worker and post to it under this mutex. Once the pointer is cleared here, no
    // job can land behind shut_down() on a worker that is about to go.
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->worker = nullptr;
    if (worker_) {
        Worker* worker = worker_;
        QMetaObject::invokeMethod(worker, [worker] { worker->shut_down(); }, Qt::QueuedConnection);
    }
}

quint64 ControlVideoDecoder::create_stream()
{
    // Ids start at 1, which leaves 0 for results that belong to no stream.
    const quint64 id = ++next_stream_id_;
    streams_[id] = std::make_shared<StreamState>(id, backlog_clock_override());
    return id;
}

void ControlVideoDecoder::close_stream(quint64 id)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    std::shared_ptr<StreamState> stream = it->second;
    // Sinks and queued jobs may still hold this state after the map entry is gone; the flag is
    // what stops them.
    stream->active->exchange(false);
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->frame_callback = nullptr;
        stream->last_frame = NativeVideoFrame();
    }
    streams_.erase(it);
    // The decoder map belongs to the worker thread, so the erase is posted there and not done
    // here.
    if (worker_) {
        Worker* worker = worker_;
        QMetaObject::invokeMethod(worker, [worker, id] { worker->drop_stream_decoder(id); }, Qt::QueuedConnection);
    }
}

ControlVideoDecoder::Job ControlVideoDecoder::make_decode_job(Worker* worker, quint64 id,
                                                              const std::shared_ptr<StreamState>& stream,
                                                              const QByteArray& packet, const Presentation& view,
                                                              quint64 sequence)
{
    Job job;
    job.work = [worker, id, stream, packet, sequence](Presentation presentation) -> std::optional<Result> {
        // accept_job() tested overtaken() earlier, but packets keep arriving on other threads and
        // may have caused a skip since, so the backlog is asked once more as the decode begins.
        if (!stream->backlog.start(sequence))
            return std::nullopt;
        return worker->decode_packet(id, stream, packet, presentation);
    };
    job.overtaken = [stream, sequence] { return stream->backlog.overtaken(sequence); };
    job.presentation = view;
    job.render = false;
    return job;
}

// The caller holds the queue mutex and has checked that the worker is not null. The count rises
// before the call is posted, so the worker cannot count the job off first.
void ControlVideoDecoder::post_locked(QueueState& queue, Job job)
{
    job.queued_timer.start();
    ++queue.queued;
    Worker* worker = queue.worker;
    QMetaObject::invokeMethod(
        worker, [worker, job = std::move(job)]() mutable { worker->accept_job(std::move(job)); },
        Qt::QueuedConnection);
}

void ControlVideoDecoder::report_missing_thread(QPointer<ControlVideoDecoder> owner, quint64 id,
                                                const std::shared_ptr<StreamState>& stream, int packet_bytes)
{
    // The exchange lets one caller through per stream, so packets that follow are dropped
    // silently.
    if (!stream->active->exchange(false))
        return;
    Result result;
    result.stream_id = id;
    result.packet_bytes = packet_bytes;
    result.diagnostics.packet_bytes = packet_bytes;
    result.diagnostics.step = decode_step::setup;
    result.error = QStringLiteral("GPU 视频执行线程不存在");
    result.diagnostics.message = result.error;
    result.thread_id = QThread::currentThreadId();
    result.delivery_timer.start();
    // Sequence 0 is never given out by post_result(), and with no worker deliver_result() stops
    // before it would acknowledge.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [owner, result]() { deliver_result(owner, 0, result); }, Qt::QueuedConnection);
    }
}

// The returned function holds shared state and a QPointer instead of this, so it may be called
// from another thread and after the decoder is gone. An unknown id gives an empty function, which
// must be tested before it is called.
std::function<void(const QByteArray&)> ControlVideoDecoder::packet_sink(quint64 id)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return {};
    auto queue = queue_;
    auto stream = it->second;
    auto closing = closing_;
    QPointer<ControlVideoDecoder> owner(this);
    return [queue, stream, closing, id, owner](const QByteArray& packet) {
        // Held from the checks to the post, so packets are queued in the order the backlog
        // numbered them and the destructor cannot slip in between.
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (closing->load() || !stream->active->load())
            return;
        if (queue->no_thread) {
            report_missing_thread(owner, id, stream, packet.size());
            return;
        }
        if (!queue->worker)
            return;
        Presentation view;
        {
            // The queue mutex is taken first and the stream mutex inside it; keep that order. The
            // view is copied per packet, so a later set_stream_view() does not affect packets
            // already queued.
            std::lock_guard<std::mutex> stream_lock(stream->mutex);
            view = stream->view;
        }
        post_packet_locked(*queue, owner, id, stream, packet, view);
    };
}

void ControlVideoDecoder::post_packet_locked(QueueState& queue, QPointer<ControlVideoDecoder> owner, quint64 id,
                                             const std::shared_ptr<StreamState>& stream, const QByteArray& packet,
                                             const Presentation& view)
{
    // The two answers are independent: one packet may trigger a keyframe request and still be
    // admitted. Sequence 0 means that it is not to be decoded.
    const DecodeBacklog::Admission admission = stream->backlog.arrive(packet);
    if (admission.request_keyframe)
        request_keyframe(std::move(owner), id);
    if (admission.sequence)
        post_locked(queue, make_decode_job(queue.worker, id, stream, packet, view, admission.sequence));
}

void ControlVideoDecoder::request_keyframe(QPointer<ControlVideoDecoder> owner, quint64 id)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [owner, id] {
            // The stream map and the callback are used on the GUI thread only, so the check waits
            // until here; the stream may have been closed since the request was posted.
            if (!owner || owner->closing_->load() || !owner->streams_.count(id))
                return;
            // A copy keeps the function alive if the callback replaces itself or destroys the
            // decoder.
            std::function<void(quint64)> callback = owner->keyframe_request_callback_;
            if (callback)
                callback(id);
        },
        Qt::QueuedConnection);
}

void ControlVideoDecoder::submit(quint64 id, QByteArray packet, const std::function<Presentation()>& presentation)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    if (queue_->no_thread) {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (!closing_->load())
            report_missing_thread(QPointer<ControlVideoDecoder>(this), id, it->second, packet.size());
        return;
    }
    // Runs the caller's code before the mutex is taken, since that code would deadlock if it fed a
    // sink. Unlike a sink, this path ignores the stream's stored view.
    const Presentation view = presentation();
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (closing_->load() || !queue_->worker)
        return;
    post_packet_locked(*queue_, QPointer<ControlVideoDecoder>(this), id, it->second, packet, view);
}

void ControlVideoDecoder::post_job(Job job)
{
    // These jobs bypass the backlog. One without an overtaken function is never dropped by a skip.
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (closing_->load() || !queue_->worker)
        return;
    post_locked(*queue_, std::move(job));
}

void ControlVideoDecoder::set_frame_callback(quint64 id, std::function<void(NativeVideoFrame)> callback)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    // The worker copies the callback before calling it, so the old one may still receive one frame
    // after this returns.
    std::lock_guard<std::mutex> lock(it->second->mutex);
    it->second->frame_callback = std::move(callback);
}

void ControlVideoDecoder::set_stream_view(quint64 id, const Presentation& view)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    std::lock_guard<std::mutex> lock(it->second->mutex);
    it->second->view = view;
}

ControlVideoDecoder::Presentation ControlVideoDecoder::stream_view(quint64 id) const
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return {};
    std::lock_guard<std::mutex> lock(it->second->mutex);
    return it->second->view;
}

NativeVideoFrame ControlVideoDecoder::last_frame(quint64 id)
{
    auto it = streams_.find(id);
    if (it == streams_.end())
        return NativeVideoFrame();
    std::lock_guard<std::mutex> lock(it->second->mutex);
    // Filled by decode_packet() only when there is a device; in CPU mode frames travel in the
    // results instead.
    return it->second->last_frame;
}

std::int64_t ControlVideoDecoder::queued_packets() const
{
    // Counts every posted job, render jobs included, and not packets alone.
    return queue_->queued.load();
}

int ControlVideoDecoder::waiting_packets(quint64 id) const
{
    auto it = streams_.find(id);
    return it == streams_.end() ? 0 : it->second->backlog.waiting();
}

void ControlVideoDecoder::set_keyframe_request_callback(std::function<void(quint64 stream_id)> callback)
{
    keyframe_request_callback_ = std::move(callback);
}

void ControlVideoDecoder::set_result_callback(std::function<void(Result)> callback)
{
    result_callback_ = std::move(callback);
}

void ControlVideoDecoder::deliver_result(QPointer<ControlVideoDecoder> owner, quint64 seq, std::optional<Result> outcome)
{
    if (!owner || owner->closing_->load())
        return;
    // Results with stream_id 0 come from render jobs and have no decode time, so that sample is
    // left out for them.
    if (outcome && ui::preview_stage_table().current_window != 0) {
        ui::add_preview_stage_sample(ui::StageControlWorkerQueue, std::uint64_t(outcome->queue_wait_ns));
        if (outcome->stream_id != 0)
            ui::add_preview_stage_sample(ui::StageControlDecode, std::uint64_t(outcome->decode_ns));
        ui::add_preview_stage_sample(ui::StageControlRender, std::uint64_t(outcome->render_ns));
        ui::add_preview_stage_sample(ui::StageControlGuiQueue, std::uint64_t(outcome->delivery_timer.nsecsElapsed()));
    }
    std::function<void(Result)> callback = owner->result_callback_;
    if (outcome && callback)
        callback(*outcome);
    // The callback may have destroyed the decoder.
    if (!owner || owner->closing_->load() || !owner->worker_)
        return;
    Worker* worker = owner->worker_;
    std::array<QImage, 5> slot_images = owner->image_slots_;
    NativeVideoFrame kept = owner->kept_frame_;
    // Sent for an empty outcome too, because a CPU-mode worker starts nothing new until it
    // arrives.
    QMetaObject::invokeMethod(
        worker, [worker, seq, slot_images, kept]() { worker->acknowledge(seq, slot_images, kept); }, Qt::QueuedConnection);
}

}  // namespace orvane::media
