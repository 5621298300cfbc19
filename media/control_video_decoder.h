#pragma once

#include "media/decode_backlog.h"
#include "media/decoded_frame.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace orvane::media {

class D3d11VideoDevice;
class FfmpegRuntime;
class H264Decoder;

// Decodes every stream of one control window off the GUI thread. With a
// session device the worker lives on the device's video execution thread
// and hands frames straight to each stream's frame callback; without one it
// has its own thread and paces itself on the GUI thread's acknowledgements.
// Results reach the result callback on the GUI thread in packet order; a
// stream ends with at most one error result; destruction never waits. A
// stream about a second behind its arrivals drops its waiting packets up to
// its next IDR picture (DecodeBacklog) and asks for one.
class ControlVideoDecoder : public QObject {
public:
    struct PreviewTarget {
        QSize size;
        bool landscape = false;
        double device_pixel_ratio = 1.0;
        quint64 request = 0;
    };

    struct Presentation {
        QSize display_size;
        bool landscape = false;
        std::optional<PreviewTarget> preview;
    };

    struct Result {
        quint64 stream_id = 0;
        quint64 token = 0;
        bool ok = false;
        NativeVideoFrame frame;
        QImage image;
        QImage preview_image;
        bool preview_only = false;
        Presentation presentation;
        DecodeReport diagnostics;
        QString error;
        std::int32_t packet_bytes = 0;
        Qt::HANDLE thread_id = nullptr;
        QElapsedTimer delivery_timer;
        std::int64_t queue_wait_ns = 0;
        std::int64_t decode_ns = 0;
        std::int64_t frame_callback_ns = 0;
        std::int64_t render_ns = 0;
        QSize frame_size;

        // The HD preview picture of `image` for the engaged preview.
        void render_images();
    };

    struct Job {
        std::function<std::optional<Result>(Presentation)> work;
        Presentation presentation;
        bool render = false;
        QElapsedTimer queued_timer;
        // True once a backlog skip of its stream has dropped this decode:
        // it then goes without running and without a result.
        std::function<bool()> overtaken;
    };

    struct HeldResult {
        QImage image;
        QImage preview_image;
        NativeVideoFrame frame;
    };

    class Worker;

    struct QueueState {
        std::mutex mutex;
        Worker* worker = nullptr;
        std::atomic<std::int64_t> queued{0};
        // Hardware mode without an execution thread: nothing can be decoded.
        bool no_thread = false;
    };

    struct StreamState {
        StreamState(quint64 id, std::function<qint64()> clock) : backlog(id, std::move(clock)) {}
        DecodeBacklog backlog;
        std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
        std::mutex mutex;
        Presentation view;
        std::function<void(NativeVideoFrame)> frame_callback;
        NativeVideoFrame last_frame;
    };

    class Worker : public QObject {
    public:
        Worker(ControlVideoDecoder* owner, std::shared_ptr<std::atomic<bool>> closing,
               std::shared_ptr<D3d11VideoDevice> device, std::shared_ptr<QueueState> queue);
        ~Worker() override;

        void accept_job(Job job);
        void acknowledge(quint64 seq, std::array<QImage, 5> slot_images, NativeVideoFrame frame);
        void shut_down();
        void drop_stream_decoder(quint64 stream_id);
        std::optional<Result> decode_packet(quint64 stream_id, const std::shared_ptr<StreamState>& stream,
                                            const QByteArray& packet, const Presentation& presentation);
        // Picture work for a decoded CPU frame; nothing while no preview is engaged.
        void render_frame_preview(Result& result);
        std::optional<Result> render_frame(NativeVideoFrame frame, quint64 token, const Presentation& presentation);
        std::optional<Result> render_image(QImage image, quint64 token, const Presentation& presentation);
        // Full-size picture of a frame; null on failure.
        QImage read_back(const NativeVideoFrame& frame);
        H264Decoder& read_back_decoder();

    private:
        void run_job(Job& job);
        void post_result(std::optional<Result> outcome, std::int64_t queue_wait_ns);
        // CPU mode: runs the first job still wanted, dropping overtaken ones.
        void run_front();
        void drop_overtaken();

