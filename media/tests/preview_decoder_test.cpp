/*
 * Exercises preview decoding in both modes: without a device the pictures come back as pixels and
 * images, with a session device they go out as native frames on an execution thread. A test
 * submits units and then spins wait_until; results arrive through the result callback on the test
 * thread while events are processed. Several tests depend on nothing being delivered before they
 * spin. The test hooks are static state of the decoder class and stay set until replaced. Junk
 * packets serve where order and count matter, real clips where pictures do.
 */
#include "media/preview_decoder.h"

#include "app/diagnostics/preview_stage_table.h"
#include "media/d3d11_video_device.h"
#include "media/decode_backlog.h"
#include "media/tests/clip_support.h"
#include "media/tests/log_capture.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace orvane::media {
namespace {

using Result = PreviewDecoder::Result;
using test::clip_units;
using media_test::LogCapture;
using media_test::wait_until;

// Counts decode jobs running at once.
struct JobWatch {
    // Atomic because the hook runs on decoding threads while the test thread reads the counters.
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    std::atomic<int> started{0};

    JobWatch()
    {
        PreviewDecoder::TestHooks hooks;
        hooks.job = [this](bool start) {
            if (start) {
                ++started;
                const int now = ++running;
                int seen = max_running;
                // A failed exchange reloads seen, so the loop ends as soon as the stored maximum
                // is at least now. With now at 2, a stored 1 is replaced by 2, while a stored 3 is
                // left alone.
                while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
                }
            } else {
                --running;
            }
        };
        PreviewDecoder::set_test_hooks(hooks);
    }
    // The hook captures this, so it is removed before the counters disappear. Tests declare the
    // watch ahead of the decoder, which is therefore destroyed first.
    ~JobWatch() { PreviewDecoder::set_test_hooks({}); }
};

struct Results {
    std::vector<Result> list;
    // The callback captures this, so the object must stay at its address for as long as results
    // can arrive. The list has no lock because delivery happens on the thread that spins.
    std::function<void(Result)> callback()
    {
        return [this](Result r) { list.push_back(std::move(r)); };
    }
};

QByteArray numbered_packet(int n)
{
    // The length is given because the literal starts with zero bytes, which would otherwise end it
    // at once: 4 prefix bytes, one more byte and the 8 characters of "garbage-" make 13. The
    // number keeps packets distinct, so order can be checked by comparing bytes.
    return QByteArray("\x00\x00\x00\x01\x09garbage-", 13) + QByteArray::number(n);
}

QColor centre(const QImage& image)
{
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// --- CPU mode -------------------------------------------------------------

TEST(PreviewDecoderCpu, ClipPicturesAndDisplayImage)
{
    const auto units = clip_units("solid_720x1280.h264");
    ASSERT_FALSE(units.empty());
    Results results;
    PreviewDecoder decoder(nullptr);
    decoder.set_result_callback(results.callback());
    decoder.set_display_target(QSize(300, 500), 1.5, false);
    for (const QByteArray& unit : units)
        decoder.submit(unit);
    ASSERT_TRUE(wait_until([&] { return results.list.size() == units.size(); }, 30000));
    int pictures = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Result& r = results.list[i];
        EXPECT_EQ(r.packet, units[i]) << i;
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        if (!r.has_frame)
            continue;
        ++pictures;
        EXPECT_EQ(r.width, 720);
        EXPECT_EQ(r.height, 1280);
        // Four bytes per pixel, 720 * 1280 * 4 = 3686400 in all; the buffer may be larger.
        ASSERT_GE(r.pixels.size(), std::size_t(720 * 1280 * 4));
        EXPECT_EQ(r.image.size(), QSize(720, 1280));
        EXPECT_EQ(r.image.format(), QImage::Format_RGB32);
        // The image owns its data, apart from the pixel buffer.
        const uchar* bits = r.image.constBits();
        EXPECT_TRUE(bits < r.pixels.data() || bits >= r.pixels.data() + r.pixels.size());
        // One comparison covers the whole picture because rows of 32-bit pixels have no padding
        // between them.
        EXPECT_EQ(std::memcmp(bits, r.pixels.data(), 720 * 1280 * 4), 0);
        // The target is 300x500 at ratio 1.5, so 450x750 device pixels. The picture is scaled to
        // cover it, by the larger of 450/720 = 0.625 and 750/1280 = 0.586, which gives 450x800.
        EXPECT_EQ(r.display_image.size(), QSize(450, 800));
        EXPECT_DOUBLE_EQ(r.display_image.devicePixelRatio(), 1.5);
        EXPECT_EQ(r.target, (PreviewDecoder::DisplayTarget{QSize(300, 500), 1.5, false}));
    }
    EXPECT_EQ(pictures, int(test::clip_pictures("solid_720x1280.h264").size()));
    // CPU mode keeps no native frame.
    EXPECT_TRUE(decoder.last_frame().frame == nullptr);
}

