/*
 * Tests the composition layer on shown windows, through the functions that platform_function hands
 * out by name. The usual path is to enable composition on a window, fetch its device, root visual
 * and lock, hang swap chains on visuals under the root, and Commit; later Presents show without
 * another Commit. Results come from compose, which computes the picture as an image, from grabs of
 * the screen, or from the committed tree. The tests share one DeviceThread, and drawing into the
 * swap chains goes through it, so the test thread can compose while another thread presents.
 */
#include "sys/dcomp/tests/composition_fixture.h"
#include "sys/dcomp/video_root.h"
#include "sys/frame_trace.h"
#include "sys/gl_faults.h"
#include "tests/support/wait.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvane::sys;
using namespace orvane::sys::test;
using orvane::test::spin_for;
using orvane::test::wait_until;

namespace {

// The code armed as the Commit fault; Commit is expected to hand back the same value.
constexpr HResult kHrCommitLost = kHrDeviceRemoved;

// What orvaneDCompVideoResources hands out for one window. A test may hold these references longer
// than the native window lives, and the lock is the one that Commit takes.
struct Resources {
    ComPtr<DCompDevice> device;
    ComPtr<DCompVisual> root;
    QSharedPointer<QMutex> lock;
};

// Fixture whose tests share one device thread, made before the first test and deleted after the
// last. Faults are cleared before and after each test, so one left armed by an assertion that
// returned early cannot reach the next. The helpers that return a value check with EXPECT, because
// gtest's ASSERT macros need a function returning void.
class CompositionLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devices_ = new DeviceThread; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    void SetUp() override { clear_gl_faults(); }
    void TearDown() override { clear_gl_faults(); }

    // A shown window with composition enabled.
    std::unique_ptr<PaintedWindow> shown_window(QSize size = QSize(240, 200))
    {
        auto window = std::make_unique<PaintedWindow>();
        window->resize(size);
        window->show();
        // The QWindow exists only once the widget has a native window, so the handle is tested
        // before it is asked for exposure.
        EXPECT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        auto enable = platform_function_as<EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
        EXPECT_EQ(enable(window->windowHandle(), devices_->device()), kHrOk);
        return window;
    }

    Resources resources(QWidget* window)
    {
        Resources r;
        auto get = platform_function_as<DCompVideoResourcesFn>("orvaneDCompVideoResources");
        EXPECT_EQ(get(window->windowHandle(), r.device.put(), r.root.put(), &r.lock), kHrOk);
        return r;
    }

    // Adds a visual under the root without committing, so nothing shows until the caller's Commit.
    // With the default insert_above and no reference the new visual goes on top of its siblings:
    // visuals added in turn stack in that order, the last one in front.
    ComPtr<DCompVisual> visual_with(Resources& r, SwapChain* content, QPointF at, bool insert_above = false)
    {
        ComPtr<DCompVisual> v;
        EXPECT_EQ(r.device->CreateVisual(v.put()), kHrOk);
        EXPECT_EQ(v->SetOffsetX(float(at.x())), kHrOk);
        EXPECT_EQ(v->SetOffsetY(float(at.y())), kHrOk);
        EXPECT_EQ(v->SetContent(content), kHrOk);
        EXPECT_EQ(r.root->AddVisual(v.get(), insert_above, nullptr), kHrOk);
        return v;
    }

    // Lists the contents bottom to top as of the last Commit; changes made since then do not
    // appear. The pointers own nothing, so the caller has to keep the swap chains.
    static std::vector<SwapChain*> stacking(Resources& r)
    {
        std::vector<DCompDevice::Shown> shown;
        EXPECT_EQ(r.device->read_committed(r.root.get(), &shown), kHrOk);
        std::vector<SwapChain*> out;
        for (auto& s : shown)
            out.push_back(s.content.get());
        return out;
    }

    // Waits until the screen shows the colour at a window point.
    static bool screen_shows(QWidget* window, QPoint at, QRgb colour)
    {
        // The match is exact, so this suits only flat colours. On a timeout the log gives the
        // pixel from the screen, the backing store and a compose without a widget layer, which
        // tells at which stage the colour went missing.
        const bool ok = wait_until([&] { return grab_screen(window).pixel(at) == colour; }, 5000);
        if (!ok)
            qWarning("screen shows %08x, backing store %08x compose %08x", grab_screen(window).pixel(at),
                     backing_store_image(window).pixel(at), compose(window->windowHandle(), QImage()).pixel(at));
        return ok;
    }