        QPointer<ControlVideoDecoder> owner_;
        QObject* application_ = nullptr;
        QString runtime_dir_;
        std::shared_ptr<std::atomic<bool>> closing_;
        std::shared_ptr<D3d11VideoDevice> device_;
        std::shared_ptr<QueueState> queue_;
        std::shared_ptr<FfmpegRuntime> runtime_;
        std::unique_ptr<H264Decoder> read_back_decoder_;
        std::map<quint64, std::unique_ptr<H264Decoder>> decoders_;
        std::array<QImage, 5> image_slots_;
        std::map<quint64, HeldResult> held_results_;
        std::deque<Job> jobs_;
        quint64 result_sequence_ = 0;
        NativeVideoFrame kept_frame_;
    };

    explicit ControlVideoDecoder(QObject* parent, std::shared_ptr<D3d11VideoDevice> device);
    ~ControlVideoDecoder() override;

    quint64 create_stream();
    void close_stream(quint64 id);
    std::function<void(const QByteArray&)> packet_sink(quint64 id);
    void submit(quint64 id, QByteArray packet, const std::function<Presentation()>& presentation);
    void set_frame_callback(quint64 id, std::function<void(NativeVideoFrame)> callback);
    void set_stream_view(quint64 id, const Presentation& view);
    // The presentation a stream decodes for (the default one for an unknown id).
    Presentation stream_view(quint64 id) const;
    NativeVideoFrame last_frame(quint64 id);
    std::int64_t queued_packets() const;
    // A stream's packets admitted and not yet begun (0 for an unknown id).
    int waiting_packets(quint64 id) const;
    void set_result_callback(std::function<void(Result)> callback);
    // On the GUI thread, once per backlog skip: the stream needs a new IDR
    // picture from its source before it shows anything again.
    void set_keyframe_request_callback(std::function<void(quint64 stream_id)> callback);

    // Posts one Job to the worker unless the decoder is closing.
    void post_job(Job job);

    // Picture side: HD preview pictures as results with stream_id 0, the
    // five image slots, the kept frame and blocking screenshots.
    void render_preview_from_frame(NativeVideoFrame frame, const PreviewTarget& target, quint64 token);
    void render_preview_from_image(QImage image, const PreviewTarget& target, quint64 token);
    void set_image_slot(int index, QImage image);
    void keep_last_frame(NativeVideoFrame frame);
    QImage capture_image(NativeVideoFrame frame);

    // The worker's thread (a device's execution thread, or our own); null in
    // hardware mode without execution threads.
    QThread* worker_thread() const { return thread_; }
    // The worker while this decoder lives (null without a thread).
    const QObject* worker_object() const { return worker_; }

private:
    static void deliver_result(QPointer<ControlVideoDecoder> owner, quint64 seq, std::optional<Result> outcome);
    static Job make_decode_job(Worker* worker, quint64 id, const std::shared_ptr<StreamState>& stream,
                               const QByteArray& packet, const Presentation& view, quint64 sequence);
    static void post_locked(QueueState& queue, Job job);
    // Admits one packet through the stream's backlog and posts its decode;
    // the queue's mutex is held.
    static void post_packet_locked(QueueState& queue, QPointer<ControlVideoDecoder> owner, quint64 id,
                                   const std::shared_ptr<StreamState>& stream, const QByteArray& packet,
                                   const Presentation& view);
    static void request_keyframe(QPointer<ControlVideoDecoder> owner, quint64 id);
    static void report_missing_thread(QPointer<ControlVideoDecoder> owner, quint64 id,
                                      const std::shared_ptr<StreamState>& stream, int packet_bytes);

    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
    quint64 next_stream_id_ = 0;
    std::map<quint64, std::shared_ptr<StreamState>> streams_;
    std::shared_ptr<QueueState> queue_;
    std::shared_ptr<std::atomic<bool>> closing_;
    std::function<void(Result)> result_callback_;
    std::function<void(quint64)> keyframe_request_callback_;
    std::array<QImage, 5> image_slots_;
    NativeVideoFrame kept_frame_;
};

// Tests point new control-video workers at another FFmpeg folder; empty
// restores the program's folder.
void set_control_video_runtime_dir_for_tests(const QString& dir);

// Tests give new streams' backlogs a clock of their own (milliseconds);
// empty restores the steady clock.
void set_control_video_backlog_clock_for_tests(std::function<qint64()> clock);

}  // namespace orvane::media
