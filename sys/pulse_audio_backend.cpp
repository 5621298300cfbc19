#include "sys/pulse_audio_backend.h"

#include <QDebug>

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::sys {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kOperationTimeoutMs = 3000;
constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 48000, 2};
constexpr pa_usec_t kBufferUsec = 100000;  // 100 ms of device buffer

struct Timeout {
    bool expired = false;
    pa_threaded_mainloop* loop = nullptr;
};

// The result of an operation that only succeeds or fails.
struct Completion {
    bool done = false;
    int success = 0;
    pa_threaded_mainloop* loop = nullptr;
};

template <typename Object>
void on_completion(Object*, int success, void* userdata)
{
    auto* c = static_cast<Completion*>(userdata);
    c->success = success;
    c->done = true;
    pa_threaded_mainloop_signal(c->loop, 0);
}

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* t = static_cast<Timeout*>(userdata);
    t->expired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

}  // namespace

PulseAudioBackend::PulseAudioBackend() = default;

PulseAudioBackend::~PulseAudioBackend()
{
    stop();
}

// Waits with the mainloop lock held until done() or the time limit.
template <typename Pred>
bool PulseAudioBackend::wait_locked(Pred done, int timeout_ms)
{
    if (done())
        return true;
    Timeout timeout{false, loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), pa_usec_t(timeout_ms) * 1000);
    pa_time_event* ev = api->time_new(api, &tv, on_timeout, &timeout);
    while (!done() && !timeout.expired)
        pa_threaded_mainloop_wait(loop_);
    api->time_free(ev);
    return done();
}

// Waits for an operation whose callback writes into the caller's stack. One
// that did not finish in time is cancelled before it is released: a reply
// arriving later must find no callback to run.
template <typename Pred>
bool PulseAudioBackend::finish_operation(pa_operation* op, Pred done, const char* what)
{
    const bool finished = wait_locked(done, kOperationTimeoutMs);
    if (!finished) {
        pa_operation_cancel(op);
        if (what)
            qInfo().noquote() << "[audio] pulseaudio query timed out call=" << what;
    }
    pa_operation_unref(op);
    return finished;
}

void PulseAudioBackend::signal_event()
{
    if (event_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
    }
}

void PulseAudioBackend::consume_event()
{
    if (event_fd_ >= 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(event_fd_, &value, sizeof value);
    }
}

std::int32_t PulseAudioBackend::pulse_error(const char* what, int pa_errno, std::int32_t hr)
{
    qInfo().noquote() << "[audio] pulseaudio error=" << QString::fromUtf8(pa_strerror(pa_errno)) << "call=" << what;
    last_hr_ = hr;
    return hr;
}