// No display target is set here: the decoder still reports that there is a picture and its size,
// but builds neither image.
TEST(PreviewDecoderCpu, EmptyTargetKeepsTheFrameFacts)
{
    const auto units = clip_units("solid_720x1280.h264");
    Results results;
    PreviewDecoder decoder(nullptr);
    decoder.set_result_callback(results.callback());
    for (const QByteArray& unit : units)
        decoder.submit(unit);
    ASSERT_TRUE(wait_until([&] { return results.list.size() == units.size(); }, 30000));
    const Result& r = results.list.back();
    EXPECT_TRUE(r.has_frame);
    EXPECT_EQ(r.width, 720);
    EXPECT_EQ(r.height, 1280);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_TRUE(r.display_image.isNull());
}

// A picture with a red block at its top-left corner.
Result marked_result(int w, int h)
{
    Result r;
    r.has_frame = true;
    r.width = w;
    r.height = h;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < h / 4; ++y)
        for (int x = 0; x < w / 4; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    // The rows of this format are unpadded, so the copy is exactly w * h * 4 bytes, laid out like
    // the decoder's own pixel buffer.
    r.pixels.assign(img.constBits(), img.constBits() + img.sizeInBytes());
    return r;
}

bool red_near(const QImage& img, int x, int y)
{
    const QColor c(img.pixel(x, y));
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

TEST(PreviewDecoderCpu, TurnsPicturesTowardsTheTarget)
{
    struct Case {
        const char* name;
        int w, h;
        bool landscape;
        QSize display;     // expected display image size (target 1:1 at ratio 1)
        bool red_left, red_top;
    };
    // A turn of -90 carries the red corner from top left to bottom left, a turn of +90 to top
    // right. The square case shows that a picture with equal sides is turned for a landscape
    // target as well.
    const std::vector<Case> cases = {
        {"portrait for landscape: -90", 40, 80, true, {80, 40}, true, false},
        {"landscape for portrait: +90", 80, 40, false, {40, 80}, false, true},
        {"square for landscape: -90", 60, 60, true, {60, 60}, true, false},
        {"portrait for portrait: as is", 40, 80, false, {40, 80}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = marked_result(c.w, c.h);
        r.render_images({c.display, 1.0, c.landscape});
        ASSERT_EQ(r.image.size(), QSize(c.w, c.h));
        ASSERT_EQ(r.display_image.size(), c.display);
        const QImage& d = r.display_image;
        // Samples two pixels in from the expected edges. For an 80x40 image with red at the bottom
        // left that is x = 2, y = 37.
        const int x = c.red_left ? 2 : d.width() - 3;
        const int y = c.red_top ? 2 : d.height() - 3;
        EXPECT_TRUE(red_near(d, x, y)) << x << "," << y;
        // The opposite corner, (77, 2) in that example, must still be white; otherwise an all-red
        // image would pass.
        EXPECT_FALSE(red_near(d, d.width() - 1 - x, d.height() - 1 - y));
    }
}

TEST(PreviewDecoderCpu, ConcurrentProducersDecodeOneAtATimeInQueueOrder)
{
    JobWatch watch;
    Results results;
    PreviewDecoder decoder(nullptr);
    decoder.set_result_callback(results.callback());
    auto sink = decoder.packet_sink();
    std::mutex order_mutex;
    std::vector<QByteArray> entered;
    std::thread producer([&] {
        for (int i = 0; i < 25; ++i) {
            // Held across both the recording and the sink call, so entered has the true queue
            // order. With a narrower lock the two threads could record in one order and enqueue in
            // the other.
            std::lock_guard lock(order_mutex);
            entered.push_back(numbered_packet(i));
            sink(entered.back());
        }
    });
    // Together fewer than the backlog's bound: none is skipped.
    for (int i = 1000; i < 1025; ++i) {
        std::lock_guard lock(order_mutex);
        entered.push_back(numbered_packet(i));
        decoder.submit(entered.back());
    }
    producer.join();
    ASSERT_TRUE(wait_until([&] { return results.list.size() == 50; }, 60000)) << results.list.size();
    for (std::size_t i = 0; i < entered.size(); ++i) {
        EXPECT_EQ(results.list[i].packet, entered[i]) << i;
        EXPECT_FALSE(results.list[i].has_frame);
        EXPECT_TRUE(results.list[i].error.isEmpty());  // CPU decode errors are reported, not fatal
    }
    // Two producers, yet no two jobs ever overlapped.
    EXPECT_EQ(watch.max_running.load(), 1);
}

TEST(PreviewDecoderCpu, NextDecodeWaitsForDelivery)
{
    JobWatch watch;
    PreviewDecoder decoder(nullptr);
    std::vector<QByteArray> seen;
    // Starts at a value no count can have, so a callback that didn't run can't look like a pass.
    int started_during_callback = -1;
    decoder.set_result_callback([&](Result r) {
        if (seen.empty()) {
            // Block the owner thread for a while, as a slow callback would.
            QThread::msleep(300);
            // The other four packets are already queued at this point. A count still at 1 after
            // the sleep shows that the next job starts only once the callback has returned.
            started_during_callback = watch.started.load();
        }
        seen.push_back(r.packet);
    });
    for (int i = 0; i < 5; ++i)
        decoder.submit(numbered_packet(i));
    ASSERT_TRUE(wait_until([&] { return seen.size() == 5; }, 30000));
    EXPECT_EQ(started_during_callback, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i], numbered_packet(i));
}

// A tile whose decoding falls more than a second of video behind skips to
// the next IDR picture and asks for one, instead of showing an ever older
// picture. Nothing is delivered while the test does not spin, so everything
// after the first unit waits.
TEST(PreviewDecoderCpu, FallenBehindSkipsToTheNextIdrPicture)
{
    const auto units = clip_units("bench_720x1280_30s.h264");  // an IDR picture every 60 units
    ASSERT_GE(units.size(), std::size_t(130));
    ASSERT_EQ(access_unit_kind(units[0]), AccessUnitKind::idr_picture);
    // Unit 60 is an IDR picture too, but it is dropped together with the backlog it belongs to, so
    // decoding can't resume before unit 120.
    ASSERT_EQ(access_unit_kind(units[60]), AccessUnitKind::idr_picture);
    ASSERT_EQ(access_unit_kind(units[120]), AccessUnitKind::idr_picture);
    LogCapture log;
    Results results;
    PreviewDecoder decoder(nullptr);
    int keyframe_requests = 0;
    decoder.set_keyframe_request_callback([&] { ++keyframe_requests; });
    decoder.set_result_callback(results.callback());
    for (int i = 0; i < 126; ++i)
        decoder.submit(units[std::size_t(i)]);
    // Of the 126 units, unit 0 and units 120 to 125 come through: 1 + 6 = 7.
    ASSERT_TRUE(wait_until([&] { return results.list.size() == 7; }, 30000)) << results.list.size();
    // Keeps processing events for 200 ms, so an eighth result would have time to arrive.
    wait_until([] { return false; }, 200);  // nothing more comes
    ASSERT_EQ(results.list.size(), 7u);
    // The first unit was being decoded; units 1-60 waited and went, 61-119
    // came during the skip; the IDR picture at 120 resumed it.
    EXPECT_EQ(results.list[0].packet, units[0]);
    for (int i = 1; i < 7; ++i) {
        // Result 1 maps to unit 120 and result 6 to unit 125.
        EXPECT_EQ(results.list[std::size_t(i)].packet, units[std::size_t(119 + i)]) << i;
        EXPECT_TRUE(results.list[std::size_t(i)].has_frame) << i;
        EXPECT_TRUE(results.list[std::size_t(i)].error.isEmpty()) << i;
    }
    // One request covers the whole skip, however many units are dropped during it.
    EXPECT_EQ(keyframe_requests, 1);
    EXPECT_EQ(log.count_starting("[video] decode backlog skip started"), 1);
    const QStringList ended = log.lines_starting("[video] decode backlog skip ended");
    ASSERT_EQ(ended.size(), 1);
    // Units 1 to 119: the 60 that were waiting plus the 59 that came during the skip.
    EXPECT_TRUE(ended[0].endsWith("dropped= 119")) << ended[0].toStdString();
}

TEST(PreviewDecoderCpu, TargetChangedAfterDecodingIsRenderedAgain)
{
    const auto units = clip_units("solid_720x1280.h264");
    // Also the guard that ends the chain: the hook changes the target on its first call only, so
    // the second re-render has nothing newer to follow.
    std::atomic<int> rerenders{0};
    PreviewDecoder decoder(nullptr);
    PreviewDecoder::TestHooks hooks;
    hooks.rerender = [&] {
        // A second change while the first re-render runs.
        if (++rerenders == 1)
            decoder.set_display_target(QSize(200, 100), 2.0, true);
    };
    PreviewDecoder::set_test_hooks(hooks);
    Results results;
    decoder.set_result_callback(results.callback());
    decoder.set_display_target(QSize(300, 500), 1.0, false);
    decoder.submit(units[0]);
    decoder.set_display_target(QSize(100, 200), 1.0, false);  // the job already took the old one
    for (std::size_t i = 1; i < units.size(); ++i)
        decoder.submit(units[i]);
    ASSERT_TRUE(wait_until([&] { return results.list.size() == units.size(); }, 30000));
    PreviewDecoder::set_test_hooks({});
    // Unit 0 was decoded for 300x500 and is re-rendered for 100x200; during that the hook sets
    // 200x100 at ratio 2, which costs the second pass. The later units are decoded after this
    // delivery, so they start with the final target and need no re-render.
    EXPECT_EQ(rerenders.load(), 2);
    const PreviewDecoder::DisplayTarget last{QSize(200, 100), 2.0, true};
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Result& r = results.list[i];
        EXPECT_EQ(r.packet, units[i]);
        EXPECT_EQ(r.target, last);
        if (r.has_frame) {
            // The scale is the larger of 400/1280 = 0.3125 and 200/720 = 0.278, and 720 * 0.3125 =
            // 225.
            EXPECT_EQ(r.display_image.size(), QSize(400, 225));  // 1280x720 turned, covering 400x200
            EXPECT_DOUBLE_EQ(r.display_image.devicePixelRatio(), 2.0);
        }
    }
}

