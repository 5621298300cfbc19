/*
 * Simulates an audio output whose time moves only when the clock is moved by hand. The control
 * object and the backends from its factory hold the same Shared state, whose mutex serialises
 * them. Armed failures steer what open(), free_bytes(), write() and start() return. Sound is
 * consumed lazily, when play() compares the clock with the time of its last run, so code that
 * starts, stops or stalls the device calls play() first.
 */
#include "sys/fake_audio_backend.h"

#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::sys {

struct FakeAudioDevice::Shared {
    mutable std::mutex mutex;
    std::int64_t clock_ms = 0;
    std::int64_t played_until_ms = 0;
    bool stalled = false;
    std::map<AudioSetupStep, std::int32_t> step_failures;
    std::map<Call, std::int32_t> call_failures;
    // Keeps the bytes already played as well; consumed marks how far playing has got, and
    // buffered() is the difference.
    QByteArray data;
    std::int64_t consumed = 0;
    int start_calls = 0;
    bool started = false;
    bool opened = false;
    bool stopped = false;
    int backends = 0;
    int event_fd = -1;

    // Plays what the clock allows; called with the mutex held.
    void play()
    {
        // Started at 0 with 4800 bytes written, a clock of 10 gives 10 * 192 = 1920 consumed and
        // 2880 buffered; at 30 the 3840 bytes due are cut to the 2880 left. A clock set back plays
        // nothing.
        if (started && !stalled) {
            const std::int64_t can = (clock_ms - played_until_ms) * kBytesPerMs;
            consumed = std::min<std::int64_t>(data.size(), consumed + std::max<std::int64_t>(0, can));
        }
        // Moved on even when stopped or stalled, so that such time is lost and not caught up
        // later.
        played_until_ms = clock_ms;
    }
    std::int64_t buffered() const { return data.size() - consumed; }
};

class FakeAudioBackend final : public AudioDeviceBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeAudioDevice::Shared> shared) : shared_(std::move(shared)) {}
    ~FakeAudioBackend() override { stop(); }

    QString name() const override { return QStringLiteral("fake"); }

    AudioOpenResult open() override
    {
        std::lock_guard lock(shared_->mutex);
        AudioOpenResult r;
        // Looks for an armed failure and, when there is one, fills in the result and last_hr_ as
        // well.
        auto failed = [&](AudioSetupStep step) {
            auto it = shared_->step_failures.find(step);
            if (it == shared_->step_failures.end())
                return false;
            r.failed_step = step;
            r.hr = last_hr_ = it->second;
            return true;
        };
        for (auto step : {AudioSetupStep::runtime, AudioSetupStep::enumerate})
            if (failed(step))
                return r;
        // Reached only when the runtime and enumerate steps passed; a failure armed for the
        // default device counts as no device at all.
        r.device_present = !shared_->step_failures.count(AudioSetupStep::default_device);
        if (failed(AudioSetupStep::default_device) || failed(AudioSetupStep::create_client))
            return r;
        if (failed(AudioSetupStep::initialize)) {
            if (r.hr == audio_hr::kUnsupportedFormat)
                r.format_supported = false;
            return r;
        }
        r.format_supported = true;
        if (failed(AudioSetupStep::create_event))
            return r;
        event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (event_fd_ < 0) {
            r.failed_step = AudioSetupStep::create_event;
            r.hr = last_hr_ = audio_hr::from_errno(errno);
            return r;
        }
        // Published before the last steps, so a failure in one of them leaves the descriptor open
        // until stop().
        shared_->event_fd = event_fd_;
        for (auto step : {AudioSetupStep::set_event, AudioSetupStep::buffer_size, AudioSetupStep::render_service,
                          AudioSetupStep::device_period})
            if (failed(step))
                return r;
        r.buffer_bytes = FakeAudioDevice::kBufferBytes;
        r.period_bytes = FakeAudioDevice::kPeriodBytes;
        shared_->opened = true;
        last_hr_ = audio_hr::kOk;
        return r;
    }

    std::int64_t free_bytes() override
    {
        std::lock_guard lock(shared_->mutex);
        if (call_failed(FakeAudioDevice::Call::free_bytes))
            return -1;
        shared_->play();
        return FakeAudioDevice::kBufferBytes - shared_->buffered();
    }

    std::int64_t write(const char* data, std::int64_t bytes) override
    {
        std::lock_guard lock(shared_->mutex);
        if (call_failed(FakeAudioDevice::Call::write))
            return -1;
        // Settled before appending: otherwise time that passed with an empty buffer would play the
        // new bytes at once.
        shared_->play();
        // Refused as a whole, never cut short: with 19000 bytes buffered, 200 fit, while 204 fail
        // and store nothing.
        if (bytes % 4 != 0 || bytes > FakeAudioDevice::kBufferBytes - shared_->buffered()) {
            last_hr_ = audio_hr::kFail;
            return -1;
        }
        shared_->data.append(data, static_cast<int>(bytes));
        last_hr_ = audio_hr::kOk;
        return bytes;
    }

    bool start() override
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->start_calls;
        if (call_failed(FakeAudioDevice::Call::start))
            return false;
        // On a first start this only drops the time before it, so playing counts from now.
        shared_->play();
        shared_->started = started_ = true;
        last_hr_ = audio_hr::kOk;
        return true;
    }

    void stop() override
    {
        std::lock_guard lock(shared_->mutex);
        // Makes a second stop(), such as the destructor's, do nothing, and keeps a backend without
        // a descriptor from touching the shared state.
        if (event_fd_ >= 0) {
            shared_->stopped = true;
            shared_->play();
            shared_->started = started_ = false;
            // Withdrawn under the mutex that signal_buffer_event() also takes, so no signal is
            // written to a closed descriptor.
            shared_->event_fd = -1;
            ::close(event_fd_);
            event_fd_ = -1;
        }
    }

    int event_fd() const override { return event_fd_; }
    void consume_event() override
    {
        std::uint64_t value = 0;
        // One read resets the eventfd counter, so several signals are consumed together; being
        // non-blocking, it returns at once when there were none.
        if (event_fd_ >= 0)
            [[maybe_unused]] const ssize_t n = ::read(event_fd_, &value, sizeof value);
    }
    bool started() const override { return started_; }
    std::int32_t last_hr() const override { return last_hr_; }

