#include "media/tests/backlog_flood.h"
#include "media/tests/clip_support.h"
#include "media/tests/wait_support.h"

#include "app/diagnostics/preview_stage_table.h"
#include "media/control_video_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace orvane::media;
using orvane::test::clip_units;
using orvane::test::run_events_for;
using orvane::test::wait_until;
using Result = ControlVideoDecoder::Result;

namespace {

// The centre luma of a CPU frame tells which solid picture it is.
int centre_luma(const NativeVideoFrame& frame)
{
    if (!frame.frame)
        return -1;
    return frame.frame->data[0][(frame.height / 2) * frame.frame->linesize[0] + frame.width / 2];
}

ControlVideoDecoder::Job marker_job(bool render, int marker, std::mutex& m, std::vector<int>& started)
{
    ControlVideoDecoder::Job job;
    job.render = render;
    job.work = [&m, &started, marker](ControlVideoDecoder::Presentation) {
        {
            std::lock_guard<std::mutex> lock(m);
            started.push_back(marker);
        }
        Result r;
        r.token = quint64(marker);
        r.ok = true;
        r.preview_only = true;
        return std::optional<Result>(r);
    };
    return job;
}

}  // namespace

TEST(ControlVideoCpu, StreamIdsAndUnknownIds)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    EXPECT_EQ(decoder.create_stream(), 1u);
    EXPECT_EQ(decoder.create_stream(), 2u);
    decoder.close_stream(2);
    EXPECT_EQ(decoder.create_stream(), 3u);

    bool called = false;
    decoder.set_result_callback([&](Result) { called = true; });
    const QByteArray packet = clip_units(QStringLiteral("solid_720x1280.h264"))[0];
    for (quint64 unknown : {quint64(0), quint64(2), quint64(9)}) {
        decoder.submit(unknown, packet, [] { return ControlVideoDecoder::Presentation(); });
        EXPECT_FALSE(decoder.packet_sink(unknown));
        decoder.set_frame_callback(unknown, [](NativeVideoFrame) {});
        decoder.set_stream_view(unknown, ControlVideoDecoder::Presentation());
        decoder.close_stream(unknown);
        EXPECT_EQ(decoder.last_frame(unknown).frame, nullptr);
    }
    EXPECT_EQ(decoder.queued_packets(), 0);
    run_events_for(200);
    EXPECT_FALSE(called);
}

TEST(ControlVideoCpu, PacketsDecodeInOrderOnTheWorkerThread)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    ASSERT_NE(decoder.worker_object(), nullptr);
    EXPECT_EQ(decoder.worker_object()->objectName(), QStringLiteral("controlVideoDecoderWorker"));
    EXPECT_EQ(decoder.worker_thread()->objectName(), QStringLiteral("controlVideoWorker"));
    EXPECT_EQ(decoder.worker_object()->thread(), decoder.worker_thread());
    Qt::HANDLE worker_id = nullptr;
    QMetaObject::invokeMethod(const_cast<QObject*>(decoder.worker_object()),
                              [&] { worker_id = QThread::currentThreadId(); }, Qt::BlockingQueuedConnection);

    std::vector<Result> results;
    bool on_gui = true;
    decoder.set_result_callback([&](Result r) {
        on_gui = on_gui && QThread::currentThread() == qApp->thread();
        results.push_back(r);
    });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder.create_stream();
    ControlVideoDecoder::Presentation view;
    view.display_size = QSize(360, 640);
    decoder.set_stream_view(id, view);
    auto sink = decoder.packet_sink(id);
    sink(units[0]);
    sink(units[1]);
    ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
    EXPECT_TRUE(on_gui);
    const int lumas[] = {16, 235};
    for (size_t k = 0; k < 2; ++k) {
        const Result& r = results[k];
        EXPECT_EQ(r.stream_id, id);
        EXPECT_EQ(r.packet_bytes, units[k].size());
        EXPECT_EQ(r.thread_id, worker_id);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_TRUE(r.frame.format == 0 || r.frame.format == 12);
        EXPECT_EQ(r.frame.device, nullptr);
        EXPECT_EQ(centre_luma(r.frame), lumas[k]);
        EXPECT_EQ(r.presentation.display_size, QSize(360, 640));
        EXPECT_GT(r.decode_ns, 0);
        EXPECT_FALSE(r.preview_only);
    }
    EXPECT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
}