    static DeviceThread* devices_;
};

DeviceThread* CompositionLayer::devices_ = nullptr;

TEST_F(CompositionLayer, LooksUpTheFiveFunctionsAndNothingElse)
{
    for (const char* name : {"orvaneEnableDCompBackingStore", "orvaneDCompVideoResources", "orvaneDCompPrepareUiDevice",
                             "orvaneSetDCompShape", "orvaneSetDCompClip"}) {
        EXPECT_NE(platform_function(name), nullptr) << name;
        // A fault armed under a function's name makes the lookup itself return null, which lets
        // callers be tested against a platform that lacks the function.
        arm_gl_fault(name, kHrFail);
        EXPECT_EQ(platform_function(name), nullptr) << name;
        disarm_gl_fault(name);
    }
    EXPECT_EQ(platform_function("orvaneSomethingElse"), nullptr);
    EXPECT_EQ(platform_function(nullptr), nullptr);
}

TEST_F(CompositionLayer, EnablingIsMadeOnceAndCheapAfterwards)
{
    auto window = shown_window();
    QWindow* handle = window->windowHandle();
    EXPECT_NE(handle->property("orvaneDCompUiDevice").toULongLong(), 0u);
    EXPECT_TRUE(handle->property("orvaneDCompActive").toBool());
    // The count is taken after the first enable, so the thousand repeats below must not create or
    // leak a single object. An unchanged window id shows that the native window was not made anew
    // either.
    const int objects = DCompDevice::live_objects();
    const WId id = window->winId();
    auto enable = platform_function_as<EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(enable(handle, devices_->device()), kHrOk);
    EXPECT_EQ(DCompDevice::live_objects(), objects);
    EXPECT_EQ(window->winId(), id);
}

TEST_F(CompositionLayer, BadInputIsRefusedWithoutChange)
{
    auto enable = platform_function_as<EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    auto get = platform_function_as<DCompVideoResourcesFn>("orvaneDCompVideoResources");
    EXPECT_EQ(enable(nullptr, devices_->device()), kHrInvalidArg);

    PaintedWindow never;
    never.resize(50, 50);
    never.show();
    ASSERT_TRUE(wait_until([&] { return never.windowHandle() != nullptr; }));
    const int objects = DCompDevice::live_objects();
    // The out pointers start as non-null junk, so the null checks below prove that a failing call
    // clears them rather than leaving them alone.
    DCompDevice* device = reinterpret_cast<DCompDevice*>(1);
    DCompVisual* root = reinterpret_cast<DCompVisual*>(1);
    EXPECT_LT(get(never.windowHandle(), &device, &root, nullptr), 0);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(DCompDevice::live_objects(), objects);

    auto window = shown_window();
    // The device pointer is required, while the calls above and the one in ChildWindows-free tests
    // differ only in what they pass for the lock.
    EXPECT_EQ(get(window->windowHandle(), nullptr, &root, nullptr), kHrInvalidArg);
    Resources r = resources(window.get());
    ComPtr<DCompVisual> a;
    ASSERT_EQ(r.device->CreateVisual(a.put()), kHrOk);
    ComPtr<DCompVisual> b;
    ASSERT_EQ(r.device->CreateVisual(b.put()), kHrOk);
    EXPECT_EQ(r.root->AddVisual(nullptr, true, nullptr), kHrInvalidArg);
    EXPECT_EQ(r.root->AddVisual(a.get(), true, nullptr), kHrOk);
    // A visual that already sits in the tree cannot be added twice. The next refusals are for
    // removing a visual that was never added, removing from a parent that is not its own, and
    // naming a visual as its own reference.
    EXPECT_EQ(r.root->AddVisual(a.get(), true, nullptr), kHrInvalidArg);
    EXPECT_EQ(r.root->RemoveVisual(b.get()), kHrInvalidArg);
    EXPECT_EQ(b->RemoveVisual(a.get()), kHrInvalidArg);
    EXPECT_EQ(r.root->AddVisual(b.get(), true, b.get()), kHrInvalidArg);
}

