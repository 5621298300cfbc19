/*
 * Decodes a live H.264 stream into pictures, on the execution thread of a given GPU device or,
 * without a device, on a shared CPU thread pool. Packets enter through submit or packet_sink and
 * wait in State, from which schedule_next starts one job at a time; run_decode_job posts a Result
 * to queue_result, and deliver_results hands it to the callback. Jobs and sinks share ownership of
 * State, so it can outlive its PreviewDecoder. Its mutex is not recursive, so callbacks and
 * further scheduling run after it is released.
 */
#include "media/preview_decoder.h"

#include "app/diagnostics/preview_stage_table.h"
#include "media/d3d11_video_device.h"
#include "media/decode_backlog.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/video_execution.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <QTransform>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace orvane::media {
namespace {

// The service shared by every preview decoder: the pool CPU decodes run on
// and the FFmpeg runtime, loaded once on the first decode.
class PreviewExecutor : public QObject {
public:
    explicit PreviewExecutor(QObject* parent) : QObject(parent), runtime(std::make_shared<FfmpegRuntime>())
    {
        auto loaded_runtime = runtime;
        const QString directory = QCoreApplication::applicationDirPath();
        auto once = std::make_shared<std::once_flag>();
        // Captures shared pointers and a copied path, not this, so the copy kept in each State
        // works without the executor. All copies share one once_flag: concurrent first decodes
        // wait for a single load. A load that returns false is not tried again; later calls just
        // report is_loaded().
        runtime_ready = [loaded_runtime, directory, once] {
            std::call_once(*once, [&] {
                QElapsedTimer timer;
                timer.start();
                qInfo() << "[preview-decoder] FFmpeg initialization started";
                const bool loaded = loaded_runtime->load(directory);
                qInfo() << "[preview-decoder] FFmpeg initialization finished loaded=" << loaded
                        << "elapsed-ms=" << timer.elapsed();
            });
            return loaded_runtime->is_loaded();
        };
    }
    ~PreviewExecutor() override
    {
        // Waits without a time limit for the running jobs before the members they may depend on go
        // away.
        pool.waitForDone(-1);
        runtime_ready = nullptr;
        runtime.reset();
    }

    std::shared_ptr<FfmpegRuntime> runtime;
    std::function<bool()> runtime_ready;
    QThreadPool pool;
};

PreviewExecutor* preview_executor()
{
    static std::mutex mutex;
    // The executor is a child of the application object and is deleted with it. The QPointer then
    // turns null, so a later application gets a new executor instead of a dangling pointer.
    static QPointer<PreviewExecutor> executor;
    std::lock_guard lock(mutex);
    if (!executor)
        executor = new PreviewExecutor(QCoreApplication::instance());
    return executor.data();
}

std::uint64_t steady_ns()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::int32_t stage_generation()
{
    return ui::preview_stage_table().current_window;
}

// A "worker_to_gui" sample for a hand-over that began on a worker, counted
// only while the stage table is still in the window the worker saw.
void record_worker_to_gui(std::int32_t generation, std::uint64_t posted_ns)
{
    // Generation 0 means no window was open when the result was posted, in which case posted_ns
    // was not taken either.
    if (generation != 0 && generation == stage_generation())
        ui::add_preview_stage_sample(ui::StageWorkerToGui, steady_ns() - posted_ns);
}

PreviewDecoder::TestHooks& test_hooks()
{
    static PreviewDecoder::TestHooks hooks;
    return hooks;
}

const char* const kNoExecutionThread = "GPU 视频执行线程不存在";

}  // namespace

// The queue, flags, target, native callback and last_frame are used under mutex. The decoder has
// no lock of its own: busy keeps jobs from overlapping, and for hardware the destructor frees it
// on the thread that the jobs use.
struct PreviewDecoder::State {
    QPointer<PreviewExecutor> executor;
    QPointer<PreviewDecoder> owner;
    std::shared_ptr<FfmpegRuntime> runtime;
    std::function<bool()> runtime_ready;
    std::shared_ptr<D3d11VideoDevice> device;
    std::unique_ptr<H264Decoder> decoder;

    // How far decoding is behind the stream: past about a second it skips
    // to the next IDR picture, so a tile that falls behind shows the live
    // picture again instead of an ever older one.
    DecodeBacklog backlog{next_stream_id()};