TEST(ControlVideoCpu, MissingFfmpegFailsEachStreamOnce)
{
    set_control_video_runtime_dir_for_tests(QStringLiteral("/nonexistent/ffmpeg"));
    ControlVideoDecoder decoder(nullptr, nullptr);
    set_control_video_runtime_dir_for_tests(QString());
    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(r); });
    const QByteArray packet = clip_units(QStringLiteral("solid_720x1280.h264"))[0];
    const quint64 a = decoder.create_stream();
    const quint64 b = decoder.create_stream();
    for (int n = 0; n < 2; ++n) {
        decoder.submit(a, packet, [] { return ControlVideoDecoder::Presentation(); });
        decoder.submit(b, packet, [] { return ControlVideoDecoder::Presentation(); });
    }
    ASSERT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
    run_events_for(200);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].stream_id, a);
    EXPECT_EQ(results[1].stream_id, b);
    for (const Result& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("无法加载 FFmpeg 动态库："))) << r.error.toStdString();
        EXPECT_STREQ(r.diagnostics.step, "runtime");
        EXPECT_EQ(r.diagnostics.packet_bytes, packet.size());
    }
    EXPECT_EQ(results[0].error, results[1].error);
}

TEST(ControlVideoCpu, NoPictureYetIsNotAnError)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(r); });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const QByteArray params = units[0].left(units[0].indexOf(QByteArray("\x00\x00\x00\x01\x06", 5)));
    const quint64 id = decoder.create_stream();
    auto sink = decoder.packet_sink(id);
    sink(params);
    sink(units[0]);
    ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[0].ok);
    EXPECT_TRUE(results[0].error.isEmpty());
    EXPECT_STREQ(results[0].diagnostics.step, "receive");
    EXPECT_TRUE(results[1].ok);
}

TEST(ControlVideoCpu, OneJobInFlightAndRenderJobsOvertakeWaitingDecodes)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    std::mutex m;
    std::vector<int> started;
    std::vector<quint64> delivered;
    std::chrono::steady_clock::time_point first_callback_end;
    std::vector<std::chrono::steady_clock::time_point> start_times;
    decoder.set_result_callback([&](Result r) {
        delivered.push_back(r.token);
        if (r.token == 1) {
            // Hold the GUI thread: nothing else may start meanwhile.
            QThread::msleep(300);
            first_callback_end = std::chrono::steady_clock::now();
        }
    });
    auto timed = [&](bool render, int marker) {
        ControlVideoDecoder::Job job = marker_job(render, marker, m, started);
        auto inner = job.work;
        job.work = [&, inner](ControlVideoDecoder::Presentation p) {
            {
                std::lock_guard<std::mutex> lock(m);
                start_times.push_back(std::chrono::steady_clock::now());
            }
            return inner(p);
        };
        return job;
    };
    decoder.post_job(timed(false, 1));
    decoder.post_job(timed(false, 2));
    decoder.post_job(timed(false, 3));
    decoder.post_job(timed(false, 4));
    decoder.post_job(timed(true, 5));
    decoder.post_job(timed(true, 6));
    EXPECT_EQ(decoder.queued_packets(), 6);
    ASSERT_TRUE(wait_until([&] { return delivered.size() == 6; }));
    EXPECT_EQ(started, (std::vector<int>{1, 5, 6, 2, 3, 4}));
    EXPECT_EQ(delivered, (std::vector<quint64>{1, 5, 6, 2, 3, 4}));
    ASSERT_EQ(start_times.size(), 6u);
    EXPECT_GE(start_times[1], first_callback_end);
    EXPECT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
}

