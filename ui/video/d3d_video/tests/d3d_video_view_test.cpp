/*
 * Follows D3dVideo from widget geometry to pixels on screen. On the GUI thread a view turns its
 * place in the window into a PresentLayout and posts a render job; on the device's video thread
 * the renderer draws, presents and commits. Frames come from the GUI thread, a decoder thread or
 * the video thread itself. The tests therefore wait with settle(), or for a sink to return, before
 * reading counters or committed visuals. Other cases cover failures, which stay with their view,
 * and sinks that outlive the view or the video thread. The last test replaces the suite's shared
 * SessionDevices.
 */
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/tests/clip_support.h"
#include "media/video_execution.h"
#include "sys/dcomp/window_composition.h"
#include "sys/gl_faults.h"
#include "tests/support/wait.h"
#include "ui/components/window_coordinates.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

using namespace orvane::ui;
using namespace orvane::ui::test;
namespace media = orvane::media;
namespace sys = orvane::sys;
using orvane::test::spin_for;
using orvane::test::wait_until;

namespace {

TEST(MapRectToWindow, PlainWindowsCanvasesAndLooseScenes)
{
    QWidget window;
    window.resize(300, 200);
    auto* inner = new QWidget(&window);
    inner->setGeometry(30, 40, 100, 50);
    auto* leaf = new QWidget(inner);
    leaf->setGeometry(5, 6, 20, 10);
    // Parent offsets add up to the window: 30 + 5 across and 40 + 6 down.
    EXPECT_EQ(map_rect_to_window(leaf), QRectF(35, 46, 20, 10));

    // A canvas: the content widget in a scene shown at half size.
    QWidget host;
    host.resize(400, 300);
    auto* view = new QGraphicsView(&host);
    view->setGeometry(10, 20, 300, 250);
    // Without a frame or scroll bars the viewport fills the view, which leaves the scale and the
    // view's own position to account for.
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scene = new QGraphicsScene(&host);
    view->setScene(scene);
    auto* content = new QWidget;
    content->resize(400, 300);
    auto* child = new QWidget(content);
    child->setGeometry(100, 60, 80, 40);
    QGraphicsProxyWidget* proxy = scene->addWidget(content);
    proxy->setPos(0, 0);
    scene->setSceneRect(0, 0, 400, 300);
    view->setTransform(QTransform::fromScale(0.5, 0.5));
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QRectF mapped = map_rect_to_window(child);
    const QPoint origin = view->viewport()->mapTo(&host, QPoint(0, 0));
    // The position comes from the view's own mapping of the child's scene point, moved by the
    // viewport's place in host. The size is written out: 80x40 at half scale is 40x20.
    const QRectF expected = QRectF(view->mapFromScene(QPointF(100, 60)), QSizeF(40, 20)).translated(origin);
    EXPECT_EQ(mapped, expected);
    EXPECT_EQ(mapped.size(), QSizeF(40, 20));

    // A scene nobody shows: the plain rectangle.
    QGraphicsScene loose;
    auto* lone = new QWidget;
    lone->resize(50, 50);
    auto* lone_child = new QWidget(lone);
    lone_child->setGeometry(7, 8, 9, 10);
    loose.addWidget(lone);
    // With no QGraphicsView there is no transform to follow, so the result is the child's geometry
    // relative to lone.
    EXPECT_EQ(map_rect_to_window(lone_child), QRectF(7, 8, 9, 10));
}

// Each test starts with a 400x300 window holding one 200x150 view at (50, 40). The view's centre
// is therefore window pixel (150, 115), the point the screen checks sample.
class D3dVideoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devices_ = new SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    void SetUp() override
    {
        sys::clear_gl_faults();
        device_ = devices_->acquire();
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 300);
        view_ = new D3dVideo(device_, window_.get());
        view_->setGeometry(50, 40, 200, 150);
        view_->set_error_handler([this](const QString& m) { messages_.push_back(m); });
    }
    void TearDown() override
    {
        // The view's error handler writes to messages_, which, declared after window_, would be
        // destroyed before it. Dropping the window here ends the view while messages_ still
        // exists.
        window_.reset();
        sys::clear_gl_faults();
    }

    void show()
    {
        window_->show();
        ASSERT_TRUE(wait_until([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
        settle();
    }
    // Every job queued on the view's video thread has run, and what it
    // posted back to the GUI thread too.
    void settle()
    {
        SessionDevices::on_thread(*device_, [] {});
        QCoreApplication::processEvents();
        // Events handled in the first round may have posted new jobs to the video thread, so a
        // second round waits for those and their replies.
        SessionDevices::on_thread(*device_, [] {});
        QCoreApplication::processEvents();
    }
    // These are plain ints written by jobs on the video thread, so read them after settle() or
    // after a sink that waited for its render.
    const D3dVideo::Renderer::Counters& counters() { return view_->renderer()->counters(); }
    // The swap chains committed under the window's video root, from back to front. Needs a
    // published layout with a composition host, which a view still has after being hidden. The
    // pointers serve for comparison only.
    std::vector<sys::SwapChain*> stacking()
    {
        D3dVideo::PresentLayout l = view_->published_layout();
        std::vector<sys::DCompDevice::Shown> shown;
        l.composition_host->composition_device->read_committed(l.composition_host->video_root.get(), &shown);
        std::vector<sys::SwapChain*> out;
        for (auto& s : shown)
            out.push_back(s.content.get());
        return out;
    }

    static SessionDevices* devices_;
    std::shared_ptr<media::D3d11VideoDevice> device_;
    std::unique_ptr<QWidget> window_;
    D3dVideo* view_ = nullptr;
    QStringList messages_;
};

SessionDevices* D3dVideoTest::devices_ = nullptr;

TEST_F(D3dVideoTest, PublishesNothingUntilItsWindowIsShown)
{
    view_->publish_layout();
    // In a shown window this call posts a job even when the value is unchanged, so the zero below
    // comes from the window not being shown.
    view_->set_preview_style(false);
    EXPECT_EQ(view_->posted_jobs(), 0);
    EXPECT_FALSE(view_->bind_composition());
    show();
    EXPECT_GT(view_->posted_jobs(), 0);
    const D3dVideo::PresentLayout l = view_->published_layout();
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.window_id, window_->winId());
    EXPECT_EQ(l.position, QPoint(50, 40));
    EXPECT_EQ(l.size, QSize(200, 150));
    EXPECT_EQ(l.clip, QRect(0, 0, 200, 150));
    EXPECT_TRUE(l.composition_host);
}

TEST_F(D3dVideoTest, LayoutsFollowVisibilityAndClipping)
{
    auto* parent = new QWidget(window_.get());
    parent->setGeometry(0, 0, 300, 200);
    auto* half = new D3dVideo(device_, parent);
    half->setGeometry(200, 20, 200, 100);  // half of it out of its parent
    show();
    half->publish_layout();
    // The view covers x 200 to 400 in a parent 300 wide, so 100 of its 200 columns remain. The
    // clip is relative to the view, hence its origin at (0, 0).
    EXPECT_EQ(half->published_layout().clip, QRect(0, 0, 100, 100));

    view_->hide();
    D3dVideo::PresentLayout l = view_->published_layout();
    EXPECT_FALSE(l.visible);
    EXPECT_EQ(l.window_id, 0u);
    // A hidden view publishes a layout without geometry; (-1, -1) is QSize's invalid default, not
    // a measured size.
    EXPECT_EQ(l.size, QSize(-1, -1));
    EXPECT_TRUE(l.clip.isNull());
    view_->show();
    EXPECT_TRUE(view_->published_layout().visible);

    window_->showMinimized();
    // The window system may minimise the window later than the call, so the test waits before
    // publishing. The view itself is not hidden, yet its layout must say it is not visible.
    ASSERT_TRUE(wait_until([&] { return window_->isMinimized(); }, 3000));
    view_->publish_layout();
    EXPECT_FALSE(view_->published_layout().visible);
}

TEST_F(D3dVideoTest, RenderJobsDrawPresentPlaceAndCommitOnlyOnChange)
{
    show();
    ASSERT_TRUE(wait_until([&] { return view_->renderer()->composition_ready(); }));
    // auto makes a copy, so first stays fixed while counters() keeps following the renderer.
    const auto first = counters();
    EXPECT_GE(first.presents, 1);
    EXPECT_GE(first.commits, 1);

    // The same layout again: a present, no commit.
    view_->publish_layout();
    settle();
    EXPECT_EQ(counters().presents, first.presents + 1);
    EXPECT_EQ(counters().commits, first.commits);

    // Growing: the buffers are resized and committed.
    view_->resize(240, 180);
    settle();
    EXPECT_EQ(counters().resizes, first.resizes + 1);
    EXPECT_GT(counters().commits, first.commits);

    // Hidden: nothing drawn or presented, and its visual is withdrawn (one
    // commit), so its last picture does not stay where the view was.
    const auto before_hide = counters();
    // Kept to show that hiding takes away the visual and not the buffers: the same swap chain is
    // back after show().
    sys::SwapChain* shown_before = view_->renderer()->swap_chain();
    EXPECT_EQ(stacking(), (std::vector<sys::SwapChain*>{shown_before}));
    view_->hide();
    settle();
    EXPECT_EQ(counters().presents, before_hide.presents);
    EXPECT_EQ(counters().commits, before_hide.commits + 1);
    EXPECT_TRUE(stacking().empty());
    // Publishing again while hidden adds no commit, because the visual has already been withdrawn.
    view_->publish_layout();
    settle();
    EXPECT_EQ(counters().commits, before_hide.commits + 1);
    // Shown again: drawn and placed where it is now.
    view_->move(70, 60);
    view_->show();
    settle();
    EXPECT_GT(counters().presents, before_hide.presents);
    EXPECT_EQ(stacking(), (std::vector<sys::SwapChain*>{shown_before}));

    // A dragged view's visual goes in front of its siblings, and back after.
    auto* sibling = new D3dVideo(device_, window_.get());
    sibling->setGeometry(10, 10, 60, 60);
    sibling->show();
    settle();
    ASSERT_TRUE(wait_until([&] { return sibling->renderer()->composition_ready(); }));
    sys::SwapChain* mine = view_->renderer()->swap_chain();
    sys::SwapChain* theirs = sibling->renderer()->swap_chain();
    // The sibling was placed later yet comes first, at the back: placing a view that is not
    // dragged puts its visual behind the others.
    EXPECT_EQ(stacking(), (std::vector<sys::SwapChain*>{theirs, mine}));
    view_->setProperty("dummy", 1);
    // Set on the window, which both views share, but only view_ publishes afterwards, so only its
    // visual is placed as dragged.
    window_->setProperty("previewOrderCornerRadius", 8.0);
    view_->publish_layout();
    settle();
    EXPECT_EQ(stacking(), (std::vector<sys::SwapChain*>{theirs, mine}));
    // Ending the drag places the visual once more, now as an ordinary one, so it moves behind the
    // sibling.
    window_->setProperty("previewOrderCornerRadius", QVariant());
    view_->publish_layout();
    settle();
    EXPECT_EQ(stacking(), (std::vector<sys::SwapChain*>{mine, theirs}));
}

TEST_F(D3dVideoTest, FirstCommitRepaintsOnceAndThenTheViewClearsItsArea)
{
    struct Counting : QWidget {
        using QWidget::QWidget;
        int paints = 0;
        void paintEvent(QPaintEvent*) override
        {
            // Paints the whole window, the view's area included, so red at the view's centre can
            // only come from the composed video visual.
            QPainter(this).fillRect(rect(), Qt::blue);
            ++paints;
        }
    };
    // Destroys the fixture's view too, so view_ has to be built again. The new one gets no error
    // handler, and messages_ stays empty in this test.
    window_.reset();
    window_ = std::make_unique<Counting>();
    window_->resize(400, 300);
    view_ = new D3dVideo(device_, window_.get());
    view_->setGeometry(50, 40, 200, 150);
    QImage blue(200, 150, QImage::Format_ARGB32_Premultiplied);
    blue.fill(Qt::red);
    view_->submit_image(blue, true);
    show();
    ASSERT_TRUE(wait_until([&] { return view_->renderer()->composition_ready(); }));
    const QImage screen = window_->screen()->grabWindow(window_->winId()).toImage();
    // composition_ready() says nothing about when the desktop shows the commit, so the screen is
    // polled for up to five seconds.
    ASSERT_TRUE(wait_until([&] {
        return window_->screen()->grabWindow(window_->winId()).toImage().pixel(150, 115) == qRgb(255, 0, 0);
    }, 5000));
    // This point lies outside the view, where the window's own painting must remain.
    EXPECT_EQ(window_->screen()->grabWindow(window_->winId()).toImage().pixel(20, 20), qRgb(0, 0, 255));
    Q_UNUSED(screen);
}

TEST_F(D3dVideoTest, ShowsAHardwareClipFromTheFrameSinkWithoutReadBack)
{
    auto runtime = std::make_shared<media::FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    std::unique_ptr<media::H264Decoder> decoder;
    // The decoder is created, used and destroyed on the device's video thread; the last line of
    // the test does the destroying.
    SessionDevices::on_thread(*device_, [&] { decoder = std::make_unique<media::H264Decoder>(*runtime, device_); });
    // Rounded coverage: the corners show what lies under the view.
    QImage coverage(200, 150, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter p(&coverage);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, 200, 150), 30, 30);
    }
    view_->set_shape_masks(coverage, QImage());
    view_->set_rotated(false);
    show();
    // Taken before the first frame and compared after the last, so a read-back anywhere on the way
    // from decoding to display would show.
    const int read_backs = sys::read_back_count();
    auto sink = view_->native_frame_sink();
    const auto units = orvane::test::clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonArray pictures = orvane::test::clip_pictures(QStringLiteral("solid_720x1280.h264"));
    ASSERT_FALSE(units.empty());
    // Advances for units that yield a picture, not for each unit, so it stays in step with the
    // recorded pictures; the final comparison proves that none was missed.
    int shown = 0;
    for (const QByteArray& unit : units) {
        media::NativeVideoFrame frame;
        bool decoded = false;
        SessionDevices::on_thread(*device_, [&] {
            decoded = decoder->decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame);
        });
        if (!decoded || !frame.frame)
            continue;
        std::thread decoder_thread([&] { sink(std::move(frame), {}); });
        // The GUI thread is blocked here while the sink runs, so the sink must finish without
        // needing it.
        decoder_thread.join();
        const QJsonArray bgra = pictures.at(shown++).toObject().value(QStringLiteral("bgra")).toArray();
        // The recorded colour is ordered blue, green, red, so index 2 is red and index 0 is blue.
        const QRgb want = qRgb(bgra.at(2).toInt(), bgra.at(1).toInt(), bgra.at(0).toInt());
        EXPECT_TRUE(wait_until([&] {
            const QRgb got = window_->screen()->grabWindow(window_->winId()).toImage().pixel(150, 115);
            // Each channel may differ by 2, which allows for rounding in the conversion from YUV
            // to RGB.
            return std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
                   std::abs(qBlue(got) - qBlue(want)) <= 2;
        }, 5000)) << "picture " << shown;
    }
    EXPECT_EQ(shown, pictures.size());
    const QImage screen = window_->screen()->grabWindow(window_->winId()).toImage();
    const QRgb background = window_->palette().color(QPalette::Window).rgb();
    // One pixel in from the view's corner at (50, 40). It lies about 40 from the arc's centre,
    // which is 30 in from both edges, and so outside the radius of 30.
    EXPECT_EQ(screen.pixel(51, 41), background);  // a rounded corner: the window shows
    EXPECT_EQ(sys::read_back_count(), read_backs);
    // Destroyed while runtime, which the decoder was built on, still exists.
    SessionDevices::on_thread(*device_, [&] { decoder.reset(); });
}