private:
    bool call_failed(FakeAudioDevice::Call call)
    {
        auto it = shared_->call_failures.find(call);
        if (it == shared_->call_failures.end())
            return false;
        last_hr_ = it->second;
        return true;
    }

    std::shared_ptr<FakeAudioDevice::Shared> shared_;
    int event_fd_ = -1;
    bool started_ = false;
    std::int32_t last_hr_ = 0;
};

FakeAudioDevice::FakeAudioDevice() : shared_(std::make_shared<Shared>()) {}
FakeAudioDevice::~FakeAudioDevice() = default;

AudioBackendFactory FakeAudioDevice::factory()
{
    // The factory holds the state itself, so it and its backends may outlive this object.
    auto shared = shared_;
    return [shared]() -> std::unique_ptr<AudioDeviceBackend> {
        {
            std::lock_guard lock(shared->mutex);
            ++shared->backends;
        }
        return std::make_unique<FakeAudioBackend>(shared);
    };
}

void FakeAudioDevice::set_clock_ms(std::int64_t ms)
{
    std::lock_guard lock(shared_->mutex);
    // Settles the time up to the old clock; the step to the new one is played by the next play().
    shared_->play();
    shared_->clock_ms = ms;
}

void FakeAudioDevice::advance_ms(std::int64_t ms)
{
    std::lock_guard lock(shared_->mutex);
    // Steps add up until the next play(): two of 5 ms are then played as one of 10.
    shared_->clock_ms += ms;
}

void FakeAudioDevice::set_stalled(bool stalled)
{
    std::lock_guard lock(shared_->mutex);
    // The span so far is judged by the old state: 10 ms before a stall are still played, 10 ms
    // before its end are not.
    shared_->play();
    shared_->stalled = stalled;
}

void FakeAudioDevice::fail_step(AudioSetupStep step, std::int32_t hr)
{
    std::lock_guard lock(shared_->mutex);
    shared_->step_failures[step] = hr;
}

void FakeAudioDevice::fail_call(Call call, std::int32_t hr)
{
    std::lock_guard lock(shared_->mutex);
    shared_->call_failures[call] = hr;
}

void FakeAudioDevice::signal_buffer_event()
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->event_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(shared_->event_fd, &one, sizeof one);
    }
}

std::int64_t FakeAudioDevice::written_bytes() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->data.size();
}

QByteArray FakeAudioDevice::written_data() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->data;
}

std::int64_t FakeAudioDevice::buffered_bytes() const
{
    std::lock_guard lock(shared_->mutex);
    shared_->play();
    return shared_->buffered();
}

int FakeAudioDevice::start_calls() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->start_calls;
}

bool FakeAudioDevice::started() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

bool FakeAudioDevice::opened() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->opened;
}

bool FakeAudioDevice::stopped() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stopped;
}

int FakeAudioDevice::backends_made() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->backends;
}

}  // namespace orvane::sys
