/*
 * Tests audio playback in three layers against a fake device: the PCM queue alone, the sink driven
 * on the test thread, and the complete output with its worker thread. The numbers follow from 48
 * kHz stereo with 16-bit samples, which is 192 bytes a millisecond: a 960-sample block is 3840
 * bytes or 20 ms, the device buffer 19200 bytes or 100 ms, and the queue limit 46080 bytes or 240
 * ms. Data fills the device first and then the queue, and buffer events move it on as the device
 * plays. A block that does not fit is refused without dropping queued data, and the first failure
 * ends playback.
 */
#include "media/audio_output.h"
#include "media/pcm_stream.h"
#include "media/tests/log_capture.h"
#include "sys/fake_audio_backend.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>

namespace orvane::media {
namespace {

using sys::AudioSetupStep;
using sys::FakeAudioDevice;
using media_test::LogCapture;
using media_test::wait_until;

// Builds a block whose byte count matches its format: 960 samples in stereo give 960 * 2 * 2 =
// 3840 bytes. The three times differ from each other, so a test can tell if two of them were
// swapped.
DecodedAudioFrame block(int samples, int rate = 48000, int channels = 2)
{
    DecodedAudioFrame f;
    f.sample_rate = rate;
    f.channels = channels;
    f.samples = samples;
    f.pcm = QByteArray(channels * samples * 2, '\x11');
    f.payload_received_us = 1000;
    f.decode_queue_us = 20;
    f.decode_us = 30;
    return f;
}

// An audio sink driven directly on the test thread.
struct SinkHarness {
    // The sink is declared last and so destroyed first, while the device and the lists its
    // callbacks write to still exist.
    FakeAudioDevice device;
    std::shared_ptr<std::atomic<bool>> failed_flag = std::make_shared<std::atomic<bool>>(false);
    std::vector<core::ClientException> exceptions;
    QStringList failures;
    int ready = 0;
    std::unique_ptr<AudioSink> sink;