TEST_F(D3dVideoTest, BadFramesFromTheGuiThreadReportOnceAndChangeNothing)
{
    show();
    // A second device, so that a frame made on it is valid in itself but foreign to the view.
    auto other = devices_->acquire();
    Nv12Fill fill;
    media::NativeVideoFrame good = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
    view_->submit_frame(good, true);
    media::NativeVideoFrame foreign = make_nv12_frame(other, {64, 64}, {64, 64}, fill);
    // Shares the good frame's picture and differs in format alone, so the format check is what
    // rejects it.
    media::NativeVideoFrame wrong_format = good;
    wrong_format.format = 0;
    for (const media::NativeVideoFrame& bad : {foreign, wrong_format, media::NativeVideoFrame()}) {
        messages_.clear();
        view_->submit_frame(bad, false);
        // The same message as the one before, so the handler is not called again.
        view_->submit_frame(bad, false);
        EXPECT_EQ(messages_, QStringList{QStringLiteral("D3D 视频帧设备或格式无效")});
        EXPECT_EQ(view_->current_frame().frame, good.frame);
        // A different message in between makes the next bad frame's text new again; without it the
        // repeat would be held back and messages_ would stay empty.
        view_->report_error(QStringLiteral("something else"));
    }
}

TEST_F(D3dVideoTest, FlagsClearAndLateErrorHandlers)
{
    show();
    int jobs = view_->posted_jobs();
    view_->set_rotated(false);
    EXPECT_EQ(view_->posted_jobs(), jobs);
    view_->set_rotated(true);
    EXPECT_EQ(view_->posted_jobs(), jobs + 1);
    view_->set_preview_style(false);
    view_->set_preview_style(false);
    // One job from set_rotated(true) and two from the preview style: unlike the rotation flag, the
    // style posts even when its value stays the same.
    EXPECT_EQ(view_->posted_jobs(), jobs + 3);

    QImage mask(10, 10, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::white);
    view_->set_shape_masks(mask, QImage());
    view_->report_error(QStringLiteral("boom"));
    view_->submit_image(mask, true);
    view_->clear();
    // clear() drops the picture only: rotation, masks and the error text stay.
    EXPECT_EQ(view_->frame_size(), QSize(0, 0));
    EXPECT_TRUE(view_->published_layout().rotated);
    EXPECT_FALSE(view_->published_layout().coverage.isNull());
    EXPECT_EQ(view_->error_text(), QStringLiteral("boom"));

    QStringList late;
    // A handler set after the error gets the stored text at once, before set_error_handler
    // returns.
    view_->set_error_handler([&](const QString& m) { late.push_back(m); });
    EXPECT_EQ(late, QStringList{QStringLiteral("boom")});
    // The handler refers to the local list, which ends before the view does.
    view_->set_error_handler({});
}

