/*
 * Runs the asynchronous Opus decoder against a real FFmpeg runtime and checks the order, format
 * and content of its frames, its single failure report and its silence after destruction. Each
 * test pushes packets through the decoder's sink and waits, while a Collector records frames on
 * the decode thread and failures on the main thread. Fixed waits follow where a test must show
 * that nothing more arrives.
 */
#include "media/async_audio_decoder.h"
#include "media/ffmpeg_runtime.h"
#include "media/opus_pcm_decoder.h"
#include "media/tests/log_capture.h"
#include "media/tests/opus_packets.h"
#include "media/tests/tone.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::media {
namespace {

using media_test::wait_until;

// What the decoder's callbacks saw, guarded for the decode thread.
struct Collector {
    // Guards frames and thread_names, which the decode thread fills. The failure fields are used
    // without it, which holds as long as failures are delivered on the main thread.
    std::mutex mutex;
    std::vector<DecodedAudioFrame> frames;
    QStringList thread_names;
    QStringList failures;
    // Turns false for good after one call on another thread. It is also true when no failure came
    // at all, so a test has to check failures as well.
    bool failure_on_main_thread = true;

    // The callback keeps a pointer to this collector, so the collector is declared before the
    // decoder and outlives it.
    AsyncAudioDecoder::FrameCallback frame_callback()
    {
        return [this](const DecodedAudioFrame& f) {
            std::lock_guard lock(mutex);
            frames.push_back(f);
            thread_names << QThread::currentThread()->objectName();
        };
    }
    std::function<void(QString)> failure_callback()
    {
        return [this](QString text) {
            failure_on_main_thread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            failures << text;
        };
    }
    std::size_t frame_count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    QByteArray pcm()
    {
        std::lock_guard lock(mutex);
        QByteArray all;
        for (const auto& f : frames)
            all += f.pcm;
        return all;
    }
};

// Each test ends only when the decode threads it started are gone, so one
// test's FFmpeg unloading never overlaps the next test's loading.
class AsyncAudioDecoderTest : public ::testing::Test {
protected:
    // The decode threads are direct children of the application and can outlive the decoder that
    // started them, so the decoder's destruction at the end of the test body is not enough to wait
    // for.
    void TearDown() override
    {
        EXPECT_TRUE(wait_until(
            [] {
                return QCoreApplication::instance()
                    ->findChildren<AudioDecodeThread*>(QString(), Qt::FindDirectChildrenOnly)
                    .isEmpty();
            },
            30000));
    }
};

// Needs no decode thread and no loaded runtime, hence a plain TEST instead of the fixture.
TEST(OpusPcmDecoder, HeadIsTheFixedOpusHead)
{
    EXPECT_EQ(OpusPcmDecoder::opus_head(), QByteArray::fromHex("4f707573486561640102000080bb0000000000"));
    EXPECT_EQ(OpusPcmDecoder::opus_head().size(), 19);
    EXPECT_TRUE(OpusPcmDecoder::opus_head().startsWith("OpusHead"));
}

TEST_F(AsyncAudioDecoderTest, ToneDecodesInOrderOnItsThread)
{
    const std::vector<QByteArray> packets = test::tone_packets();
    ASSERT_GE(packets.size(), 90u);

    // The same packets decoded here, one after another, give the order to expect.
    FfmpegRuntime runtime;
    ASSERT_TRUE(runtime.load(QCoreApplication::applicationDirPath())) << runtime.error_text().toStdString();
    QByteArray expected;
    {
        // One decoder takes the whole sequence because Opus carries state from packet to packet; a
        // fresh decoder for each packet would give other samples.
        OpusPcmDecoder direct(&runtime);
        for (const QByteArray& p : packets) {
            DecodedAudioFrame f;
            ASSERT_TRUE(direct.decode(p, f)) << direct.error_text().toStdString();
            expected += f.pcm;
        }
    }

    Collector c;
    AsyncAudioDecoder decoder(c.frame_callback(), c.failure_callback());
    auto sink = decoder.packet_sink();
    for (const QByteArray& p : packets)  // before FFmpeg has loaded
        sink(p);
    // One frame for each packet is expected, so a packet lost while FFmpeg was still loading would
    // make this time out.
    ASSERT_TRUE(wait_until([&] { return c.frame_count() == packets.size(); }, 30000));
    EXPECT_TRUE(c.failures.isEmpty());
    std::lock_guard lock(c.mutex);
    for (const DecodedAudioFrame& f : c.frames) {
        EXPECT_EQ(f.sample_rate, 48000);
        EXPECT_EQ(f.channels, 2);
        EXPECT_GT(f.samples, 0);
        // Two bytes for each sample of each channel: 960 samples in stereo make 3840 bytes.
        EXPECT_EQ(f.pcm.size(), f.channels * f.samples * 2);
        EXPECT_GE(f.payload_received_us, 0);
        EXPECT_GE(f.decode_queue_us, 0);
        EXPECT_GE(f.decode_us, 0);
    }
    // The number of matching names equals the number of names, so no frame was delivered from a
    // different thread.
    EXPECT_EQ(c.thread_names.count("audioDecodeWorker"), c.thread_names.size());
    QByteArray all;
    for (const auto& f : c.frames)
        all += f.pcm;
    // Compared inside EXPECT_TRUE, so a mismatch does not print both PCM buffers.
    EXPECT_TRUE(all == expected) << "decoded out of order";

    // It is the committed 1 kHz tone.
    const std::vector<double> window = test::loudest_window(test::left_channel(all), 9600);
    // 9600 samples are 200 ms at 48 kHz, in which each frequency tested completes whole cycles
    // (500 Hz 100, 1250 Hz 250). The tone therefore leaks little into the others, and a factor of
    // 100 is a fair margin.
    const double at_1k = test::tone_power(window, 1000);
    for (double other : {500.0, 800.0, 1250.0, 2000.0})
        EXPECT_GT(at_1k, 100 * test::tone_power(window, other)) << other;
}

// The packet before the empty one still yields its frame, and the nine after it are ignored, which
// leaves one frame and one failure.
TEST_F(AsyncAudioDecoderTest, EmptyPacketFailsOnceThenSilence)
{
    Collector c;
    AsyncAudioDecoder decoder(c.frame_callback(), c.failure_callback());
    auto sink = decoder.packet_sink();
    const std::vector<QByteArray> packets = test::tone_packets();
    sink(packets[0]);
    sink(QByteArray());
    for (int i = 1; i < 10; ++i)
        sink(packets[i]);
    ASSERT_TRUE(wait_until([&] { return !c.failures.isEmpty(); }, 30000));
    // The predicate never holds, so this is a plain 300 ms wait in which a second failure or a
    // late frame would show up.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(c.failures,
              QStringList{"Opus 数据帧为空：Invalid data found when processing input (-1094995529)"})
        << c.failures.join('\n').toStdString();
    EXPECT_TRUE(c.failure_on_main_thread);
    EXPECT_EQ(c.frame_count(), 1u);
}

