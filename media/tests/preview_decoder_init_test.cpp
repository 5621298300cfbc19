// The first decodes of the process: one FFmpeg load shared by every preview
// decoder, whichever mode and thread comes first. Built twice: beside the
// FFmpeg libraries, and in a folder without them (ORVANE_NO_FFMPEG).
#include "media/preview_decoder.h"

#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/tests/clip_support.h"
#include "media/tests/log_capture.h"
#include "media/video_execution.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace orvane::media {
namespace {

using Result = PreviewDecoder::Result;
using media_test::LogCapture;
using media_test::wait_until;

// Feeds a CPU and a hardware decoder from two threads at once, then reads from the log how often
// FFmpeg was loaded.
TEST(PreviewDecoderFirstUse, OneLoadForBothModesAndAllThreads)
{
    // Created before the decoders, so the lines of the one-time load can't be missed.
    LogCapture log;
    QObject* execution = start_video_execution(qApp);
    DeviceCheck probe = create_probe_device();
    ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
    // The session device is acquired from the probe device, after that one has been attached to
    // its execution thread.
    ASSERT_TRUE(attach_to_execution_thread(*probe.device));
    DeviceCheck session = acquire_session_device(*probe.device);
    ASSERT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();

    const auto units = test::clip_units("solid_720x1280.h264");
    std::vector<Result> cpu_results, hw_results;
    {
        PreviewDecoder cpu(nullptr);
        PreviewDecoder hw(session.device);
        cpu.set_result_callback([&](Result r) { cpu_results.push_back(std::move(r)); });
        hw.set_result_callback([&](Result r) { hw_results.push_back(std::move(r)); });
        auto cpu_sink = cpu.packet_sink();
        auto hw_sink = hw.packet_sink();
        std::thread a([&] {
            for (const QByteArray& u : units)
                cpu_sink(u);
        });
        std::thread b([&] {
            for (const QByteArray& u : units)
                hw_sink(u);
        });
        // Both producers end before the first wait. The callbacks run on this thread while it
        // processes events, so the result vectors need no lock.
        a.join();
        b.join();
#ifdef ORVANE_NO_FFMPEG
        // The hardware stream stops at its first error, so waiting for one result per unit would
        // time out here; the CPU decoder answers each unit.
        ASSERT_TRUE(wait_until([&] { return cpu_results.size() == units.size() && !hw_results.empty(); }, 30000));
        // A predicate that stays false makes this a fixed 500 ms of event processing, time for a
        // surplus hardware result to show itself.
        wait_until([] { return false; }, 500);
        // A separate load from the same folder fails the same way and supplies the expected text,
        // so no message is spelled out in the test.
        FfmpegRuntime probe_runtime;
        ASSERT_FALSE(probe_runtime.load(QCoreApplication::applicationDirPath()));
        // Hardware: one result with the runtime's text, then nothing.
        ASSERT_EQ(hw_results.size(), 1u);
        EXPECT_EQ(hw_results[0].error, probe_runtime.error_text());
        EXPECT_STREQ(hw_results[0].diagnostics.step, "runtime");
        EXPECT_EQ(hw_results[0].diagnostics.packet_bytes, units[0].size());
        // CPU: every packet reports it and the decoder stays open.
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(cpu_results[i].error, probe_runtime.error_text());
            EXPECT_STREQ(cpu_results[i].diagnostics.step, "runtime");
            EXPECT_EQ(cpu_results[i].packet, units[i]);
        }
        cpu.submit(units[0]);
        ASSERT_TRUE(wait_until([&] { return cpu_results.size() == units.size() + 1; }, 30000));
        EXPECT_EQ(cpu_results.back().error, probe_runtime.error_text());
#else
        ASSERT_TRUE(wait_until([&] { return cpu_results.size() == units.size() && hw_results.size() == units.size(); },
                               30000));
        for (const Result& r : cpu_results)
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        for (const Result& r : hw_results)
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
#endif
    }
    // Comparing with a one-element list checks text and count together: a second load attempt
    // would add a second line and fail.
    EXPECT_EQ(log.lines_starting("[preview-decoder] FFmpeg initialization started"),
              QStringList{"[preview-decoder] FFmpeg initialization started"});
    const QStringList finished = log.lines_starting("[preview-decoder] FFmpeg initialization finished");
    ASSERT_EQ(finished.size(), 1);
#ifdef ORVANE_NO_FFMPEG
    const char* loaded = "false";
#else
    const char* loaded = "true";
#endif
    // The duration varies, so the line is matched by pattern; "loaded= true elapsed-ms= 12" at its
    // end would pass. The anchors reject extra text on either side.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[preview-decoder\\] FFmpeg initialization finished loaded= %1 "
                                                  "elapsed-ms= \\d+$")
                                       .arg(loaded))
                    .match(finished[0])
                    .hasMatch())
        << finished[0].toStdString();
    // The empty job queues behind the releases left by the two decoders, so these have run before
    // the devices and the execution object go.
    run_on_execution_thread(session.device->execution_index, [] {});
    session.device.reset();
    probe.device.reset();
    delete execution;
}

}  // namespace
}  // namespace orvane::media