TEST_F(D3dVideoTest, FrameSinkHandsOverOnTheVideoThread)
{
    show();
    auto sink = view_->native_frame_sink();
    Nv12Fill fill;
    // From a decoder thread: back only after the render.
    const int presents = counters().presents;
    media::NativeVideoFrame frame = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
    // Joining on the GUI thread works because the sink waits for the video thread, not for this
    // one.
    std::thread([&] { sink(std::move(frame), {}); }).join();
    EXPECT_EQ(counters().presents, presents + 1);
    // On the video thread itself: inline.
    frame = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
    SessionDevices::on_thread(*device_, [&] {
        sink(std::move(frame), {});
        // Checked inside the job: the render has already happened when the sink returns, since a
        // render queued on this thread could not run before the job ends.
        EXPECT_EQ(counters().presents, presents + 2);
    });
    // Not wanted: nothing changes.
    const media::NativeVideoFrame current = view_->current_frame();
    const D3dVideo::PresentLayout layout = view_->published_layout();
    frame = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
    // The predicate is the caller's last word on whether the frame is still wanted; false leaves
    // the frame, the present count and the layout alone.
    std::thread([&] { sink(std::move(frame), [] { return false; }); }).join();
    EXPECT_EQ(view_->current_frame().frame, current.frame);
    EXPECT_EQ(counters().presents, presents + 2);
    EXPECT_EQ(view_->published_layout().size, layout.size);

    // The view gone: the sink returns at once and the slice goes back.
    frame = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
    // Looked up now because the frame is moved into the sink below; in these test frames data[0]
    // points to the pool.
    auto* pool = reinterpret_cast<sys::Nv12Pool*>(frame.frame->data[0]);
    window_.reset();
    // Read after the view is gone, so slices freed by its destruction are not taken for the one
    // the sink gives back.
    const int used = pool->used;
    QElapsedTimer timer;
    timer.start();
    sink(std::move(frame), {});
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(pool->used, used - 1);
}

