#pragma once

// Floods one stream of a control decoder with the bench clip while its worker
// is held, so its backlog passes the bound, and checks where it resumes.
#include "media/tests/clip_support.h"
#include "media/tests/log_capture.h"
#include "media/tests/wait_support.h"

#include "media/control_video_decoder.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QCoreApplication>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::test {

using media_test::LogCapture;

inline QByteArray luma_digest(const std::uint8_t* plane, int stride, int width, int height)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int row = 0; row < height; ++row)
        hash.addData(reinterpret_cast<const char*>(plane + std::ptrdiff_t(row) * stride), width);
    return hash.result();
}

// The pictures of units [from, to] decoded in order by a fresh software decoder.
inline std::vector<QByteArray> reference_lumas(const std::vector<QByteArray>& units, int from, int to)
{
    auto runtime = std::make_shared<media::FfmpegRuntime>();
    std::vector<QByteArray> out;
    if (!runtime->load(QCoreApplication::applicationDirPath()))
        return out;
    media::H264Decoder decoder(*runtime, nullptr);
    for (int k = from; k <= to; ++k) {
        media::NativeVideoFrame frame;
        const QByteArray& unit = units[size_t(k)];
        if (decoder.decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame))
            out.push_back(luma_digest(frame.frame->data[0], frame.frame->linesize[0], frame.width, frame.height));
    }
    return out;
}

// Keeps the decoder's worker busy in a picture job until released.
class WorkerHold {
public:
    explicit WorkerHold(media::ControlVideoDecoder& decoder) : state_(std::make_shared<State>())
    {
        media::ControlVideoDecoder::Job job;
        job.render = true;
        job.work = [state = state_](media::ControlVideoDecoder::Presentation) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
            media::ControlVideoDecoder::Result result;
            result.preview_only = true;
            return std::optional<media::ControlVideoDecoder::Result>(result);
        };
        decoder.post_job(std::move(job));
    }
    ~WorkerHold() { release(); }
    void release()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// Units 1..burst arrive at clock 0, then the clock moves on by advance_ms and
// units burst+1..last arrive; decoding resumes at the IDR picture `resume`.
struct FloodCase {
    const char* name;
    int burst;
    qint64 advance_ms;
    int last;
    int resume;
    const char* started;
    const char* ended;
};

inline const std::vector<FloodCase>& flood_cases()
{
    static const std::vector<FloodCase> cases = {
        {"sixty waiting units", 150, 0, 150, 120, "queue= 60 oldest_wait_ms= 0", "dropped= 119"},
        {"a unit waiting a second", 5, 1000, 65, 60, "queue= 5 oldest_wait_ms= 1000", "dropped= 59"},
    };
    return cases;
}

// Pictures of the stream so far as luma digests, in decoding order.
using PictureLog = std::function<std::vector<QByteArray>()>;

// Unit 0 is decoded first, so the stream's decoder holds state when the
// flood comes; then the worker is held while the units arrive (and
// during_hold runs).
inline void flood_and_resume(media::ControlVideoDecoder& decoder, quint64 id, std::atomic<qint64>& clock,
                             const FloodCase& c, const PictureLog& pictures,
                             const std::function<void()>& during_hold = {})
{
    SCOPED_TRACE(c.name);
    const auto units = clip_units(QStringLiteral("bench_720x1280_30s.h264"));
    ASSERT_GT(units.size(), size_t(c.last));
    std::vector<quint64> requests;
    decoder.set_keyframe_request_callback([&](quint64 stream) { requests.push_back(stream); });
    LogCapture log;
    auto sink = decoder.packet_sink(id);
    sink(units[0]);
    ASSERT_TRUE(wait_until([&] { return pictures().size() == 1; }));

    int most_waiting = 0;
    {
        WorkerHold hold(decoder);
        for (int k = 1; k <= c.last; ++k) {
            if (k == c.burst + 1)
                clock += c.advance_ms;
            sink(units[size_t(k)]);
            most_waiting = std::max(most_waiting, decoder.waiting_packets(id));
        }
        EXPECT_EQ(decoder.waiting_packets(id), c.last - c.resume + 1);
        if (during_hold)
            during_hold();
    }
    EXPECT_LE(most_waiting, media::DecodeBacklog::kMaxWaitingUnits);

    const size_t expected = 1 + size_t(c.last - c.resume + 1);
    ASSERT_TRUE(wait_until([&] { return pictures().size() == expected && decoder.queued_packets() == 0; }))
        << pictures().size() << " pictures, " << decoder.queued_packets() << " queued";
    wait_until([&] { return !requests.empty(); });
    EXPECT_EQ(requests, std::vector<quint64>{id});

    std::vector<QByteArray> want = reference_lumas(units, 0, 0);
    const std::vector<QByteArray> resumed = reference_lumas(units, c.resume, c.last);
    want.insert(want.end(), resumed.begin(), resumed.end());
    EXPECT_EQ(pictures(), want);

    const QString stream = QStringLiteral("stream= %1 ").arg(id);
    const QStringList started = log.lines_starting(QStringLiteral("[video] decode backlog skip started"));
    const QStringList ended = log.lines_starting(QStringLiteral("[video] decode backlog skip ended"));
    ASSERT_EQ(started.size(), 1) << started.join('\n').toStdString();
    ASSERT_EQ(ended.size(), 1) << ended.join('\n').toStdString();
    EXPECT_EQ(started[0], QStringLiteral("[video] decode backlog skip started ") + stream + QLatin1String(c.started));
    EXPECT_EQ(ended[0], QStringLiteral("[video] decode backlog skip ended ") + stream + QLatin1String(c.ended));
    decoder.set_keyframe_request_callback({});
}

}  // namespace orvane::test