TEST_F(CompositionLayer, StacksAsDirectCompositionDoes)
{
    auto window = shown_window();
    Resources r = resources(window.get());
    ComPtr<SwapChain> sa = devices_->swap_chain(QSize(4, 4), Qt::red);
    ComPtr<SwapChain> sb = devices_->swap_chain(QSize(4, 4), Qt::green);
    ComPtr<SwapChain> sc = devices_->swap_chain(QSize(4, 4), Qt::blue);
    ComPtr<SwapChain> sd = devices_->swap_chain(QSize(4, 4), Qt::white);
    // Without a reference the flag reads the opposite way from what one might expect: false puts a
    // visual at the top end and true at the bottom. So a is added first, b goes beneath it, and
    // the list reads b, a.
    ComPtr<DCompVisual> a = visual_with(r, sa.get(), {}, false);
    ComPtr<DCompVisual> b = visual_with(r, sb.get(), {}, true);
    ASSERT_EQ(r.device->Commit(), kHrOk);
    EXPECT_EQ(stacking(r), (std::vector<SwapChain*>{sb.get(), sa.get()}));

    // Taking a out and adding it again with false returns it to the top, so the order stays b, a.
    // Doing the same with b then lifts it over a and gives a, b.
    ASSERT_EQ(r.root->RemoveVisual(a.get()), kHrOk);
    ASSERT_EQ(r.root->AddVisual(a.get(), false, nullptr), kHrOk);
    ASSERT_EQ(r.device->Commit(), kHrOk);
    EXPECT_EQ(stacking(r), (std::vector<SwapChain*>{sb.get(), sa.get()}));
    ASSERT_EQ(r.root->RemoveVisual(b.get()), kHrOk);
    ASSERT_EQ(r.root->AddVisual(b.get(), false, nullptr), kHrOk);
    ASSERT_EQ(r.device->Commit(), kHrOk);
    EXPECT_EQ(stacking(r), (std::vector<SwapChain*>{sa.get(), sb.get()}));

    // With a reference: directly above or below it.
    ComPtr<DCompVisual> c;
    ASSERT_EQ(r.device->CreateVisual(c.put()), kHrOk);
    ASSERT_EQ(c->SetContent(sc.get()), kHrOk);
    // From a, b: c goes directly above a, giving a, c, b, and d goes directly below b, giving a,
    // c, d, b.
    ASSERT_EQ(r.root->AddVisual(c.get(), true, a.get()), kHrOk);
    ComPtr<DCompVisual> d;
    ASSERT_EQ(r.device->CreateVisual(d.put()), kHrOk);
    ASSERT_EQ(d->SetContent(sd.get()), kHrOk);
    ASSERT_EQ(r.root->AddVisual(d.get(), false, b.get()), kHrOk);
    ASSERT_EQ(r.device->Commit(), kHrOk);
    EXPECT_EQ(stacking(r), (std::vector<SwapChain*>{sa.get(), sc.get(), sd.get(), sb.get()}));
}

TEST_F(CompositionLayer, ResourcesCarryTheLockThatCommitsTakeOnTheVideoThread)
{
    auto window = shown_window();
    Resources r = resources(window.get());
    ASSERT_TRUE(r.device);
    ASSERT_TRUE(r.root);
    ASSERT_TRUE(r.lock);
    std::atomic<bool> committed{false};
    // The test thread holds the lock while the device thread tries to commit. A separate thread
    // has to start that commit, since run blocks its caller and the unlock below would otherwise
    // never be reached.
    r.lock->lock();
    std::thread video([&] {
        devices_->run([&] {
            r.device->Commit();
            committed = true;
        });
    });
    // Gives the commit time to arrive at the lock. The check after it is an EXPECT, so a failure
    // there still goes on to the unlock that the waiting thread needs.
    spin_for(200);
    EXPECT_FALSE(committed.load());
    r.lock->unlock();
    ASSERT_TRUE(wait_until([&] { return committed.load(); }));
    video.join();
}