TEST_F(AsyncAudioDecoderTest, MalformedOpusFailsOnce)
{
    Collector c;
    AsyncAudioDecoder decoder(c.frame_callback(), c.failure_callback());
    auto sink = decoder.packet_sink();
    // A code-3 packet whose frame count claims more data than there is.
    sink(QByteArray::fromHex("ff ff ff ff 01 02"));
    for (const QByteArray& p : test::tone_packets())
        sink(p);
    ASSERT_TRUE(wait_until([&] { return !c.failures.isEmpty(); }, 30000));
    wait_until([] { return false; }, 300);
    ASSERT_EQ(c.failures.size(), 1);
    // Checks the shape of the message, not which decode step rejected the packet: a step name,
    // FFmpeg's text and a negative code.
    EXPECT_TRUE(QRegularExpression("^Opus \\S+：.+ \\(-\\d+\\)$").match(c.failures[0]).hasMatch())
        << c.failures[0].toStdString();
    // Valid packets follow the bad one, so zero frames shows that the failure is final.
    EXPECT_EQ(c.frame_count(), 0u);
}

TEST_F(AsyncAudioDecoderTest, MissingFfmpegGivesTheRuntimeText)
{
    QTemporaryDir empty;
    FfmpegRuntime probe;
    // Loading from the same empty folder supplies the text to expect, so the test does not depend
    // on its wording.
    ASSERT_FALSE(probe.load(empty.path()));
    Collector c;
    AsyncAudioDecoder decoder(c.frame_callback(), c.failure_callback(), empty.path());
    decoder.packet_sink()(test::tone_packets()[0]);
    ASSERT_TRUE(wait_until([&] { return !c.failures.isEmpty(); }, 30000));
    wait_until([] { return false; }, 200);
    EXPECT_EQ(c.failures, QStringList{probe.error_text()});
    EXPECT_EQ(c.frame_count(), 0u);
}

// The sink is kept beyond the decoder's life. Neither the packet queued just before destruction
// nor the one sent after it may reach a callback.
TEST_F(AsyncAudioDecoderTest, NothingAfterDestruction)
{
    Collector c;
    std::function<void(const QByteArray&)> sink;
    {
        AsyncAudioDecoder decoder(c.frame_callback(), c.failure_callback());
        sink = decoder.packet_sink();
        sink(QByteArray());  // would fail, but the decoder is gone first
    }
    sink(test::tone_packets()[0]);
    wait_until([] { return false; }, 1000);
    EXPECT_TRUE(c.failures.isEmpty());
    EXPECT_EQ(c.frame_count(), 0u);
}

TEST_F(AsyncAudioDecoderTest, EmptyFrameCallbackDiscardsFrames)
{
    Collector c;
    AsyncAudioDecoder decoder({}, c.failure_callback());
    auto sink = decoder.packet_sink();
    const std::vector<QByteArray> packets = test::tone_packets();
    for (int i = 0; i < 5; ++i)
        sink(packets[i]);
    // Gives the first five packets time to be decoded with no frame callback set; frames still on
    // their way at the switch could be counted with the later ones.
    wait_until([] { return false; }, 500);
    decoder.set_frame_callback(c.frame_callback());
    for (int i = 5; i < 10; ++i)
        sink(packets[i]);
    // Ten packets went in and five frames are expected, so those decoded earlier were discarded
    // and not held back for the new callback.
    ASSERT_TRUE(wait_until([&] { return c.frame_count() == 5; }, 30000))
        << c.frame_count() << " " << c.failures.join('\n').toStdString();
    EXPECT_TRUE(c.failures.isEmpty());
}

}  // namespace
}  // namespace orvane::media