void PulseAudioBackend::on_context_state(pa_context*, void* self)
{
    auto* me = static_cast<PulseAudioBackend*>(self);
    pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseAudioBackend::on_stream_state(pa_stream* s, void* self)
{
    auto* me = static_cast<PulseAudioBackend*>(self);
    // A stream that dies mid-play wakes the audio thread, whose next query
    // then reports the failure.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        me->signal_event();
    pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseAudioBackend::on_stream_request(pa_stream*, std::size_t, void* self)
{
    static_cast<PulseAudioBackend*>(self)->signal_event();
}

AudioOpenResult PulseAudioBackend::open()
{
    AudioOpenResult r;
    auto fail = [&](AudioSetupStep step, std::int32_t hr) {
        r.failed_step = step;
        r.hr = hr;
        last_hr_ = hr;
        return r;
    };

    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0)
        return fail(AudioSetupStep::runtime, pulse_error("pa_threaded_mainloop_start", PA_ERR_INTERNAL, audio_hr::kFail));
    last_hr_ = audio_hr::kOk;

    pa_threaded_mainloop_lock(loop_);
    struct Unlock {
        pa_threaded_mainloop* loop;
        ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock{loop_};

    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane");
    if (!context_)
        return fail(AudioSetupStep::enumerate, pulse_error("pa_context_new", PA_ERR_INTERNAL, audio_hr::kFail));
    pa_context_set_state_callback(context_, &PulseAudioBackend::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pulse_error("pa_context_connect", pa_context_errno(context_), audio_hr::kNotFound);
        return fail(AudioSetupStep::enumerate, audio_hr::kNotFound);
    }
    const bool connected = wait_locked(
        [&] {
            const pa_context_state_t st = pa_context_get_state(context_);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        },
        kConnectTimeoutMs);
    if (!connected || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        pulse_error("pa_context_connect", connected ? pa_context_errno(context_) : PA_ERR_TIMEOUT, audio_hr::kNotFound);
        return fail(AudioSetupStep::enumerate, audio_hr::kNotFound);
    }

    // The default sink must exist.
    struct SinkQuery {
        bool server_done = false;
        bool sink_done = false;
        QByteArray default_sink;
        bool found = false;
        pa_threaded_mainloop* loop;
    } query{false, false, {}, false, loop_};
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* ud) {
            auto* q = static_cast<SinkQuery*>(ud);
            if (info && info->default_sink_name)
                q->default_sink = info->default_sink_name;
            q->server_done = true;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
    if (op)
        finish_operation(op, [&] { return query.server_done; }, "pa_context_get_server_info");
    if (!query.default_sink.isEmpty()) {
        op = pa_context_get_sink_info_by_name(
            context_, query.default_sink.constData(),
            [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                auto* q = static_cast<SinkQuery*>(ud);
                if (info)
                    q->found = true;
                if (eol != 0) {
                    q->sink_done = true;
                    pa_threaded_mainloop_signal(q->loop, 0);
                }
            },
            &query);
        if (op)
            finish_operation(op, [&] { return query.sink_done; }, "pa_context_get_sink_info_by_name");
    }
    r.device_present = query.found;
    if (!query.found) {
        pulse_error("default sink", PA_ERR_NOENTITY, audio_hr::kNotFound);
        return fail(AudioSetupStep::default_device, audio_hr::kNotFound);
    }

    stream_ = pa_stream_new(context_, "Orvane device sound", &kSpec, nullptr);
    if (!stream_)
        return fail(AudioSetupStep::create_client,
                    pulse_error("pa_stream_new", pa_context_errno(context_), audio_hr::kFail));
    pa_stream_set_state_callback(stream_, &PulseAudioBackend::on_stream_state, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &kSpec));
    attr.prebuf = 0;  // underruns play silence instead of pausing the stream
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // The 100 ms is the whole latency, so the sink is asked for a short
    // period instead of its own (possibly seconds-long) default.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        const int err = pa_context_errno(context_);
        const bool refused = err == PA_ERR_NOTSUPPORTED || err == PA_ERR_INVALID;
        if (refused)
            r.format_supported = false;
        return fail(AudioSetupStep::initialize,
                    pulse_error("pa_stream_connect_playback", err,
                                refused ? audio_hr::kUnsupportedFormat : audio_hr::kFail));
    }
    const bool ready = wait_locked(
        [&] {
            const pa_stream_state_t st = pa_stream_get_state(stream_);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        kConnectTimeoutMs);
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        const int err = ready ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
        const bool refused = err == PA_ERR_NOTSUPPORTED || err == PA_ERR_INVALID;
        if (refused)
            r.format_supported = false;
        return fail(AudioSetupStep::initialize,
                    pulse_error("pa_stream_connect_playback", err,
                                refused ? audio_hr::kUnsupportedFormat : audio_hr::kFail));
    }
    r.format_supported = true;

    event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd_ < 0)
        return fail(AudioSetupStep::create_event, audio_hr::from_errno(errno));

    pa_stream_set_write_callback(stream_, &PulseAudioBackend::on_stream_request, this);

    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    if (!granted)
        return fail(AudioSetupStep::buffer_size,
                    pulse_error("pa_stream_get_buffer_attr", pa_context_errno(context_), audio_hr::kFail));
    r.buffer_bytes = static_cast<std::int32_t>(granted->tlength);

    if (pa_stream_writable_size(stream_) == static_cast<std::size_t>(-1))
        return fail(AudioSetupStep::render_service,
                    pulse_error("pa_stream_writable_size", pa_context_errno(context_), audio_hr::kFail));

    r.period_bytes = static_cast<std::int32_t>(granted->minreq);
    settle_sink();
    last_hr_ = audio_hr::kOk;
    return r;
}