TEST_F(CompositionLayer, ChangesShowOnlyAtCommitAndAFailedCommitKeepsTheLastState)
{
    auto window = shown_window();
    // Source mode writes the transparent pixels instead of blending them, which would change
    // nothing. The widget layer ends up empty and the video under it shows.
    window->paint = [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); p.fillRect(p.window(), Qt::transparent); };
    window->update();
    Resources r = resources(window.get());
    ComPtr<SwapChain> red = devices_->swap_chain(QSize(40, 40), Qt::red);
    ComPtr<SwapChain> green = devices_->swap_chain(QSize(40, 40), Qt::green);
    ComPtr<DCompVisual> v = visual_with(r, red.get(), QPointF(0, 0));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(10, 10), qRgb(255, 0, 0)));

    // Offset, clip and content are all changed without a Commit, so both the screen and compose
    // must still show the red picture at the origin.
    ASSERT_EQ(v->SetOffsetX(100), kHrOk);
    ASSERT_EQ(v->SetClip(RectF{0, 0, 20, 20}), kHrOk);
    ASSERT_EQ(v->SetContent(green.get()), kHrOk);
    spin_for(300);
    EXPECT_EQ(grab_screen(window.get()).pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(compose(window->windowHandle(), QImage()).pixel(10, 10), qRgba(255, 0, 0, 255));

    // The fault makes Commit fail with the three changes pending. The red state must stay, and the
    // changes must not be lost: once the fault is disarmed, a plain Commit applies them without
    // their being set again.
    arm_gl_fault("Commit", kHrCommitLost);
    EXPECT_EQ(r.device->Commit(), kHrCommitLost);
    spin_for(200);
    EXPECT_EQ(compose(window->windowHandle(), QImage()).pixel(10, 10), qRgba(255, 0, 0, 255));
    disarm_gl_fault("Commit");
    ASSERT_EQ(r.device->Commit(), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(110, 10), qRgb(0, 255, 0)));
    // The clip is in the visual's own coordinates. Moved by 100 it leaves x 100 to 119 and y 0 to
    // 19, so (110, 10) is green, while (125, 25) is cut off though the 40 by 40 picture would
    // reach it. The old place at (10, 10) is empty.
    const QImage composed = compose(window->windowHandle(), QImage());
    EXPECT_EQ(composed.pixel(110, 10), qRgba(0, 255, 0, 255));
    EXPECT_EQ(composed.pixel(125, 25), 0u);  // outside the clip
    EXPECT_EQ(composed.pixel(10, 10), 0u);
}

TEST_F(CompositionLayer, ComposesVideoUnderTheWidgetLayer)
{
    auto window = shown_window();
    Resources r = resources(window.get());
    ComPtr<SwapChain> red = devices_->swap_chain(QSize(100, 100), Qt::red);
    ComPtr<SwapChain> green = devices_->swap_chain(QSize(100, 100), Qt::green);
    // Red covers 0 to 99 on both axes and green, added later and so in front, covers 50 to 149.
    ComPtr<DCompVisual> back = visual_with(r, red.get(), QPointF(0, 0));
    ComPtr<DCompVisual> front = visual_with(r, green.get(), QPointF(50, 50));
    ASSERT_EQ(r.device->Commit(), kHrOk);

    QImage ui(window->size(), QImage::Format_ARGB32_Premultiplied);
    ui.fill(Qt::blue);
    {
        // The block ends the painter before compose reads the image. Clear mode zeroes the pixels
        // whatever the brush, which opens a hole from 40 to 119 in the blue layer.
        QPainter p(&ui);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(QRect(40, 40, 80, 80), Qt::transparent);
    }
    QImage out = compose(window->windowHandle(), ui);
    // In the hole, (45, 45) has only red, (70, 70) has green over red, and (110, 110) lies beyond
    // red. Outside it the blue layer hides the video, at (10, 10) over red and at (130, 130) over
    // green.
    EXPECT_EQ(out.pixel(45, 45), qRgba(255, 0, 0, 255));
    EXPECT_EQ(out.pixel(70, 70), qRgba(0, 255, 0, 255));
    EXPECT_EQ(out.pixel(110, 110), qRgba(0, 255, 0, 255));
    EXPECT_EQ(out.pixel(10, 10), qRgba(0, 0, 255, 255));
    EXPECT_EQ(out.pixel(130, 130), qRgba(0, 0, 255, 255));

    // A half-transparent layer over green, premultiplied source-over.
    QImage half(window->size(), QImage::Format_ARGB32_Premultiplied);
    // Blue equals alpha because the format is premultiplied: this is full blue at about half
    // opacity. Over opaque green the result is green 255 * (1 - 128/255) = 127, blue 128 and alpha
    // 128 + 127 = 255. The tolerances allow for rounding.
    half.fill(qRgba(0, 0, 128, 128));
    out = compose(window->windowHandle(), half);
    const QRgb mixed = out.pixel(70, 70);
    EXPECT_NEAR(qRed(mixed), 0, 1);
    EXPECT_NEAR(qGreen(mixed), 127, 2);
    EXPECT_NEAR(qBlue(mixed), 128, 2);
    EXPECT_EQ(qAlpha(mixed), 255);

    // The clip moves with the visual's offset of 50, so green remains only from 50 to 79. At (90,
    // 90) the red behind it comes out, and (120, 120), past the red, is empty.
    ASSERT_EQ(front->SetClip(RectF{0, 0, 30, 30}), kHrOk);
    ASSERT_EQ(r.device->Commit(), kHrOk);
    out = compose(window->windowHandle(), QImage());
    EXPECT_EQ(out.pixel(60, 60), qRgba(0, 255, 0, 255));
    EXPECT_EQ(out.pixel(90, 90), qRgba(255, 0, 0, 255));
    EXPECT_EQ(out.pixel(120, 120), 0u);

    auto clip = platform_function_as<SetDCompClipFn>("orvaneSetDCompClip");
    // Unlike SetClip on a visual, this clip is set on the window and takes effect in the next
    // compose without a Commit. The corner pixel is cut away although red lies there, while (20,
    // 20) keeps its colour.
    ASSERT_EQ(clip(window->windowHandle(), QRectF(0, 0, 240, 200), 20, false), kHrOk);
    out = compose(window->windowHandle(), QImage());
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    EXPECT_EQ(out.pixel(20, 20), qRgba(255, 0, 0, 255));
}