TEST(PreviewDecoderCpu, WorkerToGuiStageOnlyInTheSameWindow)
{
    ui::reset_preview_stages();
    // A reference into the table, so later reads of stage.count see the current value.
    const auto& stage = ui::preview_stage_table().stages[ui::StageWorkerToGui];
    const std::uint64_t before = stage.count;
    Results results;
    PreviewDecoder decoder(nullptr);
    decoder.set_result_callback(results.callback());
    decoder.submit(numbered_packet(1));
    ASSERT_TRUE(wait_until([&] { return results.list.size() == 1; }));
    EXPECT_EQ(stage.count, before + 1);

    // A reset between the post and its arrival adds nothing.
    std::atomic<bool> posted{false};
    PreviewDecoder::TestHooks hooks;
    hooks.job = [&](bool start) {
        if (!start)
            posted = true;
    };
    PreviewDecoder::set_test_hooks(hooks);
    decoder.submit(numbered_packet(2));
    while (!posted)  // no events processed meanwhile
        QThread::msleep(5);
    // The job has ended but its result still waits for this thread's event loop, so the window
    // changes between the two ends of the measured stage.
    ui::reset_preview_stages();
    const std::uint64_t after_reset = stage.count;
    ASSERT_TRUE(wait_until([&] { return results.list.size() == 2; }));
    PreviewDecoder::set_test_hooks({});
    // The result itself was delivered; only its timing was left out, since it began in the earlier
    // window.
    EXPECT_EQ(stage.count, after_reset);

    // With the window closed, delivery goes on but the stage count stays where it was.
    ui::close_preview_stage_window();
    decoder.submit(numbered_packet(3));
    ASSERT_TRUE(wait_until([&] { return results.list.size() == 3; }));
    EXPECT_EQ(ui::preview_stage_table().stages[ui::StageWorkerToGui].count, after_reset);
}