// A sink renders ahead by the shortest latency its streams ask for, and by
// its longest one (seconds for a null sink) while none asks. One resumed for
// this stream, or idle until now, has rendered that long block before this
// stream's short latency reached it, and a null sink rewinds no more than its
// new short block on the start: it would take this stream's first data only
// when the block has played out, long after the queue in front of the device
// has filled. Such a sink, with nothing else playing on it, is suspended and
// resumed at once, so it starts over at this stream's latency. A sink that
// plays other streams is left alone. A query that fails changes nothing, and
// a failed step is not tried again, except the resume (below).
void PulseAudioBackend::settle_sink()
{
    const auto rendered_ahead_usec = [&]() -> std::int64_t {
        Completion done{false, 0, loop_};
        pa_operation* op = pa_stream_update_timing_info(stream_, &on_completion<pa_stream>, &done);
        if (!op || !finish_operation(op, [&] { return done.done; }, "pa_stream_update_timing_info") ||
            !done.success)
            return -1;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (!timing)
            return -1;
        return static_cast<std::int64_t>(timing->sink_usec);
    };

    const std::int64_t ahead = rendered_ahead_usec();
    if (ahead <= static_cast<std::int64_t>(kBufferUsec))
        return;

    struct SinkState {
        bool done = false;
        bool found = false;
        pa_sink_state_t state = PA_SINK_INVALID_STATE;
        QByteArray name;
        pa_threaded_mainloop* loop;
    } sink{false, false, PA_SINK_INVALID_STATE, {}, loop_};
    const std::uint32_t index = pa_stream_get_device_index(stream_);
    pa_operation* op = pa_context_get_sink_info_by_index(
        context_, index,
        [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
            auto* s = static_cast<SinkState*>(ud);
            if (info) {
                s->found = true;
                s->state = info->state;
                s->name = info->name;
            }
            if (eol != 0) {
                s->done = true;
                pa_threaded_mainloop_signal(s->loop, 0);
            }
        },
        &sink);
    if (!op || !finish_operation(op, [&] { return sink.done; }, "pa_context_get_sink_info_by_index") || !sink.found)
        return;
    if (sink.state == PA_SINK_RUNNING) {
        qInfo().noquote() << "[audio] pulseaudio sink plays ahead sink=" << QString::fromUtf8(sink.name)
                          << "ahead-ms=" << ahead / 1000 << "state= running";
        return;
    }
    // Asks the server to suspend (1) or resume (0) the sink. Empty when it
    // answered success in time, else the reason; `sent` tells whether the
    // request went out at all.
    const auto ask = [&](int suspend, bool& sent) -> QString {
        Completion done{false, 0, loop_};
        pa_operation* request =
            pa_context_suspend_sink_by_index(context_, index, suspend, &on_completion<pa_context>, &done);
        sent = request != nullptr;
        if (!request)
            return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
        if (!finish_operation(request, [&] { return done.done; }, "pa_context_suspend_sink_by_index"))
            return QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT));
        return done.success ? QString() : QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
    };
    const QString name = QString::fromUtf8(sink.name);
    bool sent = false;
    const QString suspend_error = ask(1, sent);
    if (!suspend_error.isEmpty()) {
        qInfo().noquote() << "[audio] pulseaudio sink restart failed sink=" << name
                          << "step= suspend error=" << suspend_error;
        if (!sent)
            return;  // never asked: nothing to undo
    }
    // A sink suspended by request stays suspended for every program until
    // someone resumes it, and a reply that failed or came too late may
    // follow a suspend the server applied. So once the suspend was asked,
    // the resume is asked, and once more when that fails.
    constexpr int kResumeAttempts = 2;
    int attempts = 0;
    QString resume_error;
    do {
        ++attempts;
        resume_error = ask(0, sent);
        if (!resume_error.isEmpty()) {
            qInfo().noquote() << "[audio] pulseaudio sink restart failed sink=" << name
                              << "step= resume attempt=" << attempts << "error=" << resume_error;
        }
    } while (!resume_error.isEmpty() && attempts < kResumeAttempts);
    if (!resume_error.isEmpty()) {
        qInfo().noquote() << "[audio] pulseaudio sink left suspended sink=" << name << "attempts=" << attempts;
    } else if (!suspend_error.isEmpty() || attempts > 1) {
        qInfo().noquote() << "[audio] pulseaudio sink resumed sink=" << name << "attempts=" << attempts;
    } else {
        qInfo().noquote() << "[audio] pulseaudio sink restarted sink=" << name << "ahead-ms=" << ahead / 1000
                          << "now-ahead-ms=" << rendered_ahead_usec() / 1000;
    }
}