TEST_F(CompositionLayer, ScreenShowsWhatComposeComputes)
{
    // The window is made by hand because shown_window would enable composition at once, and this
    // test first needs a grab of the window without it.
    PaintedWindow window;
    window.resize(240, 200);
    window.paint = [](QPainter& p) {
        p.fillRect(p.window(), QColor(0, 0, 255));
        // DestinationOut removes the destination by the alpha of the source, so opaque white
        // erases the square and leaves a transparent hole for the video.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillRect(QRect(40, 40, 80, 80), Qt::white);
    };
    window.show();
    ASSERT_TRUE(wait_until([&] { return window.windowHandle()->isExposed(); }));
    spin_for(200);
    const QImage before = grab_screen(&window);

    // A root without visuals leaves the window as it was painted.
    auto enable = platform_function_as<EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    ASSERT_EQ(enable(window.windowHandle(), devices_->device()), kHrOk);
    window.update();
    spin_for(300);
    QImage with_root = grab_screen(&window);
    with_root.setPixel(0, 0, before.pixel(0, 0));  // the root's own corner pixel
    EXPECT_EQ(max_difference(before, with_root, QRect(QPoint(0, 0), window.size())), 0);

    Resources r = resources(&window);
    ComPtr<SwapChain> red = devices_->swap_chain(QSize(100, 100), Qt::red);
    ComPtr<SwapChain> green = devices_->swap_chain(QSize(100, 100), Qt::green);
    ComPtr<DCompVisual> back = visual_with(r, red.get(), QPointF(0, 0));
    ComPtr<DCompVisual> front = visual_with(r, green.get(), QPointF(50, 50));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    ASSERT_TRUE(screen_shows(&window, QPoint(45, 45), qRgb(255, 0, 0)));
    const QImage screen = grab_screen(&window);
    // Here compose gets the window's own backing store as the widget layer, so both sides start
    // from the same painting. RGB32 leaves alpha out of the comparison, and each colour channel
    // may be off by 2.
    const QImage expected = compose(window.windowHandle(), backing_store_image(&window));
    EXPECT_LE(max_difference(screen.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32),
                             QRect(QPoint(0, 0), window.size())),
              2);
    EXPECT_EQ(screen.pixel(10, 10), qRgb(0, 0, 255));
    EXPECT_EQ(screen.pixel(70, 70), qRgb(0, 255, 0));
}