TEST(PreviewDecoderCpu, DestroyedWhileDecoding)
{
    int delivered = 0;
    auto decoder = std::make_unique<PreviewDecoder>(nullptr);
    decoder->set_result_callback([&](Result) { ++delivered; });
    auto sink = decoder->packet_sink();
    for (int i = 0; i < 20; ++i)
        sink(numbered_packet(i));
    // No events have been processed since the packets were queued, so not one result has been
    // delivered yet and whatever is pending must be discarded.
    decoder.reset();
    // The sink is held separately and can outlive its decoder, so a call this late has to be
    // harmless.
    sink(numbered_packet(99));  // a no-op now
    wait_until([] { return false; }, 500);
    EXPECT_EQ(delivered, 0);
}

// --- Hardware mode ----------------------------------------------------------

class PreviewDecoderHardware : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: execution threads first, then the probe device attached to one of
        // them, then the session device acquired from the probe.
        execution_ = start_video_execution(qApp);
        DeviceCheck probe = create_probe_device();
        ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
        probe_ = probe.device;
        ASSERT_TRUE(attach_to_execution_thread(*probe_));
        DeviceCheck session = acquire_session_device(*probe_);
        ASSERT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();
        device_ = session.device;
        // Remembers the thread that serves the session device, so tests can compare it with the
        // thread their callbacks run on.
        ASSERT_TRUE(run_on_execution_thread(device_->execution_index, [&] {
            execution_thread_ = QThread::currentThread();
        }));
    }
    void TearDown() override
    {
        // Cleared here and not in the tests, because a failing ASSERT returns early and would
        // leave the fault or hook set for the next test.
        sys::clear_gl_faults();
        PreviewDecoder::set_test_hooks({});
        // Let the execution threads finish the releases queued to them.
        run_on_execution_thread(device_ ? device_->execution_index : 0, [] {});
        // Both references are dropped while the execution object still exists, and after the
        // queued releases have run.
        device_.reset();
        probe_.reset();
        delete execution_;
    }

    QObject* execution_ = nullptr;
    QThread* execution_thread_ = nullptr;
    std::shared_ptr<D3d11VideoDevice> probe_;
    std::shared_ptr<D3d11VideoDevice> device_;
};