std::int64_t PulseAudioBackend::free_bytes()
{
    if (!stream_) {
        last_hr_ = audio_hr::kFail;
        return -1;
    }
    pa_threaded_mainloop_lock(loop_);
    const std::size_t n = pa_stream_get_state(stream_) == PA_STREAM_READY ? pa_stream_writable_size(stream_)
                                                                          : static_cast<std::size_t>(-1);
    const int err = pa_context_errno(context_);
    pa_threaded_mainloop_unlock(loop_);
    if (n == static_cast<std::size_t>(-1)) {
        pulse_error("pa_stream_writable_size", err ? err : PA_ERR_CONNECTIONTERMINATED, audio_hr::kFail);
        return -1;
    }
    last_hr_ = audio_hr::kOk;
    return static_cast<std::int64_t>(n);
}

std::int64_t PulseAudioBackend::write(const char* data, std::int64_t bytes)
{
    if (!stream_) {
        last_hr_ = audio_hr::kFail;
        return -1;
    }
    pa_threaded_mainloop_lock(loop_);
    const int rc = pa_stream_write(stream_, data, static_cast<std::size_t>(bytes), nullptr, 0, PA_SEEK_RELATIVE);
    const int err = pa_context_errno(context_);
    pa_threaded_mainloop_unlock(loop_);
    if (rc < 0) {
        pulse_error("pa_stream_write", err, audio_hr::kFail);
        return -1;
    }
    last_hr_ = audio_hr::kOk;
    return bytes;
}

bool PulseAudioBackend::start()
{
    if (!stream_) {
        last_hr_ = audio_hr::kFail;
        return false;
    }
    Completion done{false, 0, loop_};
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = pa_stream_cork(stream_, 0, &on_completion<pa_stream>, &done);
    if (op)
        finish_operation(op, [&] { return done.done; }, nullptr);
    const int err = pa_context_errno(context_);
    pa_threaded_mainloop_unlock(loop_);
    if (!done.done || !done.success) {
        pulse_error("pa_stream_cork", err ? err : PA_ERR_TIMEOUT, audio_hr::kFail);
        return false;
    }
    started_ = true;
    last_hr_ = audio_hr::kOk;
    return true;
}

void PulseAudioBackend::stop()
{
    if (loop_) {
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    started_ = false;
    if (event_fd_ >= 0) {
        ::close(event_fd_);
        event_fd_ = -1;
    }
}

std::unique_ptr<AudioDeviceBackend> make_system_audio_backend()
{
    return std::make_unique<PulseAudioBackend>();
}

}  // namespace orvane::sys