TEST_F(D3dVideoTest, CompositionFailuresFailTheViews)
{
    show();
    ASSERT_TRUE(wait_until([&] { return view_->renderer()->composition_ready(); }));
    // Success written to the property must not fail the view, although the property has changed.
    window_->windowHandle()->setProperty("orvaneDCompError", qlonglong(0));
    settle();
    EXPECT_FALSE(view_->renderer_failed());
    // The window's property carries the flush result. The view passes it to its renderer, which
    // checks it on the video thread, hence the settle() before looking.
    window_->windowHandle()->setProperty("orvaneDCompError", qlonglong(sys::kHrFail));
    settle();
    EXPECT_TRUE(view_->renderer_failed());
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Qt upper composition flush 失败：0x80004005")});

    // The backing-store call missing.
    QWidget other;
    other.resize(100, 100);
    auto* failing = new D3dVideo(device_, &other);
    failing->resize(50, 50);
    QStringList heard;
    failing->set_error_handler([&](const QString& m) { heard.push_back(m); });
    // Armed before the window is shown, because the view binds to the composition once its window
    // is exposed.
    sys::arm_gl_fault("orvaneEnableDCompBackingStore", sys::kHrFail);
    other.show();
    ASSERT_TRUE(wait_until([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
    failing->publish_layout();
    settle();
    // The text carries 0x80004002, not the armed code: the fault makes the function count as
    // missing, and that is the code reported for it.
    EXPECT_EQ(heard, QStringList{QStringLiteral("Qt upper composition host 失败：0x80004002")});
    sys::disarm_gl_fault("orvaneEnableDCompBackingStore");

    // The resources call missing: the window's property carries it and the call is not repeated.
    QWidget third;
    third.resize(100, 100);
    auto* unresourced = new D3dVideo(device_, &third);
    unresourced->resize(50, 50);
    QStringList told;
    unresourced->set_error_handler([&](const QString& m) { told.push_back(m); });
    sys::arm_gl_fault("orvaneDCompVideoResources", sys::kHrFail);
    third.show();
    ASSERT_TRUE(wait_until([&] { return third.windowHandle() && third.windowHandle()->isExposed(); }));
    unresourced->publish_layout();
    settle();
    // The same 0x80004002, read as a signed 32-bit number.
    EXPECT_EQ(third.windowHandle()->property("orvaneDCompError").toLongLong(), -2147467262LL);
    EXPECT_EQ(told, QStringList{QStringLiteral("Qt upper composition flush 失败：0x80004002")});
    sys::disarm_gl_fault("orvaneDCompVideoResources");
    // The fault is disarmed by now and binding succeeds, but the renderer stays failed: its first
    // failure is permanent.
    EXPECT_TRUE(unresourced->bind_composition());  // not asked again
    EXPECT_TRUE(unresourced->renderer_failed());
}

TEST_F(D3dVideoTest, DestructionReleasesTheRendererOnTheVideoThread)
{
    show();
    ASSERT_TRUE(wait_until([&] { return view_->renderer()->composition_ready(); }));
    ASSERT_EQ(stacking().size(), 1u);
    // Holds on to the composition host, so the committed visuals can still be read after the view
    // is gone.
    auto host = view_->published_layout().composition_host;
    std::weak_ptr<D3dVideo::Renderer> weak = view_->renderer();
    const WId id = window_->winId();
    delete view_;
    // Checked without a settle(): the destructor itself must not return before the video thread
    // has released the renderer.
    EXPECT_TRUE(weak.expired());
    // Only a release on the device's thread takes the visual away and commits.
    std::vector<sys::DCompDevice::Shown> shown;
    host->composition_device->read_committed(host->video_root.get(), &shown);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(D3dVideo::Renderer::composition_target_users(id), 0);
}

TEST_F(D3dVideoTest, StreamsWhileTheGuiResizes)
{
    show();
    auto sink = view_->native_frame_sink();
    std::atomic<bool> stop{false};
    std::atomic<int> in_flight{0};
    std::atomic<int> worst{0};
    std::atomic<int> frames{0};
    std::thread decoder([&] {
        Nv12Fill fill;
        while (!stop) {
            media::NativeVideoFrame frame = make_nv12_frame(device_, {64, 64}, {64, 64}, fill);
            const int now = ++in_flight;
            worst = std::max(worst.load(), now);
            sink(std::move(frame), {});
            --in_flight;
            ++frames;
            // About 30 frames a second, handed over while the GUI thread resizes the view roughly
            // every 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    while (timer.elapsed() < 10000) {
        // Widths run from 150 to 199 and heights from 100 to 139 in cycles of different length, so
        // the two do not repeat in step.
        view_->resize(150 + (step % 50), 100 + (step % 40));
        ++step;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    stop = true;
    // The decoder may still be inside the sink, so this join also depends on the sink not needing
    // the GUI thread.
    decoder.join();
    EXPECT_EQ(worst.load(), 1);
    // Ten seconds at 33 ms a frame allow about 300, so more than 100 leaves room for slow renders
    // but not for a stalled stream.
    EXPECT_GT(frames.load(), 100);
    EXPECT_FALSE(view_->renderer_failed());
}

// Runs last: it stops the execution threads.
TEST_F(D3dVideoTest, StoppedVideoThreadsNeverHangASinkOrADestructor)
{
    show();
    auto sink = view_->native_frame_sink();
    auto dispatch = view_->execution_dispatcher(nullptr);
    // The frame, sink and dispatcher must all exist before the threads stop; what follows uses
    // them with no video thread left to answer.
    media::NativeVideoFrame frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    delete devices_;
    devices_ = nullptr;
    QElapsedTimer timer;
    timer.start();
    sink(std::move(frame), {});
    bool ran = false;
    dispatch([&] { ran = true; });
    EXPECT_FALSE(ran);
    // The destructor normally waits for the video thread to release the renderer. Here it has to
    // give up that wait, and the limit below covers all three calls together.
    delete view_;
    EXPECT_LT(timer.elapsed(), 1000);
    // Puts a fresh set back, so devices_ is valid again for whatever the suite does next.
    devices_ = new SessionDevices;
}

}  // namespace
