// The audio output on a real PulseAudio server with a null sink.
#include "media/async_audio_decoder.h"
#include "media/audio_output.h"
#include "media/tests/opus_packets.h"
#include "media/tests/log_capture.h"
#include "media/tests/pulse_server.h"
#include "media/tests/tone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace orvane::media {
namespace {

using media_test::LogCapture;
using test::MonitorRecorder;
using test::PulseServer;
using media_test::wait_until;

struct Owner {
    QStringList failures;
    int ready = 0;
    std::mutex mutex;
    std::vector<core::ClientException> exceptions;

    std::unique_ptr<AudioOutput> make()
    {
        return std::make_unique<AudioOutput>([this](QString e) { failures << e; }, [this] { ++ready; },
                                             [this](core::ClientException e) {
                                                 std::lock_guard lock(mutex);
                                                 exceptions.push_back(e);
                                             });
    }
};

// What the sink has played since its monitor's recording held `from` bytes,
// in ms (48000 Hz, 2 channels, 16 bit).
qint64 played_ms(const MonitorRecorder& recorder, qint64 from)
{
    return (recorder.recorded_bytes() - from) / 192;
}

// Feeds `blocks` blocks of 20 ms through feed(i), each once the sink has
// played to within `lead_ms` of its start (by its monitor's recording since
// `from`). The sink sets the pace, not a clock: a sound server held up on a
// loaded machine holds the feed up with it instead of filling the queue in
// front of it. False when the recording stops first.
bool feed_at_sink_pace(const MonitorRecorder& recorder, qint64 from, int blocks, int lead_ms,
                       const std::function<void(int)>& feed)
{
    int next = 0;
    wait_until(
        [&] {
            while (next < blocks && qint64(next) * 20 < played_ms(recorder, from) + lead_ms)
                feed(next++);
            return next == blocks || recorder.stopped();
        },
        30000);
    return next == blocks;
}

TEST(PulsePlayback, ToneReachesTheNullSink)
{
    PulseServer server;
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    MonitorRecorder recorder(server.address());
    // Wait until the sink runs at a short period (200 ms of monitor data).
    ASSERT_TRUE(wait_until([&] { return recorder.recorded_bytes() >= 38400 || recorder.stopped(); }, 20000));
    ASSERT_TRUE(recorder.error().empty()) << recorder.error();
    LogCapture log;
    Owner owner;
    auto output = owner.make();
    ASSERT_TRUE(wait_until([&] { return owner.ready == 1 || !owner.failures.isEmpty(); }, 20000));
    ASSERT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString();
    const QStringList ready = log.lines_starting("[audio] output ready");
    ASSERT_EQ(ready.size(), 1);
    EXPECT_TRUE(ready[0].startsWith("[audio] output ready backend=pulseaudio buffer-bytes= ")) << ready[0].toStdString();

    auto sink = output->frame_sink();
    // 1.4 s in 20 ms blocks, 120 ms ahead of the sink so a loaded machine's
    // late turn of this program does not starve it (the output refuses more
    // than 240 ms waiting).
    int sample = 0;
    ASSERT_TRUE(feed_at_sink_pace(recorder, recorder.recorded_bytes(), 70, 120, [&](int) {
        sink(DecodedAudioFrame{48000, 2, 960, test::sine_pcm(1000, 960, sample)});
        sample += 960;
    })) << recorder.error();
    const QByteArray recorded = recorder.finish();
    ASSERT_TRUE(recorder.error().empty()) << recorder.error();
    EXPECT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString();
    EXPECT_EQ(log.count_starting("[audio] output first PCM"), 1);

    const std::vector<double> window = test::loudest_window(test::left_channel(recorded), 9600);
    const double at_1k = test::tone_power(window, 1000);
    for (double other : {500.0, 700.0, 1300.0, 2000.0})
        EXPECT_GT(at_1k, 100 * test::tone_power(window, other)) << other << " Hz";
}

TEST(PulsePlayback, DecodedOpusToneReachesTheNullSink)
{
    const std::vector<QByteArray> packets = test::tone_packets();
    ASSERT_GE(packets.size(), 90u);
    PulseServer server;
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    MonitorRecorder recorder(server.address());
    ASSERT_TRUE(wait_until([&] { return recorder.recorded_bytes() >= 38400 || recorder.stopped(); }, 20000));
    Owner owner;
    auto output = owner.make();
    ASSERT_TRUE(wait_until([&] { return owner.ready == 1 || !owner.failures.isEmpty(); }, 20000));
    ASSERT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString();

    QStringList decoder_failures;
    std::atomic<int> decoded{0};
    auto frame_sink = output->frame_sink();
    auto decoder = std::make_unique<AsyncAudioDecoder>(
        [&decoded, frame_sink](const DecodedAudioFrame& f) {
            ++decoded;
            frame_sink(f);
        },
        [&](QString e) { decoder_failures << e; });
    auto sink = decoder->packet_sink();
    // The first packet waits for FFmpeg to load.
    sink(packets[0]);
    ASSERT_TRUE(wait_until([&] { return decoded.load() == 1 || !decoder_failures.isEmpty(); }, 30000));
    // Then the rest 100 ms ahead of the sink, as they would come for a sink
    // that keeps time, until the sink has played them out.
    const qint64 from = recorder.recorded_bytes();
    const int rest = int(packets.size()) - 1;
    ASSERT_TRUE(feed_at_sink_pace(recorder, from, rest, 100, [&](int i) { sink(packets[i + 1]); }))
        << recorder.error();
    ASSERT_TRUE(wait_until([&] { return played_ms(recorder, from) >= rest * 20 + 200 || recorder.stopped(); }))
        << recorder.error();
    const QByteArray recorded = recorder.finish();
    EXPECT_TRUE(decoder_failures.isEmpty()) << decoder_failures.join('\n').toStdString();
    EXPECT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString();
    decoder.reset();
    output.reset();

    const std::vector<double> window = test::loudest_window(test::left_channel(recorded), 9600);
    const double at_1k = test::tone_power(window, 1000);
    for (double other : {500.0, 700.0, 1300.0, 2000.0})
        EXPECT_GT(at_1k, 100 * test::tone_power(window, other)) << other << " Hz";
    EXPECT_TRUE(wait_until(
        [] {
            return QCoreApplication::instance()
                ->findChildren<AudioDecodeThread*>(QString(), Qt::FindDirectChildrenOnly)
                .isEmpty();
        },
        30000));
}

// A server started as a user's session starts it: its default sink, the
// always-sink's null output, has played ahead by its longest block (2 s)
// when the output connects, fresh from the server's start or resumed from
// its idle suspension for the output. The output still plays at once, and
// the tone fed at the pace it plays never waits more than the queue holds.
TEST(PulsePlayback, ToneReachesTheDefaultSinkOfAStockServer)
{
    if (PulseServer::stock_script().isEmpty())
        GTEST_SKIP() << "PulseAudio's default configuration (/etc/pulse/default.pa) is not installed";
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended sink" : "fresh sink");
        PulseServer server(PulseServer::Config::stock);
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        if (suspended) {
            ASSERT_TRUE(wait_until(
                [&] {
                    QThread::msleep(200);
                    return server.sink_state() == "SUSPENDED";
                },
                20000));
        }
        LogCapture log;
        Owner owner;
        auto output = owner.make();
        ASSERT_TRUE(wait_until([&] { return owner.ready == 1 || !owner.failures.isEmpty(); }, 20000));
        ASSERT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString();
        // Started after the output (a recorder resumes a suspended sink),
        // with long fragments, so it does not shorten the sink's blocks.
        MonitorRecorder recorder(server.address(), "@DEFAULT_MONITOR@", 384000);

        auto sink = output->frame_sink();
        QElapsedTimer clock;
        clock.start();
        int pushed_ms = 0;
        int sample = 0;
        while (pushed_ms < 2500 && owner.failures.isEmpty()) {
            if (pushed_ms < clock.elapsed() + 60) {
                DecodedAudioFrame f{48000, 2, 960, test::sine_pcm(1000, 960, sample)};
                sample += 960;
                sink(f);
                pushed_ms += 20;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
        wait_until([] { return false; }, 300);
        EXPECT_TRUE(owner.failures.isEmpty()) << owner.failures.join('\n').toStdString() << "\n"
                                              << log.lines().join('\n').toStdString();
        EXPECT_EQ(log.count_starting("[audio] pcm rejected"), 0);
        output.reset();
        // The 2 s fragment in which the output played.
        ASSERT_TRUE(wait_until([&] { return recorder.recorded_bytes() >= 384000 * 2 || recorder.stopped(); }, 20000));
        const QByteArray recorded = recorder.finish();
        ASSERT_TRUE(recorder.error().empty()) << recorder.error();
        const std::vector<double> window = test::loudest_window(test::left_channel(recorded), 9600);
        const double at_1k = test::tone_power(window, 1000);
        for (double other : {500.0, 700.0, 1300.0, 2000.0})
            EXPECT_GT(at_1k, 100 * test::tone_power(window, other)) << other << " Hz";
    }
}

TEST(PulsePlayback, ServerWithoutSinksHasNoDefaultDevice)
{
    PulseServer server(/*with_sink=*/false);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    LogCapture log;
    Owner owner;
    auto output = owner.make();
    ASSERT_TRUE(wait_until([&] { return !owner.failures.isEmpty(); }, 20000));
    EXPECT_EQ(owner.failures, QStringList{"系统没有可用音频输出设备，HRESULT 0x80070490"});
    std::lock_guard lock(owner.mutex);
    ASSERT_EQ(owner.exceptions.size(), 1u);
    EXPECT_EQ(owner.exceptions[0].stage, 1);
    EXPECT_EQ(owner.exceptions[0].audio_failure, 1);
    EXPECT_EQ(owner.exceptions[0].device_present, 0);
    // The server's own words come first, then the failure lines.
    const QStringList lines = log.lines();
    const int info = lines.indexOf(QRegularExpression("^\\[audio\\] pulseaudio error= .*"));
    const int failed = lines.indexOf(QRegularExpression("^\\[audio\\] output failed phase= device-query "
                                                        "backend=pulseaudio .*"));
    ASSERT_GE(info, 0);
    ASSERT_GE(failed, 0);
    EXPECT_LT(info, failed);
}

TEST(PulsePlayback, NoServerAtAll)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvane-test/native");
    Owner owner;
    auto output = owner.make();
    ASSERT_TRUE(wait_until([&] { return !owner.failures.isEmpty(); }, 20000));
    EXPECT_EQ(owner.failures, QStringList{"音频设备枚举失败，HRESULT 0x80070490"});
    qputenv("PULSE_SERVER", saved);
}

TEST(PulsePlayback, ServerGoingAwayMidPlayFailsWithCode11)
{
    auto server = std::make_unique<PulseServer>();
    ASSERT_TRUE(server->started()) << server->log().toStdString();
    Owner owner;
    auto output = owner.make();
    ASSERT_TRUE(wait_until([&] { return owner.ready == 1; }, 20000));
    auto sink = output->frame_sink();
    int sample = 0;
    auto push = [&] {
        DecodedAudioFrame f{48000, 2, 960, test::sine_pcm(1000, 960, sample)};
        sample += 960;
        sink(f);
    };
    for (int i = 0; i < 5; ++i)
        push();
    wait_until([] { return false; }, 200);
    server->stop();
    QElapsedTimer clock;
    clock.start();
    while (owner.failures.isEmpty() && clock.elapsed() < 20000) {
        push();
        wait_until([] { return false; }, 20);
    }
    ASSERT_EQ(owner.failures.size(), 1);
    std::lock_guard lock(owner.mutex);
    ASSERT_EQ(owner.exceptions.size(), 1u);
    EXPECT_EQ(owner.exceptions[0].audio_failure, 11) << owner.failures[0].toStdString();
    EXPECT_EQ(owner.exceptions[0].stage, 4);
    EXPECT_FALSE(output->is_ready());
}

}  // namespace
}  // namespace orvane::media