TEST_F(CompositionLayer, PresentsRaceRepaintsAndComposeWithWholeFrames)
{
    auto window = shown_window();
    window->paint = [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); p.fillRect(p.window(), Qt::transparent); };
    Resources r = resources(window.get());
    // The chain is red before the race starts, so a compose that comes before the first Present
    // also finds one of the two allowed colours.
    ComPtr<SwapChain> chain = devices_->swap_chain(QSize(120, 100), Qt::red);
    ComPtr<DCompVisual> v = visual_with(r, chain.get(), QPointF(0, 0));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    std::atomic<bool> done{false};
    // fill blocks until the device thread has drawn, so it runs from a thread of its own and
    // leaves this one free to compose and repaint meanwhile.
    std::thread presenter([&] {
        for (int i = 0; i < 300; ++i)
            devices_->fill(chain.get(), i % 2 ? Qt::red : Qt::green);
        done = true;
    });
    int grabs = 0;
    while (!done) {
        window->update();
        const QImage shot = compose(window->windowHandle(), QImage());
        const QRgb first = shot.pixel(1, 1);
        ASSERT_TRUE(first == qRgba(255, 0, 0, 255) || first == qRgba(0, 255, 0, 255));
        // Each frame is one flat colour, so a sample that differs from the first pixel would mean
        // that parts of two frames were mixed. The steps of 9 and 7 spread samples over the whole
        // 120 by 100 picture.
        for (int y = 0; y < 100; y += 9)
            for (int x = 0; x < 120; x += 7)
                ASSERT_EQ(shot.pixel(x, y), first) << x << "," << y;
        ++grabs;
        // Lets the repaints requested by update really run, so they take part in the race.
        QCoreApplication::processEvents();
    }
    presenter.join();
    EXPECT_GT(grabs, 0);
}

TEST_F(CompositionLayer, PresentsShowWithoutCommitAndNeverReadBack)
{
    auto window = shown_window();
    window->paint = [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); p.fillRect(p.window(), Qt::transparent); };
    window->update();
    Resources r = resources(window.get());
    ComPtr<SwapChain> chain = devices_->swap_chain(QSize(100, 80), Qt::red);
    ComPtr<DCompVisual> v = visual_with(r, chain.get(), QPointF(0, 0));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(90, 70), qRgb(255, 0, 0)));
    // The baseline for the final check. screen_shows calls compose only after it has failed, so
    // the successful checks in between do not compose on the test's behalf.
    const int read_backs = read_back_count();
    ASSERT_EQ(devices_->fill(chain.get(), Qt::green), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(90, 70), qRgb(0, 255, 0)));

    HResult resized = kHrFail;
    // ResizeBuffers runs on the device thread like the drawing does. The last pixel of the new 200
    // by 120 size is (199, 119), and (201, 121) must stay free of the picture.
    devices_->run([&] { resized = chain->ResizeBuffers(2, 200, 120); });
    ASSERT_EQ(resized, kHrOk);
    ASSERT_EQ(devices_->fill(chain.get(), Qt::blue), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(199, 119), qRgb(0, 0, 255)));
    EXPECT_NE(grab_screen(window.get()).pixel(201, 121), qRgb(0, 0, 255));

    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(devices_->fill(chain.get(), i % 2 ? Qt::red : Qt::green), kHrOk);
        // Events are handled only once in 30 presents, so the presents run well ahead of the
        // window's repaints. The last index, 299, is odd, so the picture that must remain on
        // screen is red.
        if (i % 30 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(screen_shows(window.get(), QPoint(150, 100), qRgb(255, 0, 0)));
    EXPECT_EQ(read_back_count(), read_backs);
}

// Readers in several contexts (the windows' roots, a screenshot) sample one
// buffer; the next draw into it must wait for the work each of them queued.
// A reader that did not draw, or another context's later fence, must not
// drop a fence that work still hangs on.
TEST_F(CompositionLayer, TheNextDrawWaitsForEveryReadingContext)
{
    ComPtr<SwapChain> chain = devices_->swap_chain(QSize(32, 32), Qt::red);
    ASSERT_TRUE(chain);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext first, second;
    for (QOpenGLContext* context : {&first, &second}) {
        // Textures and sync objects are visible across sharing contexts, which lets both readers
        // sample the chain's texture and lets one context test the other's fence.
        context->setShareContext(QOpenGLContext::globalShareContext());
        ASSERT_TRUE(context->create());
    }
    // Samples the front buffer in a context and leaves a fence (or none).
    auto read = [&](QOpenGLContext& context, bool fenced) -> GLsync {
        EXPECT_TRUE(context.makeCurrent(&surface));
        SwapChain::FrontLease lease = chain->acquire_front();
        EXPECT_TRUE(lease);
        auto* f = context.extraFunctions();
        f->glBindTexture(GL_TEXTURE_2D, lease.texture);
        GLsync fence = fenced ? f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
        // The flush sends the fence to the GPU; without it another context could wait for a fence
        // that was never submitted.
        f->glFlush();
        // The fence is handed over to the chain, which later deletes it. The returned handle
        // serves only to ask whether it still exists.
        chain->release_front(lease, fence);
        return fence;
    };
    // glIsSync turns false once the chain has deleted a fence. The check leaves the first context
    // current on this thread, hence the doneCurrent calls that follow its uses.
    auto alive = [&](GLsync fence) {
        first.makeCurrent(&surface);
        return first.extraFunctions()->glIsSync(fence) == GL_TRUE;
    };

    GLsync first_fence = read(first, true);
    GLsync second_fence = read(second, true);
    read(second, false);  // a reader that did not draw
    EXPECT_TRUE(alive(first_fence));
    EXPECT_TRUE(alive(second_fence));
    // A context's newer fence takes the place of its older one.
    GLsync newer = read(first, true);
    EXPECT_FALSE(alive(first_fence));
    EXPECT_TRUE(alive(newer));
    first.doneCurrent();

    // The first fill draws the other buffer; the second draws the one read.
    ASSERT_EQ(devices_->fill(chain.get(), Qt::green), kHrOk);
    EXPECT_TRUE(alive(newer));
    EXPECT_TRUE(alive(second_fence));
    first.doneCurrent();
    ASSERT_EQ(devices_->fill(chain.get(), Qt::blue), kHrOk);
    // The fences of both contexts must go at this draw. Had one outlived it, the chain would have
    // drawn into the buffer without dealing with that reader.
    EXPECT_FALSE(alive(newer));
    EXPECT_FALSE(alive(second_fence));
    first.doneCurrent();
}