    std::mutex mutex;
    std::deque<std::pair<quint64, QByteArray>> packets;  // with its backlog sequence
    DisplayTarget target;
    std::function<void(NativeVideoFrame)> native_frame_callback;
    NativeVideoFrame last_frame;
    // True from the moment a packet is taken until its job is done. On the hardware path the
    // worker clears it; on the CPU path deliver_results does, after the result was handed over.
    bool busy = false;
    bool decoded_once = false;  // decoder threads only, one job at a time
    // Set by the destructor or fail_stop and not cleared again: a closed state takes no more
    // packets.
    bool closing = false;

    bool hardware() const { return device != nullptr; }

    static quint64 next_stream_id()
    {
        // Ids start at 1 and are unique across threads.
        static std::atomic<quint64> last{0};
        return ++last;
    }

    static void push_packet(const std::shared_ptr<State>& state, QByteArray packet)
    {
        DecodeBacklog::Admission admission;
        {
            // Admitted and queued in one step: the queue keeps the order of
            // the sequence numbers.
            std::lock_guard lock(state->mutex);
            if (state->closing)
                return;
            admission = state->backlog.arrive(packet);
            // A sequence of 0 means the unit was not admitted, so it is neither queued nor
            // scheduled. The packet is moved only here, after arrive has looked at it.
            if (admission.sequence)
                state->packets.emplace_back(admission.sequence, std::move(packet));
        }
        // Both calls below come after the lock is released; schedule_next takes the same mutex and
        // would deadlock inside it.
        if (admission.request_keyframe)
            ask_for_keyframe(state);
        if (admission.sequence)
            schedule_next(state);
    }