    SinkHarness()
    {
        sink = std::make_unique<AudioSink>(
            failed_flag, [this](core::ClientException e) { exceptions.push_back(e); }, device.factory());
        // Connected without a context object, so the slot runs directly on the emitting thread,
        // here the test thread, and the lists need no lock.
        QObject::connect(sink.get(), &AudioSink::failed, [this](const QString& e) { failures << e; });
        QObject::connect(sink.get(), &AudioSink::ready, [this] { ++ready; });
    }
};

// Worker threads are direct children of the application, so they can be found without going
// through the AudioOutput that started them.
QList<AudioThread*> audio_threads()
{
    return QCoreApplication::instance()->findChildren<AudioThread*>(QString(), Qt::FindDirectChildrenOnly);
}

// Each case queues a good block and then offers one that must be refused. The pending byte count
// has to stay that of the first block, so a refusal neither adds part of the new block nor
// discards the old one.
TEST(PcmStream, RefusesWithoutDroppingAnything)
{
    struct Case {
        const char* name;
        DecodedAudioFrame first;
        DecodedAudioFrame second;
        int code;
        const char* text;
    };
    DecodedAudioFrame short_pcm = block(960);
    // Leaves 3838 bytes while samples still says 960, so the block disagrees with itself.
    short_pcm.pcm.chop(2);
    DecodedAudioFrame no_samples = block(960);
    no_samples.samples = 0;
    // The format cases use blocks that are consistent in themselves, so they get past the size
    // check and reach the format comparison. In the last case 10560 samples are 42240 bytes, and
    // 961 more add 3844, which makes 46084: one stereo sample over the limit of 46080.
    const std::vector<Case> cases = {
        {"size mismatch", block(960), short_pcm, 5, "PCM 帧参数或字节数无效"},
        {"no samples", block(960), no_samples, 5, "PCM 帧参数或字节数无效"},
        {"rate change", block(960), block(960, 44100), 6, "PCM 流格式在播放期间改变"},
        {"channel change", block(960), block(960, 48000, 1), 6, "PCM 流格式在播放期间改变"},
        {"over 240 ms", block(11520 - 960), block(961), 7, "音频输出未及时消费，PCM 缓冲超过 240ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmStream stream;
        ASSERT_TRUE(stream.push_frame(c.first));
        EXPECT_FALSE(stream.push_frame(c.second));
        EXPECT_EQ(stream.error_code(), c.code);
        EXPECT_EQ(stream.error(), QString::fromUtf8(c.text));
        EXPECT_EQ(stream.pending_bytes(), c.first.pcm.size());
    }

    PcmStream exact;
    // The limit itself is allowed: 42240 + 3840 = 46080 is accepted.
    ASSERT_TRUE(exact.push_frame(block(11520 - 960)));
    EXPECT_TRUE(exact.push_frame(block(960)));  // exactly 46080 bytes
    EXPECT_EQ(exact.pending_bytes(), 46080);
    char buf[100];
    // Reading takes bytes out of the queue, so 46080 - 100 = 45980 remain.
    EXPECT_EQ(exact.read(buf, sizeof buf), 100);
    EXPECT_EQ(exact.pending_bytes(), 45980);
}

TEST(AudioSink, SetupFailuresCarryTextCodeAndStage)
{
    struct Case {
        AudioSetupStep step;
        std::int32_t hr;
        const char* text;
        int code;
        int stage;
        const char* phase;
    };
    // Failures up to creating the client give code 1 at stage 1, an unsupported format code 2 at
    // stage 2, and everything later code 9 at stage 3. The initialize step appears twice because
    // its result code decides between the last two. The EMFILE row shows how an errno is carried:
    // 24 is 0x18, which ends up in the low bits of 0x80070018.
    const std::vector<Case> cases = {
        {AudioSetupStep::runtime, sys::audio_hr::kFail, "音频线程 COM 初始化失败，HRESULT 0x80004005", 1, 1,
         "device-query"},
        {AudioSetupStep::enumerate, sys::audio_hr::kNotFound, "音频设备枚举失败，HRESULT 0x80070490", 1, 1,
         "device-query"},
        {AudioSetupStep::default_device, sys::audio_hr::kNotFound,
         "系统没有可用音频输出设备，HRESULT 0x80070490", 1, 1, "device-query"},
        {AudioSetupStep::create_client, sys::audio_hr::kFail, "音频客户端创建失败，HRESULT 0x80004005", 1, 1,
         "device-query"},
        {AudioSetupStep::initialize, sys::audio_hr::kUnsupportedFormat,
         "音频输出设备不支持 48000Hz / 2 声道 S16LE，HRESULT 0x88890008", 2, 2, "format-query"},
        {AudioSetupStep::initialize, sys::audio_hr::kFail, "系统音频初始化失败，HRESULT 0x80004005", 9, 3, "start"},
        {AudioSetupStep::create_event, sys::audio_hr::from_errno(EMFILE), "音频事件创建失败，HRESULT 0x80070018", 9, 3,
         "start"},
        {AudioSetupStep::set_event, sys::audio_hr::kFail, "音频事件注册失败，HRESULT 0x80004005", 9, 3, "start"},
        {AudioSetupStep::buffer_size, sys::audio_hr::kFail, "音频缓冲查询失败，HRESULT 0x80004005", 9, 3, "start"},
        {AudioSetupStep::render_service, sys::audio_hr::kFail, "音频渲染服务创建失败，HRESULT 0x80004005", 9, 3,
         "start"},
        {AudioSetupStep::device_period, sys::audio_hr::kFail, "音频周期查询失败，HRESULT 0x80004005", 9, 3, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        SinkHarness h;
        // Has to be set before start_output, which runs the setup steps.
        h.device.fail_step(c.step, c.hr);
        EXPECT_FALSE(h.sink->start_output());
        EXPECT_EQ(h.ready, 0);
        ASSERT_EQ(h.failures, QStringList{QString::fromUtf8(c.text)});
        ASSERT_EQ(h.exceptions.size(), 1u);
        const core::ClientException& e = h.exceptions[0];
        EXPECT_EQ(e.category, 1);
        EXPECT_EQ(e.stage, c.stage);
        EXPECT_EQ(e.audio_failure, c.code);
        // The 32-bit code is widened with its sign, so 0x80004005 is stored as -2147467259 and not
        // as a large positive number.
        EXPECT_EQ(e.error_code, std::int64_t(c.hr));
        EXPECT_EQ(e.sample_rate, 48000);
        EXPECT_EQ(e.channels, 2);
        EXPECT_EQ(e.sample_bits, 16);
        EXPECT_EQ(e.pending_bytes, 0);
        // The absence of a device is asserted just for the step that looks for the default one.
        if (c.step == AudioSetupStep::default_device) {
            EXPECT_EQ(e.device_present, 0);
        }
        if (c.code == 2) {
            EXPECT_EQ(e.format_supported, 0);
        }
        // Compares enumerators, so AudioSetupStep must keep its values in the order of the setup
        // steps; past the default device step a device is known to exist.
        if (c.step > AudioSetupStep::default_device) {
            EXPECT_EQ(e.device_present, 1);
        }
        EXPECT_EQ(log.count_starting(QStringLiteral("[audio] output failed phase= %1 backend=fake native-started= false")
                                         .arg(c.phase)),
                  1);
        EXPECT_FALSE(h.device.started());
    }
}

TEST(AudioSink, PlaybackFailuresAndRefusals)
{
    struct Case {
        const char* name;
        std::function<void(SinkHarness&)> arrange;
        bool start;
        DecodedAudioFrame frame;
        int code;
        const char* text;
        // Tells apart failures before and after queueing: a failed free-space query leaves 0
        // bytes, a failed write or start leaves the whole 3840-byte block.
        int pending_after = 0;  // a block taken before the write failed stays queued
    };
    // Takes off one whole stereo sample, leaving 3836 bytes; being a multiple of the frame size
    // does not make the block acceptable.
    DecodedAudioFrame bad_size = block(960);
    bad_size.pcm.chop(4);
    // The start row expects the write message because the device is started as part of the first
    // write, so both calls fail under the same text and code.
    const std::vector<Case> cases = {
        {"before open", {}, false, block(960), 3, "音频设备尚未就绪，收到 PCM 帧"},
        {"44100 Hz", {}, true, block(960, 44100), 4, "Opus PCM 格式与 RTC 协商的 48000Hz / 2 声道不一致"},
        {"mono", {}, true, block(960, 48000, 1), 4, "Opus PCM 格式与 RTC 协商的 48000Hz / 2 声道不一致"},
        {"size mismatch", {}, true, bad_size, 5, "PCM 帧参数或字节数无效"},
        {"free space", [](SinkHarness& h) { h.device.fail_call(FakeAudioDevice::Call::free_bytes, sys::audio_hr::kFail); },
         true, block(960), 11, "系统音频空闲缓冲查询失败，HRESULT 0x80004005"},
        {"write", [](SinkHarness& h) { h.device.fail_call(FakeAudioDevice::Call::write, sys::audio_hr::kFail); }, true,
         block(960), 11, "系统音频写入失败，HRESULT 0x80004005", 3840},
        {"start", [](SinkHarness& h) { h.device.fail_call(FakeAudioDevice::Call::start, sys::audio_hr::kNotFound); },
         true, block(960), 11, "系统音频写入失败，HRESULT 0x80070490", 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkHarness h;
        if (c.start) {
            ASSERT_TRUE(h.sink->start_output());
        }
        // Arranged after start_output, so that the setup succeeds and the playback call is the
        // first thing to fail.
        if (c.arrange)
            c.arrange(h);
        EXPECT_FALSE(h.sink->push_frame(c.frame, 0));
        ASSERT_EQ(h.failures, QStringList{QString::fromUtf8(c.text)});
        ASSERT_EQ(h.exceptions.size(), 1u);
        EXPECT_EQ(h.exceptions[0].audio_failure, c.code);
        // A block that comes before the device is open is reported at stage 1, the others at the
        // playback stage, 4.
        EXPECT_EQ(h.exceptions[0].stage, c.start ? 4 : 1);
        EXPECT_EQ(h.sink->stream().pending_bytes(), c.pending_after);
        EXPECT_EQ(h.exceptions[0].pending_bytes, c.pending_after);
        // The flag is shared with the code outside the sink, which can learn of the failure
        // through it.
        EXPECT_TRUE(h.failed_flag->load());
    }
}

TEST(AudioSink, Refuses240msBacklogWithoutDropping)
{
    LogCapture log;
    SinkHarness h;
    ASSERT_TRUE(h.sink->start_output());
    // A stalled device plays nothing, so what is written stays in its buffer and the later blocks
    // pile up in the queue.
    h.device.set_stalled(true);
    const DecodedAudioFrame b = block(960);  // 3840 bytes, 20 ms
    for (int i = 0; i < 5; ++i)              // fills the 100 ms device buffer
        ASSERT_TRUE(h.sink->push_frame(b, 1));
    // Five blocks of 3840 bytes fill the device buffer exactly, which leaves nothing in the queue.
    EXPECT_EQ(h.device.written_bytes(), 19200);
    EXPECT_EQ(h.device.start_calls(), 1);
    for (int i = 0; i < 12; ++i)  // the twelfth brings the queue to exactly 46080
        ASSERT_TRUE(h.sink->push_frame(b, 2)) << i;
    EXPECT_EQ(h.sink->stream().pending_bytes(), 46080);
    EXPECT_TRUE(h.failures.isEmpty());

    // The eighteenth block would bring the queue to 46080 + 3840 = 49920 bytes.
    EXPECT_FALSE(h.sink->push_frame(b, 3));
    const QString error = QStringLiteral("音频输出未及时消费，PCM 缓冲超过 240ms");
    ASSERT_EQ(h.failures, QStringList{error});
    const QStringList rejected = log.lines_starting("[audio] pcm rejected");
    ASSERT_EQ(rejected.size(), 1);
    // input-bytes is 18 * 3840 = 69120, so the refused block is counted as input although it was
    // not queued. Both worker-queue values are 3, the delay passed with the last push and the
    // largest so far. The sink's address and the elapsed time vary from run to run and are matched
    // loosely.
    static const QRegularExpression shape(
        "^\\[audio\\] pcm rejected sink= 0x[0-9a-f]+ elapsed-ms= \\d+ samples= 960 frame-bytes= 3840 "
        "pending-bytes= 46080 free-bytes= 0 buffer-bytes= 19200 period-bytes= 1920 backend=fake "
        "native-started= true native-hr= 0 input-bytes= 69120 written-bytes= 19200 last-write-bytes= 0 "
        "worker-queue-ms= 3 max-worker-queue-ms= 3 notify-count= 0 last-notify-ms= 0 last-notify-drain-ms= 0 "
        "error= (.*)$");
    const auto m = shape.match(rejected[0]);
    ASSERT_TRUE(m.hasMatch()) << rejected[0].toStdString();
    EXPECT_EQ(m.captured(1), error);

    ASSERT_EQ(h.exceptions.size(), 1u);
    const core::ClientException& e = h.exceptions[0];
    EXPECT_EQ(e.category, 1);
    EXPECT_EQ(e.stage, 4);
    EXPECT_EQ(e.audio_failure, 7);
    // The backlog is found by the sink's own check and no device call failed, so there is no code
    // to report.
    EXPECT_FALSE(e.error_code.has_value());
    EXPECT_EQ(e.sample_rate, 48000);
    EXPECT_EQ(e.channels, 2);
    EXPECT_EQ(e.sample_bits, 16);
    EXPECT_EQ(e.pending_bytes, 46080);
    EXPECT_EQ(e.device_present, 1);
    EXPECT_EQ(e.format_supported, 1);
    EXPECT_EQ(h.sink->stream().pending_bytes(), 46080);  // nothing dropped
    EXPECT_TRUE(h.device.stopped());
}

// The wrong sample rate ends playback. The three calls after it also return false but must add no
// signal, no exception and no log line, even though one of them offers a valid block.
TEST(AudioSink, OnlyTheFirstFailureCounts)
{
    LogCapture log;
    SinkHarness h;
    ASSERT_TRUE(h.sink->start_output());
    EXPECT_FALSE(h.sink->push_frame(block(960, 44100), 0));
    EXPECT_FALSE(h.sink->fail(QStringLiteral("later"), 9));
    EXPECT_FALSE(h.sink->push_frame(block(960), 0));
    EXPECT_FALSE(h.sink->fail_with_hresult(QStringLiteral("later"), 11));
    EXPECT_EQ(h.failures.size(), 1);
    EXPECT_EQ(h.exceptions.size(), 1u);
    EXPECT_EQ(log.count_starting("[audio] output worker failed thread= 0x"), 1);
    EXPECT_EQ(log.count_starting("[audio] output failed phase= playback"), 1);
    // The timing history is dumped once with the first failure, as one begin and end pair.
    EXPECT_EQ(log.count_starting("[audio-timing] begin"), 1);
    EXPECT_EQ(log.count_starting("[audio-timing] end"), 1);
    EXPECT_EQ(h.device.written_bytes(), 0);
}

TEST(AudioSink, BufferEventWithEmptyQueueWritesNothing)
{
    SinkHarness h;
    ASSERT_TRUE(h.sink->start_output());
    h.device.signal_buffer_event();
    // One buffer event leaves two records, the notification and then the drain it triggers, so
    // both must be there before either is read.
    ASSERT_TRUE(wait_until([&] { return h.sink->timing().recorded() >= 2; }));
    const AudioTimingSample notify = h.sink->timing().at(0);
    const AudioTimingSample drain = h.sink->timing().at(1);
    // The numbers are those spelled out in the dump's header: 0 is a push, 1 a drain and 2 a
    // notification.
    EXPECT_EQ(notify.event, 2);
    EXPECT_EQ(drain.event, 1);
    EXPECT_EQ(drain.written_bytes, 0);
    EXPECT_EQ(drain.free_bytes, 19200);
    EXPECT_EQ(h.device.written_bytes(), 0);
    // The device starts with the first data written, so an event on an empty queue must not start
    // it.
    EXPECT_EQ(h.device.start_calls(), 0);
}

// Follows the bytes through a refill: ten blocks are 38400 bytes, of which 19200 fill the device
// and 19200 wait. Playing 50 ms frees 50 * 192 = 9600, and the next event moves that much across,
// giving 28800 written and 9600 still waiting.
TEST(AudioSink, BufferEventsRefillTheDeviceAsItPlays)
{
    SinkHarness h;
    ASSERT_TRUE(h.sink->start_output());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(h.sink->push_frame(block(960), 0));
    EXPECT_EQ(h.device.written_bytes(), 19200);
    EXPECT_EQ(h.sink->stream().pending_bytes(), 19200);
    h.device.advance_ms(50);  // 9600 bytes played
    h.device.signal_buffer_event();
    // Waits because the refill happens in response to the event and not inside
    // signal_buffer_event.
    ASSERT_TRUE(wait_until([&] { return h.device.written_bytes() == 28800; }));
    EXPECT_EQ(h.sink->stream().pending_bytes(), 9600);
    EXPECT_EQ(h.device.written_data().size(), 28800);
}

TEST(AudioTiming, DumpShapeWindowAndRing)
{
    {
        LogCapture log;
        SinkHarness h;
        // The ring keeps 512 records, so of 600 the first 88 are overwritten. The oldest left has
        // time 88 and event 88 % 3 = 1, as the first sample line shows; with the begin and end
        // lines that makes 514 lines.
        for (int i = 0; i < 600; ++i)
            h.sink->timing().record(i, i % 3, -1, 0, -1, 0, 5, 5);
        h.sink->dump_timing(600);
        const QStringList lines = log.lines_starting("[audio-timing]");
        ASSERT_EQ(lines.size(), 514);
        EXPECT_EQ(lines.first(),
                  "[audio-timing] begin failure-us= 600 window-us= 1000000 history-capacity= 512 history-bytes= "
                  "45056 recorded= 512 event-0=push event-1=drain event-2=notify");
        // The record call leaves out the three decode times, and they print as -1, which sets
        // "unknown" apart from a measured 0.
        EXPECT_EQ(lines[1],
                  "[audio-timing] sample event= 1 at-us= 88 queued-ms= -1 frame-bytes= 0 free-bytes= -1 "
                  "written-bytes= 0 pending-before= 5 pending-after= 5 payload-received-us= -1 decode-queue-us= -1 "
                  "decode-us= -1");
        EXPECT_EQ(lines.last(), "[audio-timing] end");
    }
    {
        LogCapture log;
        SinkHarness h;
        const std::int64_t f = 5000000;
        // The window's lower edge is inclusive: a sample exactly 1000000 us before the failure is
        // kept and one a microsecond older is left out, so two of the three remain.
        for (std::int64_t at : {f - 1000001, f - 1000000, f})
            h.sink->timing().record(at, 0, 4, 3840, -1, 0, 0, 0);
        h.sink->dump_timing(f);
        const QStringList samples = log.lines_starting("[audio-timing] sample");
        ASSERT_EQ(samples.size(), 2);
        EXPECT_TRUE(samples[0].contains(QStringLiteral("at-us= %1 ").arg(f - 1000000)));
    }
    {
        LogCapture log;
        SinkHarness h;
        // An empty history still prints its begin and end lines, so a log reader can tell "nothing
        // recorded" from "no dump".
        h.sink->dump_timing(0);
        EXPECT_EQ(log.lines_starting("[audio-timing]"),
                  (QStringList{"[audio-timing] begin failure-us= 0 window-us= 1000000 history-capacity= 512 "
                               "history-bytes= 45056 recorded= 0 event-0=push event-1=drain event-2=notify",
                               "[audio-timing] end"}));
    }
}

TEST(AudioTiming, PushSampleCarriesDecodeTimes)
{
    SinkHarness h;
    ASSERT_TRUE(h.sink->start_output());
    ASSERT_TRUE(h.sink->push_frame(block(960), 7));
    // The push is recorded ahead of the drain that follows it, so it is entry 0. The block's own
    // times are copied into the record, next to the queue delay given to push_frame.
    const AudioTimingSample push = h.sink->timing().at(0);
    EXPECT_EQ(push.event, 0);
    EXPECT_EQ(push.queued_ms, 7);
    EXPECT_EQ(push.frame_bytes, 3840);
    EXPECT_EQ(push.payload_received_us, 1000);
    EXPECT_EQ(push.decode_queue_us, 20);
    EXPECT_EQ(push.decode_us, 30);
}

// Runs the whole output with its worker thread. The members belong to the fixture and each test
// holds the output in a local variable, so the output is gone before the device, the lists and the
// log capture are.
class AudioOutputTest : public ::testing::Test {
protected:
    LogCapture log;
    FakeAudioDevice device;
    QStringList failures;
    int ready = 0;
    std::vector<core::ClientException> exceptions;
    // Guards exceptions, whose callback is not tied to the main thread; the failure callback is
    // checked to run there, so failures goes without a lock.
    std::mutex exceptions_mutex;

    std::unique_ptr<AudioOutput> make_output()
    {
        return std::make_unique<AudioOutput>(
            [this](QString e) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                failures << e;
            },
            [this] { ++ready; },
            [this](core::ClientException e) {
                std::lock_guard lock(exceptions_mutex);
                exceptions.push_back(e);
            },
            device.factory());
    }
};

// Opening the device and starting it are separate events: the output reports ready with nothing
// playing, and the first block written starts the device.
TEST_F(AudioOutputTest, ReadyThenFirstBlockStartsTheDevice)
{
    auto output = make_output();
    ASSERT_TRUE(wait_until([&] { return ready == 1; }));
    EXPECT_TRUE(output->is_ready());
    // 19200 bytes are 100 ms of audio and 1920 bytes are 10 ms.
    EXPECT_EQ(log.lines_starting("[audio] output ready"),
              QStringList{"[audio] output ready backend=fake buffer-bytes= 19200 period-bytes= 1920"});
    EXPECT_EQ(device.start_calls(), 0);  // nothing starts before the first write

    auto sink = output->frame_sink();
    sink(block(960));
    ASSERT_TRUE(wait_until([&] { return device.written_bytes() == 3840; }));
    EXPECT_EQ(device.start_calls(), 1);
    EXPECT_TRUE(device.started());
    sink(block(960));
    ASSERT_TRUE(wait_until([&] { return device.written_bytes() == 7680; }));
    const QStringList first = log.lines_starting("[audio] output first PCM");
    // Two blocks were written, but the line marks the first one and must not repeat.
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\[audio\\] output first PCM sink= 0x[0-9a-f]+ input-bytes= 3840 "
                                   "written-bytes= 3840$")
                    .match(first[0])
                    .hasMatch())
        << first[0].toStdString();
    EXPECT_EQ(device.start_calls(), 1);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(AudioOutputTest, FailureReachesOwnerOnceOnItsThread)
{
    auto output = make_output();
    ASSERT_TRUE(wait_until([&] { return ready == 1; }));
    auto sink = output->frame_sink();
    sink(block(960, 44100));
    ASSERT_TRUE(wait_until([&] { return failures.size() == 1; }));
    sink(block(960, 44100));
    sink(block(960));
    // Sleeping gives the worker time to handle the two extra blocks; the events processed next
    // deliver whatever it posted to this thread, so a second report would be seen below.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, QStringList{"Opus PCM 格式与 RTC 协商的 48000Hz / 2 声道不一致"});
    EXPECT_FALSE(output->is_ready());
    std::lock_guard lock(exceptions_mutex);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].audio_failure, 4);
    EXPECT_EQ(device.written_bytes(), 0);
}

TEST_F(AudioOutputTest, NoDefaultDevice)
{
    // Set before the output exists, because it begins opening the device on its own once
    // constructed.
    device.fail_step(AudioSetupStep::default_device, sys::audio_hr::kNotFound);
    auto output = make_output();
    ASSERT_TRUE(wait_until([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0], "系统没有可用音频输出设备，HRESULT 0x80070490");
    EXPECT_EQ(ready, 0);
    std::lock_guard lock(exceptions_mutex);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].stage, 1);
    EXPECT_EQ(exceptions[0].audio_failure, 1);
    EXPECT_EQ(exceptions[0].device_present, 0);
}

