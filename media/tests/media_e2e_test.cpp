// The stand-in device peer's stream through a realtime session into the
// decoders: H.264 into a CPU preview decoder, Opus through the
// audio decoder into an audio output.
#include "media/async_audio_decoder.h"
#include "media/audio_output.h"
#include "media/decode_backlog.h"
#include "media/preview_decoder.h"
#include "sys/fake_audio_backend.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/tests/rtc_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvane::media {
namespace {

using test::wait_until;
using transport::RealtimeSocket;

// Cuts the clip file into units using the JSON list, whose entries are offset and length pairs: an
// entry [100, 40] yields bytes 100 to 139. The result is empty if either file can't be opened, so
// callers check for that first.
QList<QByteArray> clip_units()
{
    QList<QByteArray> units;
    QFile data(test::source_path("standin/media/clip.h264"));
    QFile list(test::source_path("standin/media/clip.json"));
    if (!data.open(QIODevice::ReadOnly) || !list.open(QIODevice::ReadOnly))
        return units;
    const QByteArray bytes = data.readAll();
    for (const QJsonValue& v : QJsonDocument::fromJson(list.readAll()).array())
        units << bytes.mid(v.toArray()[0].toInt(), v.toArray()[1].toInt());
    return units;
}

QJsonObject peer_knobs()
{
    QJsonObject knobs;
    knobs.insert("reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}});
    knobs.insert("peer", QJsonObject{});
    return knobs;
}

class MediaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::set_rtc_loopback_only(true);
    }

    // Opens a session on the stand-in and waits until it is ready.
    void open(RealtimeSocket& socket, const QString& device)
    {
        node.set_knobs(device, peer_knobs());
        socket.open(
            test::make_plan(node.endpoint(device)), [](const QByteArray&) {}, [](const QString&) {},
            [this] { ++ready; }, [this](const QString& f) { failures << f; }, {}, [] {}, [](const QByteArray&) {});
        // A reported failure ends the wait too, so its text shows up at once instead of after 30
        // s. The ready count is not reset within a fixture, so the condition fits one session per
        // test.
        ASSERT_TRUE(wait_until([&] { return ready == 1 || !failures.isEmpty(); }, 30000));
        ASSERT_TRUE(failures.isEmpty()) << qPrintable(failures.join("|"));
    }

    // The results carry clip units in clip order (looping); the first may
    // start anywhere. A key-frame answer, or the skip of a decoder that fell
    // behind (on a loaded machine), jumps to an IDR picture.
    void expect_clip_pictures(const std::vector<PreviewDecoder::Result>& results, const QList<QByteArray>& units)
    {
        int pictures = 0;
        int previous = -1;
        int in_order = 0;
        for (const auto& r : results) {
            // indexOf compares whole byte arrays and gives -1 when none is equal, so a unit that
            // was cut or altered on the way is caught here.
            const int index = units.indexOf(r.packet);
            EXPECT_GE(index, 0) << "not a clip unit";
            // The modulo accepts the wrap of the looping clip: in a list of 60 units, 59 is
            // followed by 0.
            if (previous >= 0 && (index == (previous + 1) % units.size() ||
                                  access_unit_kind(r.packet) == AccessUnitKind::idr_picture))
                ++in_order;
            previous = index;
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            if (r.has_frame) {
                ++pictures;
                EXPECT_EQ(r.width, 720);
                EXPECT_EQ(r.height, 1280);
            }
        }
        EXPECT_GE(pictures, 10);
        // The first result has no predecessor and can't count, so n results give at most n - 1 in
        // order. The bound of n - 3 leaves room for two breaks: 20 results need 17.
        EXPECT_GE(in_order, int(results.size()) - 3);
    }

    test::RtcNode node{{"--peer"}};
    int ready = 0;
    QStringList failures;
};

TEST_F(MediaEndToEnd, ClipDecodesOnTheCpuPath)
{
    const QList<QByteArray> units = clip_units();
    ASSERT_FALSE(units.isEmpty());
    // A null device selects CPU decoding.
    PreviewDecoder decoder(nullptr);
    std::vector<PreviewDecoder::Result> results;
    decoder.set_result_callback([&](PreviewDecoder::Result r) { results.push_back(std::move(r)); });
    decoder.set_display_target(QSize(180, 320), 1.0, false);
    RealtimeSocket socket;
    socket.set_media_sinks(decoder.packet_sink(), {});
    open(socket, "cpu");
    ASSERT_TRUE(wait_until([&] { return results.size() >= 20; }, 30000));
    socket.close();
    expect_clip_pictures(results, units);
    for (const auto& r : results) {
        if (r.has_frame) {
            // 720x1280 and 180x320 have the same 9:16 shape, so the scaled picture fits the target
            // exactly with nothing left over.
            EXPECT_EQ(r.display_image.size(), QSize(180, 320));
        }
    }
}

TEST_F(MediaEndToEnd, OpusToneReachesTheAudioOutput)
{
    sys::FakeAudioDevice device;
    // The fake device plays in real time.
    QElapsedTimer clock;
    clock.start();
    QTimer ticker;
    // The timer fires from this thread's event loop, so the fake clock moves on just while the
    // test processes events.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        device.set_clock_ms(clock.elapsed());
        device.signal_buffer_event();
    });
    ticker.start(10);

    QStringList output_failures;
    int output_ready = 0;
    AudioOutput output([&](QString e) { output_failures << e; }, [&] { ++output_ready; }, {}, device.factory());
    // The output must be ready before any sound is sent to it, so a slow start isn't mistaken for
    // lost audio.
    ASSERT_TRUE(wait_until([&] { return output_ready == 1; }, 30000));

    std::mutex mutex;
    std::vector<DecodedAudioFrame> frames;
    auto frame_sink = output.frame_sink();
    QStringList decoder_failures;
    AsyncAudioDecoder decoder(
        [&](const DecodedAudioFrame& f) {
            {
                std::lock_guard lock(mutex);
                frames.push_back(f);
            }
            // Called after the lock is released, so the output's work never runs under the test's
            // mutex.
            frame_sink(f);
        },
        [&](QString e) { decoder_failures << e; });

    RealtimeSocket socket;
    socket.set_media_sinks([](const QByteArray&) {}, decoder.packet_sink());
    open(socket, "sound");
    ASSERT_TRUE(wait_until([&] { return device.written_bytes() >= 48000; }, 30000))
        << device.written_bytes() << " " << qPrintable(output_failures.join("|"));
    socket.close();
    EXPECT_TRUE(decoder_failures.isEmpty()) << qPrintable(decoder_failures.join("|"));
    EXPECT_TRUE(output_failures.isEmpty()) << qPrintable(output_failures.join("|"));
    // The decoder is still alive and its callback uses the same vector. Being declared last, the
    // lock is released before the decoder is destroyed, so a callback waiting for it can't block
    // the teardown.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        EXPECT_EQ(f.sample_rate, 48000);
        EXPECT_EQ(f.channels, 2);
        // The samples field counts per channel, at 2 bytes each: 20 ms at 48000 Hz is 960 samples,
        // so a stereo frame holds 2 * 960 * 2 = 3840 bytes.
        EXPECT_EQ(f.pcm.size(), f.channels * f.samples * 2);
    }
}

}  // namespace
}  // namespace orvane::media