    // On the owner's thread, since the callback reaches the stream's socket.
    static void ask_for_keyframe(const std::shared_ptr<State>& state)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QPointer<PreviewDecoder> owner = state->owner;
        // The decoder may be destroyed before this queued call runs, so owner is tested again
        // there.
        QMetaObject::invokeMethod(
            app,
            [owner] {
                if (owner && owner->keyframe_request_callback_)
                    owner->keyframe_request_callback_();
            },
            Qt::QueuedConnection);
    }

    static void schedule_next(const std::shared_ptr<State>& state)
    {
        QByteArray packet;
        DisplayTarget target;
        std::function<void(NativeVideoFrame)> callback;
        {
            std::lock_guard lock(state->mutex);
            // Makes extra calls harmless: while a job is out the packet stays queued, and the end
            // of that job calls schedule_next again.
            if (state->closing || state->busy)
                return;
            // Units a skip overtook are dropped here, where decoding reaches them.
            while (!state->packets.empty() && !state->backlog.start(state->packets.front().first))
                state->packets.pop_front();
            if (state->packets.empty())
                return;
            state->busy = true;
            packet = std::move(state->packets.front().second);
            state->packets.pop_front();
            // Target and callback are copied as they are now. A change made while the job runs
            // applies to the next one, and a CPU result with an outdated target is rendered again
            // in deliver_results.
            target = state->target;
            callback = state->native_frame_callback;
        }
        if (state->hardware()) {
            QObject* context = video_execution_context(state->device->execution_index);
            if (!context) {
                // Never post into a thread that does not exist: the stream
                // fails for good with one clear result.
                auto result = std::make_shared<Result>();
                result->packet = packet;
                result->target = target;
                result->error = QString::fromUtf8(kNoExecutionThread);
                // Closes the stream before the result is posted, so packets arriving meanwhile are
                // turned away. fail_stop locks the mutex itself, which is why the block above had
                // to end first.
                fail_stop(state);
                post_result(state, result);
                std::lock_guard lock(state->mutex);
                state->busy = false;
                return;
            }
            QMetaObject::invokeMethod(
                context, [state, packet, target, callback] { run_decode_job(state, packet, target, callback); },
                Qt::QueuedConnection);
        } else if (PreviewExecutor* executor = state->executor.data()) {
            executor->pool.start(QRunnable::create(
                [state, packet, target, callback] { run_decode_job(state, packet, target, callback); }));
        }
    }

    static void fail_stop(const std::shared_ptr<State>& state)
    {
        // Declared before the lock and therefore destroyed after it is released: freeing the
        // callback can run destructors of whatever it captured, and those must not run under the
        // mutex.
        std::function<void(NativeVideoFrame)> dropped;
        std::lock_guard lock(state->mutex);
        state->closing = true;
        state->packets.clear();
        dropped.swap(state->native_frame_callback);
    }

    static void post_result(const std::shared_ptr<State>& state, const std::shared_ptr<Result>& result)
    {
        const std::int32_t generation = stage_generation();
        const std::uint64_t posted_ns = generation != 0 ? steady_ns() : 0;
        // Hardware results go through the application object, CPU results through the executor. If
        // that object is already gone the result is dropped.
        QObject* context = state->hardware() ? static_cast<QObject*>(QCoreApplication::instance())
                                             : static_cast<QObject*>(state->executor.data());
        if (!context)
            return;
        QPointer<PreviewDecoder> owner = state->owner;
        QMetaObject::invokeMethod(
            context,
            [owner, result, generation, posted_ns] {
                if (PreviewDecoder* decoder = owner.data())
                    decoder->queue_result(result, generation, posted_ns);
            },
            Qt::QueuedConnection);
    }

    static void run_decode_job(const std::shared_ptr<State>& state, const QByteArray& packet,
                               const DisplayTarget& target, const std::function<void(NativeVideoFrame)>& callback)
    {
        // The job may have waited in the execution thread's queue while the destructor or a
        // failure closed the stream; it then ends without decoding.
        if (state->hardware()) {
            std::lock_guard lock(state->mutex);
            if (state->closing) {
                state->busy = false;
                return;
            }
        }
        if (test_hooks().job)
            test_hooks().job(true);
        auto result = std::make_shared<Result>();
        result->packet = packet;
        result->target = target;
        const auto* data = reinterpret_cast<const std::uint8_t*>(packet.constData());

        // The first call loads FFmpeg here on the worker, so constructing a PreviewDecoder does
        // not wait for it.
        if (!state->runtime_ready()) {
            result->error = state->runtime->error_text();
            result->diagnostics.step = decode_step::runtime;
            result->diagnostics.packet_bytes = packet.size();
            if (state->hardware())
                fail_stop(state);
        } else {
            // Created on the first job, so a hardware decoder is built on its execution thread. A
            // null device gives the CPU decoder.
            if (!state->decoder)
                state->decoder = std::make_unique<H264Decoder>(*state->runtime, state->device);
            if (state->hardware()) {
                NativeVideoFrame frame;
                result->has_frame =
                    state->decoder->decode_to_texture(data, packet.size(), frame, &result->diagnostics);
                // Only a missing frame with a message counts as a failure and closes the stream. A
                // packet that yields neither frame nor message is posted as a result without a
                // picture, and decoding goes on.
                if (!result->has_frame && !result->diagnostics.message.isEmpty()) {
                    result->error = result->diagnostics.message;
                    fail_stop(state);
                } else if (result->has_frame) {
                    result->width = frame.width;
                    result->height = frame.height;
                    {
                        // The frame is copied to last_frame first, since the callback below takes
                        // it by move. The lock ends before the callback runs.
                        std::lock_guard lock(state->mutex);
                        if (!state->closing)
                            state->last_frame = frame;
                    }
                    if (callback)
                        callback(std::move(frame));
                }
            } else {
                int width = 0;
                int height = 0;
                result->has_frame = state->decoder->decode_to_rgb(data, packet.size(), width, height,
                                                                  result->pixels, &result->diagnostics);
                result->width = width;
                result->height = height;
                // Turning and scaling are done here on the pool, so the receiving thread gets an
                // image ready to paint.
                if (result->has_frame)
                    result->render_images(target);
            }
        }

        if (!state->decoded_once) {
            // The runtime's load and the decoder's first picture are start-up.
            state->decoded_once = true;
            state->backlog.restart_waits();
        }
        // Posted before busy is cleared, so the next job cannot post its result ahead of this one.
        post_result(state, result);
        if (test_hooks().job)
            test_hooks().job(false);
        // A CPU job leaves busy set, so the next packet waits until this result has been
        // delivered; a slow receiver then holds back decoding instead of piling up images.
        if (state->hardware()) {
            {
                std::lock_guard lock(state->mutex);
                state->busy = false;
            }
            schedule_next(state);
        }
    }
};