TEST_F(AudioOutputTest, DestroyedWithBlocksInFlight)
{
    // Threads of earlier tests may still be winding down, so the new one is found by comparing the
    // lists from before and after construction.
    const QList<AudioThread*> threads_before = audio_threads();
    auto output = make_output();
    // Clears itself when the thread object is deleted, which is what the wait further down looks
    // for.
    QPointer<AudioThread> thread;
    for (AudioThread* t : audio_threads())
        if (!threads_before.contains(t))
            thread = t;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(wait_until([&] { return ready == 1; }));
    // With the device stalled, five blocks just fit its buffer, so the output is destroyed with
    // audio still unplayed and no backlog failure in play.
    device.set_stalled(true);
    auto sink = output->frame_sink();
    for (int i = 0; i < 5; ++i)
        sink(block(960));
    output.reset();
    sink(block(960));  // a retained sink posts nothing
    // The thread may end after the output's destructor has returned, so its deletion is awaited
    // before the device is inspected.
    ASSERT_TRUE(wait_until([&] { return thread.isNull(); }));
    EXPECT_TRUE(device.stopped());
    EXPECT_FALSE(device.started());
    // Delivers anything still posted to this thread, so that a late failure would be counted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.isEmpty());
    // An upper bound and not an exact count: blocks still on their way to the worker at
    // destruction may or may not have been written.
    EXPECT_LE(device.written_bytes(), 5 * 3840);
    EXPECT_EQ(log.count_starting("[audio] output failed"), 0);
}

}  // namespace
}  // namespace orvane::media