TEST(ControlVideoCpu, JobsAdvanceWithoutAResultCallback)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    std::mutex m;
    std::vector<int> started;
    for (int i = 1; i <= 3; ++i)
        decoder.post_job(marker_job(false, i, m, started));
    ASSERT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
}

TEST(ControlVideoCpu, QueuedPacketsCountUntilAcknowledged)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder.create_stream();
    auto sink = decoder.packet_sink(id);
    sink(units[0]);
    sink(units[1]);
    // Without the GUI thread's acknowledgement the first stays counted.
    QThread::msleep(300);
    EXPECT_EQ(decoder.queued_packets(), 2);
    ASSERT_TRUE(wait_until([&] { return decoder.queued_packets() == 0; }));
    decoder.close_stream(id);
    sink(units[2]);
    decoder.submit(id, units[2], [] { return ControlVideoDecoder::Presentation(); });
    EXPECT_EQ(decoder.queued_packets(), 0);
}

TEST(ControlVideoCpu, StageSamplesOnlyWhileTheTableIsActive)
{
    using namespace orvane::ui;
    ControlVideoDecoder decoder(nullptr, nullptr);
    int results = 0;
    QString errors;
    decoder.set_result_callback([&](Result r) {
        ++results;
        errors += r.error;
    });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder.create_stream();

    close_preview_stage_window();
    ASSERT_EQ(preview_stage_table().current_window, 0);
    const auto before = preview_stage_table().stages;
    decoder.packet_sink(id)(units[0]);
    ASSERT_TRUE(wait_until([&] { return results == 1; }));
    for (int s : {StageControlWorkerQueue, StageControlDecode, StageControlRender, StageControlGuiQueue})
        EXPECT_EQ(preview_stage_table().stages[size_t(s)].count, before[size_t(s)].count);

    reset_preview_stages();
    ASSERT_NE(preview_stage_table().current_window, 0);
    decoder.packet_sink(id)(units[1]);
    ASSERT_TRUE(wait_until([&] { return results == 2; }, 3000)) << decoder.queued_packets() << errors.toStdString();
    const auto& stages = preview_stage_table().stages;
    EXPECT_EQ(stages[StageControlWorkerQueue].count, 1u);
    EXPECT_EQ(stages[StageControlDecode].count, 1u);
    EXPECT_GT(stages[StageControlDecode].total_ns, 0u);
    EXPECT_EQ(stages[StageControlRender].count, 1u);
    EXPECT_EQ(stages[StageControlGuiQueue].count, 1u);

    // Picture results carry no decode time.
    std::mutex m;
    std::vector<int> started;
    decoder.post_job(marker_job(true, 1, m, started));
    ASSERT_TRUE(wait_until([&] { return results == 3; }));
    EXPECT_EQ(stages[StageControlDecode].count, 1u);
    EXPECT_EQ(stages[StageControlRender].count, 2u);
    close_preview_stage_window();
}

TEST(ControlVideoCpu, DestructionNeverWaitsAndDeliversNothingMore)
{
    auto decoder = std::make_unique<ControlVideoDecoder>(nullptr, nullptr);
    int delivered = 0;
    decoder->set_result_callback([&](Result) { ++delivered; });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder->create_stream();
    auto sink = decoder->packet_sink(id);
    for (int n = 0; n < 50; ++n)
        sink(units[size_t(n) % units.size()]);
    QPointer<QThread> thread = decoder->worker_thread();
    QElapsedTimer timer;
    timer.start();
    decoder.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    sink(units[0]);  // a sink that outlives its decoder is safe and silent
    ASSERT_TRUE(wait_until([&] { return thread.isNull(); }));
    run_events_for(200);
    EXPECT_EQ(delivered, 0);
}