TEST_F(PreviewDecoderHardware, FramesGoToTheCallbackOnTheDeviceThreadFirst)
{
    const auto units = clip_units("solid_720x1280.h264");
    const QJsonArray pictures = test::clip_pictures("solid_720x1280.h264");
    PreviewDecoder decoder(device_);
    EXPECT_TRUE(decoder.last_frame().frame == nullptr);
    std::mutex mutex;
    int frames = 0;
    bool on_device_thread = true;
    decoder.set_native_frame_callback([&](NativeVideoFrame f) {
        // Frames arrive on the execution thread and results on the test thread, so the frame count
        // they share needs the lock.
        std::lock_guard lock(mutex);
        ++frames;
        // The &= makes a single call on a wrong thread stick, whatever later calls do.
        on_device_thread &= QThread::currentThread() == execution_thread_;
        EXPECT_EQ(f.width, 720);
    });
    std::vector<Result> results;
    std::vector<int> frames_seen_at_delivery;
    decoder.set_result_callback([&](Result r) {
        std::lock_guard lock(mutex);
        // Notes how many native frames were already out when this result arrived. The third result
        // with a picture must see at least 3; a higher count is allowed.
        frames_seen_at_delivery.push_back(frames);
        results.push_back(std::move(r));
    });
    for (const QByteArray& unit : units)
        decoder.submit(unit);
    ASSERT_TRUE(wait_until([&] { return results.size() == units.size(); }, 30000));
    int with_frame = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        EXPECT_EQ(r.packet, units[i]);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        // In this mode the picture stays in the native frame, so pixels and image remain empty;
        // capture_image below reads it back on request.
        EXPECT_TRUE(r.pixels.empty());
        EXPECT_TRUE(r.image.isNull());
        if (r.has_frame) {
            ++with_frame;
            EXPECT_EQ(r.width, 720);
            EXPECT_EQ(r.height, 1280);
            EXPECT_GE(frames_seen_at_delivery[i], with_frame);  // the frame went out before its result
        }
    }
    EXPECT_EQ(with_frame, int(pictures.size()));
    EXPECT_TRUE(on_device_thread);

    const NativeVideoFrame last = decoder.last_frame();
    ASSERT_TRUE(last.frame != nullptr);
    const QImage shot = decoder.capture_image(last);
    ASSERT_EQ(shot.size(), QSize(720, 1280));
    // The expected colour is listed as blue, green, red. The picture is a solid colour, so one
    // pixel is enough, and a difference of 1 allows for rounding in the conversion.
    const QJsonArray bgra = pictures.last().toObject().value("bgra").toArray();
    const QColor c = centre(shot);
    EXPECT_NEAR(c.blue(), bgra[0].toInt(), 1);
    EXPECT_NEAR(c.green(), bgra[1].toInt(), 1);
    EXPECT_NEAR(c.red(), bgra[2].toInt(), 1);

    // Starts after the successful capture, so just the two calls below can add lines.
    LogCapture log;
    // An empty frame gives a null image quietly: it isn't treated as a failed read.
    EXPECT_TRUE(decoder.capture_image(NativeVideoFrame()).isNull());
    EXPECT_EQ(log.count_starting("[preview-screenshot]"), 0);

    // Makes reading the frame back fail, which must give a null image and exactly one log line
    // with quoted text.
    sys::arm_gl_fault("read_slice", static_cast<sys::HResult>(0x887A0005));
    EXPECT_TRUE(decoder.capture_image(last).isNull());
    const QStringList lines = log.lines_starting("[preview-screenshot]");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[preview-screenshot] \"")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("\"")) << lines[0].toStdString();
}