// Builds display_image for a target: the picture is turned if its orientation differs, then scaled
// to cover the target in device pixels. It can be called again for a new target, since image is
// kept unturned and an empty target leaves pixels in place to rebuild from.
void PreviewDecoder::Result::render_images(const DisplayTarget& for_target)
{
    target = for_target;
    if (for_target.size.width() <= 0 || for_target.size.height() <= 0) {
        image = QImage();
        display_image = QImage();
        return;
    }
    if (image.isNull()) {
        // For 1280 x 720 the buffer must hold 1280 * 720 * 4 = 3686400 bytes. A smaller one would
        // make QImage read past its end.
        if (width <= 0 || height <= 0 || pixels.size() < std::size_t(width) * height * 4)
            return;
        // This QImage constructor only refers to the buffer; copy() gives the image its own
        // memory, independent of pixels.
        image = QImage(pixels.data(), width, height, width * 4, QImage::Format_RGB32).copy();
    }
    QImage turned = image;
    // A square picture counts as portrait. A 720 x 1280 picture for a landscape target is turned
    // by -90 degrees and becomes 1280 x 720.
    const bool picture_landscape = turned.width() > turned.height();
    if (picture_landscape != for_target.landscape)
        turned = turned.transformed(QTransform().rotate(for_target.landscape ? -90 : 90), Qt::SmoothTransformation);
    const double ratio = for_target.device_pixel_ratio;
    const QSize pixels_size(qRound(for_target.size.width() * ratio), qRound(for_target.size.height() * ratio));
    // Covers the target and does not crop: 160 x 80 at ratio 2 asks for 320 x 160, and a 1280 x
    // 720 picture becomes 320 x 180, leaving 20 extra rows to whoever paints it.
    display_image = turned.scaled(pixels_size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    display_image.setDevicePixelRatio(ratio);
}

// State gets its own copies of the runtime and its loader, while the executor itself is held
// weakly because the application owns it.
PreviewDecoder::PreviewDecoder(std::shared_ptr<D3d11VideoDevice> device) : state_(std::make_shared<State>())
{
    PreviewExecutor* executor = preview_executor();
    state_->executor = executor;
    state_->owner = this;
    state_->runtime = executor->runtime;
    state_->runtime_ready = executor->runtime_ready;
    state_->device = std::move(device);
}

// Closes the state first, so queued hardware jobs end early and no new ones start. A job already
// decoding finishes on its own reference to State, and its result is dropped because the owner
// pointer is null by then.
PreviewDecoder::~PreviewDecoder()
{
    std::function<void(NativeVideoFrame)> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        state_->packets.clear();
        dropped.swap(state_->native_frame_callback);
        if (!state_->hardware())
            state_->last_frame = NativeVideoFrame();
    }
    if (state_->hardware()) {
        std::shared_ptr<State> state = state_;
        // Frees the hardware decoder and the last frame on the execution thread. Posted to the
        // same object as the jobs, it runs after those already queued, so none of them loses its
        // decoder midway.
        auto release = [state] {
            state->decoder.reset();
            {
                std::lock_guard lock(state->mutex);
                state->last_frame = NativeVideoFrame();
            }
            if (test_hooks().released)
                test_hooks().released();
        };
        if (QObject* context = video_execution_context(state_->device->execution_index))
            QMetaObject::invokeMethod(context, release, Qt::QueuedConnection);
        else
            release();  // nothing ever ran on a missing thread
    }
    result_callback_ = nullptr;
    pending_results_.clear();
    state_.reset();
}

std::function<void(QByteArray)> PreviewDecoder::packet_sink() const
{
    // Captures the state and not this, so the sink may be called from another thread and even
    // after the decoder is destroyed; push_packet then finds closing set and drops the packet.
    std::shared_ptr<State> state = state_;
    return [state](QByteArray packet) { State::push_packet(state, std::move(packet)); };
}

void PreviewDecoder::submit(QByteArray packet)
{
    State::push_packet(state_, std::move(packet));
}

void PreviewDecoder::set_display_target(QSize size, double device_pixel_ratio, bool landscape)
{
    // Kept twice: target_ is compared with finished results in deliver_results, while the copy
    // under the mutex is read by schedule_next. Setting it does not redraw a picture already
    // delivered.
    target_ = DisplayTarget{size, device_pixel_ratio, landscape};
    std::lock_guard lock(state_->mutex);
    state_->target = target_;
}