TEST(ControlVideoCpu, CallbackThatDestroysTheDecoder)
{
    auto decoder = std::make_unique<ControlVideoDecoder>(nullptr, nullptr);
    int delivered = 0;
    decoder->set_result_callback([&](Result) {
        ++delivered;
        decoder.reset();
    });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const quint64 id = decoder->create_stream();
    auto sink = decoder->packet_sink(id);
    QPointer<QThread> thread = decoder->worker_thread();
    sink(units[0]);
    sink(units[1]);
    ASSERT_TRUE(wait_until([&] { return thread.isNull(); }));
    run_events_for(200);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(decoder, nullptr);
}

TEST(ControlVideoCpu, FourThreadsFeedFourStreams)
{
    ControlVideoDecoder decoder(nullptr, nullptr);
    std::map<quint64, std::vector<int>> seen;
    decoder.set_result_callback([&](Result r) { seen[r.stream_id].push_back(centre_luma(r.frame)); });
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const int lumas[] = {16, 235, 81, 145, 41, 170};
    std::vector<std::function<void(const QByteArray&)>> sinks;
    std::vector<quint64> ids;
    for (int s = 0; s < 4; ++s) {
        ids.push_back(decoder.create_stream());
        sinks.push_back(decoder.packet_sink(ids.back()));
    }
    std::vector<std::thread> feeders;
    for (int s = 0; s < 4; ++s)
        feeders.emplace_back([&, s] {
            for (int round = 0; round < 2; ++round)
                for (const QByteArray& unit : units)
                    sinks[size_t(s)](unit);
        });
    for (auto& t : feeders)
        t.join();
    ASSERT_TRUE(wait_until([&] {
        size_t total = 0;
        for (auto& e : seen)
            total += e.second.size();
        return total == 4 * 2 * units.size();
    }));
    std::vector<int> expected;
    for (int round = 0; round < 2; ++round)
        expected.insert(expected.end(), std::begin(lumas), std::end(lumas));
    for (quint64 id : ids)
        EXPECT_EQ(seen[id], expected) << id;
}

// A stream whose packets come faster than its pictures are taken drops its
// backlog and resumes at the next IDR picture; the held picture job and
// another stream's packets meanwhile all complete.
TEST(ControlVideoCpu, AFloodedStreamSkipsToTheNextIdrPicture)
{
    using orvane::test::luma_digest;
    for (const auto& c : orvane::test::flood_cases()) {
        std::atomic<qint64> clock{0};
        set_control_video_backlog_clock_for_tests([&clock] { return clock.load(); });
        ControlVideoDecoder decoder(nullptr, nullptr);
        const quint64 id = decoder.create_stream();
        const quint64 other = decoder.create_stream();
        set_control_video_backlog_clock_for_tests({});
        std::vector<QByteArray> pictures;
        std::vector<int> other_lumas;
        int picture_jobs = 0;
        decoder.set_result_callback([&](Result r) {
            if (r.stream_id == 0)
                ++picture_jobs;
            else if (r.stream_id == other)
                other_lumas.push_back(centre_luma(r.frame));
            else if (r.ok)
                pictures.push_back(luma_digest(r.frame.frame->data[0], r.frame.frame->linesize[0], r.frame.width,
                                               r.frame.height));
        });
        const auto solid = clip_units(QStringLiteral("solid_720x1280.h264"));
        orvane::test::flood_and_resume(decoder, id, clock, c, [&] { return pictures; }, [&] {
            auto sink = decoder.packet_sink(other);
            for (const QByteArray& unit : solid)
                sink(unit);
        });
        ASSERT_TRUE(wait_until([&] { return other_lumas.size() == solid.size(); })) << other_lumas.size();
        EXPECT_EQ(other_lumas, (std::vector<int>{16, 235, 81, 145, 41, 170}));
        EXPECT_EQ(picture_jobs, 1);
    }
}