TEST_F(PreviewDecoderHardware, DecodeErrorClosesTheStream)
{
    const auto bad = clip_units("high10_720x1280.h264");
    const auto good = clip_units("solid_720x1280.h264");
    PreviewDecoder decoder(device_);
    std::atomic<int> frames{0};
    decoder.set_native_frame_callback([&](NativeVideoFrame) { ++frames; });
    std::vector<Result> results;
    decoder.set_result_callback([&](Result r) { results.push_back(std::move(r)); });
    for (const QByteArray& unit : bad)
        decoder.submit(unit);
    // The failing unit need not be the first, so the wait looks for an error anywhere in the
    // results.
    ASSERT_TRUE(wait_until([&] {
        return std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.error.isEmpty(); });
    }, 30000));
    // These units decode without error elsewhere, so silence now can only come from the stream
    // having been closed.
    for (const QByteArray& unit : good)
        decoder.submit(unit);
    wait_until([] { return false; }, 500);
    const auto errors = std::count_if(results.begin(), results.end(), [](const Result& r) { return !r.error.isEmpty(); });
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(results.back().error.isEmpty());  // nothing after the failing result
    EXPECT_EQ(frames.load(), 0);
}

TEST_F(PreviewDecoderHardware, ReleasedOnTheDeviceThread)
{
    const auto units = clip_units("solid_720x1280.h264");
    std::atomic<QThread*> released_on{nullptr};
    PreviewDecoder::TestHooks hooks;
    hooks.released = [&] { released_on = QThread::currentThread(); };
    PreviewDecoder::set_test_hooks(hooks);
    int delivered = 0;
    std::atomic<int> frames{0};
    auto decoder = std::make_unique<PreviewDecoder>(device_);
    decoder->set_result_callback([&](Result) { ++delivered; });
    decoder->set_native_frame_callback([&](NativeVideoFrame) { ++frames; });
    auto sink = decoder->packet_sink();
    for (const QByteArray& unit : units)
        sink(unit);
    // At least one frame must exist, so that the decoder has really been set up on the device
    // before it is destroyed.
    ASSERT_TRUE(wait_until([&] { return frames.load() >= 1; }, 30000));
    // Some results may already have come in while spinning. No events are processed between this
    // copy and the destruction, so the number can't move in between.
    const int delivered_at_destruction = delivered;
    decoder.reset();
    sink(units[0]);
    ASSERT_TRUE(wait_until([&] { return released_on.load() != nullptr; }, 30000));
    // The decoder is destroyed on the test thread, yet its release has to run on the thread that
    // serves the device.
    EXPECT_EQ(released_on.load(), execution_thread_);
    wait_until([] { return false; }, 300);
    EXPECT_EQ(delivered, delivered_at_destruction);
}