void PreviewDecoder::set_result_callback(std::function<void(Result)> callback)
{
    result_callback_ = std::move(callback);
}

void PreviewDecoder::set_keyframe_request_callback(std::function<void()> callback)
{
    keyframe_request_callback_ = std::move(callback);
}

void PreviewDecoder::set_native_frame_callback(std::function<void(NativeVideoFrame)> callback)
{
    // Outlives the lock, like dropped in fail_stop. A job that is already scheduled holds a copy
    // of the old callback and can still call it once after this returns.
    std::function<void(NativeVideoFrame)> old;
    std::lock_guard lock(state_->mutex);
    old.swap(state_->native_frame_callback);
    state_->native_frame_callback = std::move(callback);
}

// Filled on the hardware path only; a CPU decoder returns an empty frame.
NativeVideoFrame PreviewDecoder::last_frame() const
{
    std::lock_guard lock(state_->mutex);
    return state_->last_frame;
}

QImage PreviewDecoder::capture_image(const NativeVideoFrame& frame) const
{
    if (!frame.frame)
        return QImage();
    // A temporary decoder without a device does the read-back, so the stream's own decoder, which
    // belongs to its worker, is not touched.
    H264Decoder reader(*state_->runtime, nullptr);
    QImage image;
    if (!reader.read_back(frame, image)) {
        qWarning() << "[preview-screenshot]" << reader.error_text();
        return QImage();
    }
    return image;
}

void PreviewDecoder::set_test_hooks(TestHooks hooks)
{
    test_hooks() = std::move(hooks);
}

void PreviewDecoder::queue_result(const std::shared_ptr<Result>& result, std::int32_t generation,
                                  std::uint64_t posted_ns)
{
    record_worker_to_gui(generation, posted_ns);
    pending_results_.append(result);
    // delivering_ guards against re-entry: if the callback runs an event loop and another result
    // arrives, it is only appended, and the outer loop delivers it in order.
    if (!delivering_ && !pending_results_.isEmpty()) {
        delivering_ = true;
        deliver_results();
    }
}

void PreviewDecoder::deliver_results()
{
    while (true) {
        std::shared_ptr<Result> front = pending_results_.front();
        // The target changed after this CPU picture was rendered. The result stays at the front
        // and delivering_ stays true while the pool renders it again, so later results cannot
        // overtake it. On return the target is compared once more, in case it changed again.
        if (!state_->hardware() && front->has_frame && front->target != target_) {
            request_rerender(front);
            return;
        }
        front->target = target_;
        if (result_callback_) {
            // The callback may destroy this decoder or replace result_callback_. The local copy
            // keeps the running function alive, and self tells whether members may still be used
            // afterwards.
            auto callback = result_callback_;
            QPointer<PreviewDecoder> self(this);
            callback(std::move(*front));
            if (!self)
                return;
        }
        // Removed only after delivery, so a result arriving during the callback queues behind this
        // one.
        pending_results_.removeFirst();
        if (!state_->hardware()) {
            {
                std::lock_guard lock(state_->mutex);
                state_->busy = false;
            }
            State::schedule_next(state_);
        }
        if (pending_results_.isEmpty()) {
            delivering_ = false;
            return;
        }
    }
}

// Renders the front result again on the pool for the current target, then resumes deliver_results.
// Until then the worker alone uses the result's images, since delivery is paused.
void PreviewDecoder::request_rerender(const std::shared_ptr<Result>& result)
{
    QPointer<PreviewExecutor> executor = preview_executor();
    QPointer<PreviewDecoder> owner(this);
    const DisplayTarget target = target_;
    if (test_hooks().rerender)
        test_hooks().rerender();
    executor->pool.start(QRunnable::create([executor, owner, result, target] {
        result->render_images(target);
        const std::int32_t generation = stage_generation();
        const std::uint64_t posted_ns = generation != 0 ? steady_ns() : 0;
        // The application may have deleted the executor while the job was rendering; there is then
        // no thread left to resume on.
        if (!executor)
            return;
        QMetaObject::invokeMethod(
            executor.data(),
            [owner, generation, posted_ns] {
                PreviewDecoder* decoder = owner.data();
                if (!decoder)
                    return;
                record_worker_to_gui(generation, posted_ns);
                decoder->deliver_results();
            },
            Qt::QueuedConnection);
    }));
}

}  // namespace orvane::media