TEST(DecodeBacklog, AccessUnitKinds)
{
    const auto bench = clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    const QByteArray idr = bench[0];
    const QByteArray sets = idr.left(idr.indexOf(QByteArray("\x00\x00\x00\x01\x06", 5)));
    const struct {
        const char* name;
        QByteArray unit;
        AccessUnitKind kind;
    } cases[] = {
        {"IDR with its parameter sets", idr, AccessUnitKind::idr_picture},
        {"IDR behind a 3-byte start code", QByteArray("\x00\x00\x01\x65\x88", 5), AccessUnitKind::idr_picture},
        {"P picture", bench[1], AccessUnitKind::other_picture},
        {"parameter sets only", sets, AccessUnitKind::parameters_only},
        {"delimiter only", QByteArray("\x00\x00\x00\x01\x09\xf0", 6), AccessUnitKind::nothing},
        {"no start code", QByteArray("\x65\x88\x84", 3), AccessUnitKind::nothing},
        {"empty", QByteArray(), AccessUnitKind::nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access_unit_kind(c.unit), c.kind) << c.name;
}

// A decoder's start-up (loading the runtime, the first picture) may keep
// the first units waiting over a second; once it is ready they count their
// wait from then, and only a decoder that stays behind skips.
TEST(DecodeBacklog, StartUpWaitIsNotABacklog)
{
    const auto bench = clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    qint64 now = 0;
    DecodeBacklog backlog(8, [&now] { return now; });
    const quint64 first = backlog.arrive(bench[0]).sequence;
    ASSERT_TRUE(backlog.start(first));
    const quint64 second = backlog.arrive(bench[1]).sequence;
    now = 1500;  // the first decode opened the decoder
    backlog.restart_waits();
    const DecodeBacklog::Admission third = backlog.arrive(bench[2]);
    EXPECT_NE(third.sequence, 0u);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_TRUE(backlog.start(second));
    now = 1500 + DecodeBacklog::kMaxWaitMs;  // and then it fell behind
    EXPECT_EQ(backlog.arrive(bench[3]).sequence, 0u);
    EXPECT_TRUE(backlog.skipping());
    EXPECT_FALSE(backlog.start(third.sequence));
}

// While a skip lasts, parameter sets still reach the decoder (an IDR picture
// may come without them); pictures and anything else go nowhere.
TEST(DecodeBacklog, ParameterSetsPassASkip)
{
    const auto bench = clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    const QByteArray sets = bench[0].left(bench[0].indexOf(QByteArray("\x00\x00\x00\x01\x06", 5)));
    DecodeBacklog backlog(7, [] { return qint64(0); });
    std::vector<quint64> admitted;
    for (int k = 0; k < DecodeBacklog::kMaxWaitingUnits; ++k)
        admitted.push_back(backlog.arrive(bench[size_t(k) + 1]).sequence);
    const DecodeBacklog::Admission first = backlog.arrive(bench[61]);
    EXPECT_EQ(first.sequence, 0u);
    EXPECT_TRUE(first.request_keyframe);
    EXPECT_TRUE(backlog.skipping());
    EXPECT_EQ(backlog.waiting(), 0);
    for (quint64 sequence : admitted) {
        EXPECT_TRUE(backlog.overtaken(sequence));
        EXPECT_FALSE(backlog.start(sequence));
    }
    EXPECT_EQ(backlog.arrive(QByteArray("\x00\x00\x00\x01\x09\xf0", 6)).sequence, 0u);
    const DecodeBacklog::Admission parameters = backlog.arrive(sets);
    EXPECT_NE(parameters.sequence, 0u);
    EXPECT_FALSE(parameters.request_keyframe);
    EXPECT_TRUE(backlog.skipping());
    EXPECT_TRUE(backlog.start(parameters.sequence));
    const DecodeBacklog::Admission resumed = backlog.arrive(bench[120]);
    EXPECT_GT(resumed.sequence, parameters.sequence);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_FALSE(backlog.overtaken(resumed.sequence));
}