TEST(PreviewDecoderNoExecution, HardwareWithoutExecutionThreadFailsCleanly)
{
    // A session device whose execution thread does not exist (yet).
    QObject* execution = start_video_execution(qApp);
    DeviceCheck probe = create_probe_device();
    ASSERT_EQ(probe.state, DeviceCheck::ready) << probe.detail.toStdString();
    ASSERT_TRUE(attach_to_execution_thread(*probe.device));
    DeviceCheck session = acquire_session_device(*probe.device);
    ASSERT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();
    // Lets work already queued on that thread finish before the threads are taken down.
    run_on_execution_thread(0, [] {});
    // The session device is kept while its execution thread goes, which is the state under test;
    // the assertion below confirms that the lookup now finds nothing.
    delete execution;
    ASSERT_EQ(video_execution_context(session.device->execution_index), nullptr);

    std::vector<Result> results;
    {
        // The inner scope ends the decoder before the results are examined, so none can be added
        // afterwards.
        PreviewDecoder decoder(session.device);
        decoder.set_result_callback([&](Result r) { results.push_back(std::move(r)); });
        for (const QByteArray& unit : clip_units("solid_720x1280.h264"))
            decoder.submit(unit);
        ASSERT_TRUE(wait_until([&] { return !results.empty(); }, 10000));
        wait_until([] { return false; }, 300);
    }
    // The whole clip was submitted, but the first error closes a hardware stream, so one result is
    // all that may come.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "GPU 视频执行线程不存在");
    EXPECT_FALSE(results[0].has_frame);
}

}  // namespace
}  // namespace orvane::media
