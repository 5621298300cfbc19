// The client program's control window plays the demo device's sound on a
// PulseAudio server started the way a user's session starts it, with the
// distribution's default configuration (without a sound card its default
// sink is the always-sink's null output, suspended while idle). What plays
// is recorded from the default sink's monitor: the demo's 1 kHz tone has to
// be there nearly all the time, and the output never refuses a block.
//
// ORVANE_SOUND_SECONDS sets how long it listens (30 s by default);
// tests/sound_under_load runs it for minutes on a loaded machine.
#include "media/tests/pulse_server.h"
#include "media/tests/tone.h"
#include "tests/support/child_process.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using orvane::test::MonitorRecorder;
using orvane::test::PulseServer;

constexpr int kBytesPerSecond = 48000 * 4;
constexpr int kWindowSamples = 4800;  // 100 ms
constexpr double kToneHz = 1000;
// The demo's tone is a sine of amplitude 1/8 of full scale (about 4100);
// a window counts when the tone's amplitude there is at least a third of it.
constexpr double kMinAmplitude = 1400;

int listen_seconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ORVANE_SOUND_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 30;
}

// Amplitude of the tone in each 100 ms window of the left channel.
std::vector<double> tone_amplitudes(const QByteArray& pcm)
{
    const std::vector<double> left = orvane::test::left_channel(pcm);
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindowSamples <= left.size(); start += kWindowSamples) {
        const std::vector<double> window(left.begin() + start, left.begin() + start + kWindowSamples);
        out.push_back(2 * std::sqrt(orvane::test::tone_power(window, kToneHz)) / kWindowSamples);
    }
    return out;
}

TEST(QuillmoorSound, TheDemoTonePlaysOnAStockSoundServer)
{
    if (PulseServer::stock_script().isEmpty())
        GTEST_SKIP() << "PulseAudio's default configuration (/etc/pulse/default.pa) is not installed";
    PulseServer pulse(PulseServer::Config::stock);
    ASSERT_TRUE(pulse.started()) << pulse.log().toStdString();
    // Long fragments: the recorder leaves the sink's latency to the client
    // (a short one would wake the idle null sink up for it).
    MonitorRecorder recorder(pulse.address(), "@DEFAULT_MONITOR@", 2 * kBytesPerSecond);

    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin{QStringList{"--demo"}};
    ASSERT_TRUE(standin.started());
    QProcessEnvironment extra;
    extra.insert("ORVANE_RTC_LOOPBACK", "1");
    extra.insert("ORVANE_TEST_ACCOUNT", "13800000000:demo1234");
    auto client = orvane::test::start_seamed_client(standin, "control", {"--open-device", "101"}, extra);
    ASSERT_TRUE(client->started());
    ASSERT_FALSE(client->wait_for_line("[test-control] control window opened rent= 101", 60000).isEmpty())
        << client->exit_report().toStdString();
    ASSERT_FALSE(client->wait_for_line("[audio] output first PCM", 60000).isEmpty())
        << client->exit_report().toStdString();
    ASSERT_TRUE(recorder.error().empty()) << recorder.error();

    // Listen from the first block on.
    const qint64 from = recorder.recorded_bytes();
    const qint64 length = qint64(listen_seconds()) * kBytesPerSecond;
    QDeadlineTimer deadline(qint64(listen_seconds()) * 1000 + 60000);
    while (recorder.recorded_bytes() < from + length && !recorder.stopped() && !deadline.hasExpired()) {
        // Keep the client's lines read while it plays.
        client->read_line(200);
    }
    const QByteArray recorded = recorder.finish().mid(int(from), int(length));
    ASSERT_TRUE(recorder.error().empty()) << recorder.error();
    ASSERT_EQ(recorded.size(), length);

    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(20000), 0) << client->exit_report().toStdString();
    QStringList audio_lines;
    for (const QString& line : client->transcript())
        if (line.startsWith("[audio"))
            audio_lines << line;
    const QString audio_log = audio_lines.join('\n');
    EXPECT_FALSE(audio_log.contains("[audio] pcm rejected")) << audio_log.toStdString();
    EXPECT_FALSE(audio_log.contains("[audio] output failed")) << audio_log.toStdString();

    const std::vector<double> amplitudes = tone_amplitudes(recorded);
    int present = 0;
    QStringList quiet;
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
        if (amplitudes[i] >= kMinAmplitude)
            ++present;
        else if (quiet.size() < 40)
            quiet << QStringLiteral("%1 ms: %2").arg(i * 100).arg(amplitudes[i], 0, 'f', 0);
    }
    const double share = double(present) / double(amplitudes.size());
    std::printf("[sound] windows= %zu tone-present= %d share= %.4f\n", amplitudes.size(), present, share);
    EXPECT_GE(share, 0.95) << "windows without the tone (first 40):\n" << quiet.join('\n').toStdString();
    if (HasFailure())
        std::printf("[sound] the sound server's log:\n%s\n", qPrintable(pulse.log()));
}

}  // namespace