// A benchmark's picture carries its send stamp through the swap chain: the
// window compose that first shows it reports it once, after the window's
// swap; later composes of the same picture and unstamped pictures report
// nothing.
TEST_F(CompositionLayer, AStampedPictureIsReportedOnceAfterTheSwapThatShowsIt)
{
    auto window = shown_window();
    window->paint = [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); p.fillRect(p.window(), Qt::transparent); };
    window->update();
    Resources r = resources(window.get());
    ComPtr<SwapChain> chain = devices_->swap_chain(QSize(100, 80), Qt::red);
    ComPtr<DCompVisual> v = visual_with(r, chain.get(), QPointF(0, 0));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(50, 40), qRgb(255, 0, 0)));

    std::vector<std::pair<std::int64_t, std::int64_t>> shown;
    std::vector<std::int64_t> composed;
    // The listener goes in after the red picture is on screen, so reports can come only from what
    // is presented below.
    set_frame_listener([&](FrameStage stage, std::int64_t sent, std::int64_t at) {
        if (stage == FrameStage::Shown)
            shown.emplace_back(sent, at);
        else if (stage == FrameStage::Composed)
            composed.push_back(at);
    });
    const std::int64_t stamp = monotonic_ns();
    // The stamp goes on the back buffer before fill draws and presents it, so it travels with the
    // green picture.
    devices_->run([&] { chain->set_back_stamp(stamp); });
    ASSERT_EQ(devices_->fill(chain.get(), Qt::green), kHrOk);
    ASSERT_TRUE(wait_until([&] { return !shown.empty(); }, 5000));
    EXPECT_EQ(shown[0].first, stamp);
    ASSERT_EQ(composed.size(), 1u);
    // The times must run in order: stamp, compose, swap, now.
    EXPECT_GT(composed[0], stamp);
    EXPECT_GE(shown[0].second, composed[0]);
    EXPECT_LE(shown[0].second, monotonic_ns());
    EXPECT_TRUE(screen_shows(window.get(), QPoint(50, 40), qRgb(0, 255, 0)));

    // The same picture composed again, then an unstamped one.
    auto* root = window->findChild<QOpenGLWidget*>(QStringLiteral("orvaneVideoRoot"));
    ASSERT_NE(root, nullptr);
    // The paint counter tells when a requested repaint has happened; with an unchanged picture the
    // screen gives no sign of it.
    const auto paints = [&] { return static_cast<VideoRoot*>(root)->paints(); };
    int before = paints();
    root->update();
    ASSERT_TRUE(wait_until([&] { return paints() > before; }, 5000));
    // Zero marks the picture as unstamped.
    devices_->run([&] { chain->set_back_stamp(0); });
    ASSERT_EQ(devices_->fill(chain.get(), Qt::blue), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(50, 40), qRgb(0, 0, 255)));
    // One more paint and a round of events give a wrong second report the chance to arrive before
    // the counts are checked.
    before = paints();
    root->update();
    ASSERT_TRUE(wait_until([&] { return paints() > before; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(composed.size(), 1u);

    // Off, a stamped picture is not reported.
    set_frame_listener({});
    // The stamp is new and not zero, so only the missing listener can keep this picture from being
    // reported.
    devices_->run([&] { chain->set_back_stamp(stamp + 1); });
    ASSERT_EQ(devices_->fill(chain.get(), Qt::red), kHrOk);
    ASSERT_TRUE(screen_shows(window.get(), QPoint(50, 40), qRgb(255, 0, 0)));
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(CompositionLayer, ShapeReachesTheXServer)
{
    auto window = shown_window(QSize(120, 100));
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 120, 100), 16, 16);
    const QRegion region(rounded.toFillPolygon().toPolygon());
    auto shape = platform_function_as<SetDCompShapeFn>("orvaneSetDCompShape");
    ASSERT_EQ(shape(window->windowHandle(), region, QSize(120, 100)), kHrOk);
    // The layer's own record is right at once, while the X server is polled because the shape
    // request may reach it later.
    EXPECT_EQ(window_shape(window->windowHandle()), region);
    ASSERT_TRUE(wait_until([&] { return x_shape_of(window.get()) == region; }, 3000));
    EXPECT_EQ(shape(nullptr, region, QSize(120, 100)), kHrInvalidArg);
}

TEST_F(CompositionLayer, ChildWindowsShareTheOwnersDevice)
{
    auto owner = shown_window();
    PaintedWindow child;
    child.resize(80, 80);
    child.show();
    ASSERT_TRUE(wait_until([&] { return child.windowHandle() != nullptr; }));
    auto prepare = platform_function_as<DCompPrepareUiDeviceFn>("orvaneDCompPrepareUiDevice");
    // The child never enables composition itself; preparing it with the owner's window is enough
    // to give it the owner's device.
    ASSERT_EQ(prepare(child.windowHandle(), owner->windowHandle()), kHrOk);
    EXPECT_EQ(child.windowHandle()->property("orvaneDCompUiDevice"),
              owner->windowHandle()->property("orvaneDCompUiDevice"));

    PaintedWindow lonely;
    lonely.resize(40, 40);
    lonely.show();
    ASSERT_TRUE(wait_until([&] { return lonely.windowHandle() != nullptr; }));
    PaintedWindow other;
    other.resize(40, 40);
    other.show();
    ASSERT_TRUE(wait_until([&] { return other.windowHandle() != nullptr; }));
    // The owner has no device of its own yet, so there is nothing to share. The call must fail and
    // leave no property behind on the other window.
    EXPECT_LT(prepare(other.windowHandle(), lonely.windowHandle()), 0);
    EXPECT_FALSE(other.windowHandle()->property("orvaneDCompUiDevice").isValid());

    // An owner that hosts video but has not composed yet composes on its
    // video device from then on, and the child shares that device.
    lonely.windowHandle()->setProperty("orvaneDCompVideoDevice", qulonglong(quintptr(devices_->device())));
    ASSERT_EQ(prepare(other.windowHandle(), lonely.windowHandle()), kHrOk);
    EXPECT_NE(lonely.windowHandle()->property("orvaneDCompUiDevice").toULongLong(), 0u);
    EXPECT_EQ(other.windowHandle()->property("orvaneDCompUiDevice"),
              lonely.windowHandle()->property("orvaneDCompUiDevice"));
}

TEST_F(CompositionLayer, AWindowDestroyedWhileItsDeviceIsHeldTakesTreeAndRoot)
{
    auto window = shown_window();
    Resources r = resources(window.get());
    ComPtr<SwapChain> chain = devices_->swap_chain(QSize(10, 10), Qt::red);
    ComPtr<DCompVisual> v = visual_with(r, chain.get(), QPointF(0, 0));
    ASSERT_EQ(r.device->Commit(), kHrOk);
    // The test still holds the device, a visual and the root when the window goes. Those
    // references must remain usable as objects, but calls on them have to return an error, and a
    // failed CreateVisual must leave its output empty.
    window->destroy();  // the native window and its QWindow go
    QCoreApplication::processEvents();
    EXPECT_LT(v->SetOffsetX(3), 0);
    EXPECT_LT(r.device->Commit(), 0);
    ComPtr<DCompVisual> late;
    EXPECT_LT(r.device->CreateVisual(late.put()), 0);
    EXPECT_FALSE(late);
}

}  // namespace
