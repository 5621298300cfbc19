/*
 * Exercises the two ways D3dVideo bundles work, and checks how windows are tied to a composition
 * device. The dispatcher runs a caller's job on the device's video thread and renders the last
 * frame the job handed to the sink. publish_preview_layout runs a change on the GUI thread,
 * flushes Qt's pending work and then has the views under its root publish. The tests watch both
 * from outside, through present and posted-job counts, stage counts and captured log lines. One
 * SessionDevices serves the suite, while each test gets its own window.
 */
#include "app/diagnostics/preview_stage_table.h"
#include "sys/dcomp/window_composition.h"
#include "sys/gl_faults.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/video/d3d_video/composition_windows.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/preview_layout_publication.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvane::ui;
using namespace orvane::ui::test;
namespace media = orvane::media;
namespace sys = orvane::sys;
using orvane::test::wait_until;

namespace {

// Qt parents own the views, so the tests hold plain pointers that end with window_, or earlier
// where a test deletes the view itself.
class Publication : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devices_ = new SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    void SetUp() override
    {
        // Armed faults and captured messages outlive a test, so leftovers must go before this one
        // acquires a device or builds a window.
        sys::clear_gl_faults();
        orvane::test::clear_log();
        previous_ = qInstallMessageHandler(&orvane::test::capture_log_message);
        device_ = devices_->acquire();
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 300);
    }
    void TearDown() override
    {
        // The window and its views are destroyed while messages are still being captured; the
        // former handler comes back after that.
        window_.reset();
        qInstallMessageHandler(previous_);
        sys::clear_gl_faults();
    }
    void show()
    {
        window_->show();
        // A failed ASSERT returns from this helper only; the test that called show() goes on.
        ASSERT_TRUE(wait_until([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
        settle();
    }
    void settle()
    {
        // The empty job is a fence: it waits its turn on the video thread, so jobs queued earlier
        // have run when it returns. Processing events then delivers what they posted back to the
        // GUI thread.
        SessionDevices::on_thread(*device_, [] {});
        QCoreApplication::processEvents();
    }
    D3dVideo* view_in(QWidget* parent, QRect geometry)
    {
        auto* v = new D3dVideo(device_, parent);
        v->setGeometry(geometry);
        return v;
    }

    static SessionDevices* devices_;
    std::shared_ptr<media::D3d11VideoDevice> device_;
    std::unique_ptr<QWidget> window_;
    QtMessageHandler previous_ = nullptr;
};

SessionDevices* Publication::devices_ = nullptr;

// ---- the execution dispatcher ----------------------------------------------

TEST_F(Publication, DispatcherBatchesFramesAndRendersTheLastOnce)
{
    D3dVideo* view = view_in(window_.get(), QRect(0, 0, 100, 100));
    show();
    ASSERT_TRUE(wait_until([&] { return view->renderer()->composition_ready(); }));
    auto dispatch = view->execution_dispatcher(nullptr);
    auto sink = view->native_frame_sink();
    // A reference into the renderer: it follows later presents without being fetched again, and
    // must not be read once the view is deleted.
    const auto& counters = view->renderer()->counters();

    int presents = counters.presents;
    bool ran = false;
    // Called from the GUI thread, the dispatcher returns after the job has run, so the job can
    // write to a plain local.
    dispatch([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(counters.presents, presents);  // no frame, nothing rendered

    media::NativeVideoFrame a = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    media::NativeVideoFrame b = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    // Kept because b is moved into the sink below; it identifies the frame that must win.
    const auto second = b.frame;
    dispatch([&] {
        sink(std::move(a), {});
        sink(std::move(b), {});
        EXPECT_EQ(view->current_frame().frame, second);
        EXPECT_EQ(counters.presents, presents);  // held back while the job runs
    });
    // Two frames give presents + 1, not + 2: the first is replaced before anything is drawn.
    EXPECT_EQ(counters.presents, presents + 1);
    EXPECT_EQ(view->current_frame().frame, second);

    // Called on the video thread itself: inline.
    bool inline_ran = false;
    SessionDevices::on_thread(*device_, [&] {
        dispatch([&] { inline_ran = true; });
        EXPECT_TRUE(inline_ran);
    });

    // A frame from another thread during the job waits, then renders on its own.
    presents = counters.presents;
    // Atomic because the job reads it while the other thread may be writing it.
    std::atomic<bool> handed{false};
    std::thread other;
    dispatch([&] {
        media::NativeVideoFrame c = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
        Q_UNUSED(c);
    });
    media::NativeVideoFrame c = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    dispatch([&] {
        other = std::thread([&] {
            sink(std::move(c), {});
            handed = true;
        });
        // Gives the other thread 100 ms to get through the sink if it could; the job still
        // occupies the video thread, so it cannot.
        QThread::msleep(100);
        EXPECT_FALSE(handed.load());
    });
    // Joined after dispatch has returned. Inside the job the join would wait for a sink that is
    // itself waiting for the job to end.
    other.join();
    EXPECT_TRUE(handed.load());
    EXPECT_EQ(counters.presents, presents + 1);

    // A failed renderer or a destroyed view never runs the job.
    view->renderer()->fail(QStringLiteral("gone"));
    bool ran_failed = false;
    dispatch([&] { ran_failed = true; });
    EXPECT_FALSE(ran_failed);
    delete view;
    bool ran_destroyed = false;
    dispatch([&] { ran_destroyed = true; });
    EXPECT_FALSE(ran_destroyed);
}

// ---- preview layout publication -----------------------------------------------

TEST_F(Publication, EachViewPublishesOnceAfterTheChange)
{
    auto* grid = new QWidget(window_.get());
    grid->setGeometry(0, 0, 400, 300);
    D3dVideo* views[3] = {view_in(grid, {0, 0, 50, 50}), view_in(grid, {60, 0, 50, 50}), view_in(grid, {120, 0, 50, 50})};
    show();
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = views[i]->posted_jobs();
    orvane::test::clear_log();
    reset_preview_stages();
    // A snapshot, compared further down with the table as it stands after one publication.
    const auto stages_before = preview_stage_table().stages;
    // Fifteen view geometry changes, five for each of three views, end as one posted job per view
    // because publishing waits until the change has returned.
    publish_preview_layout(grid, [&] {
        for (int step = 0; step < 5; ++step)
            for (D3dVideo* v : views)
                v->setGeometry(v->x() + 1, step * 3, 50 + step, 50);
        grid->resize(390, 290);
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(views[i]->posted_jobs(), before[i] + 1) << i;
    // Five steps move x from 0 to 5, and the last one, step 4, sets y to 4 * 3 = 12. The grid sits
    // at the window's origin and adds nothing.
    EXPECT_EQ(views[0]->published_layout().position, QPoint(5, 12));
    const QStringList lines = orvane::test::logged(QStringLiteral("[preview-layout-publication]"));
    ASSERT_EQ(lines.size(), 1);
    // The two durations differ between runs, so they are matched as digits, while the number of
    // views is exact.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[preview-layout-publication\\] views= 3 qt_flush_us= \\d+ publish_us= \\d+$"))
                    .match(lines.front())
                    .hasMatch())
        << lines.front().toStdString();
    const auto& stages = preview_stage_table().stages;
    for (int stage : {StageWallGeometry, StageWallFlush, StageWallPublish})
        EXPECT_EQ(stages[size_t(stage)].count, stages_before[size_t(stage)].count + 1) << stage;

    // Nested for the same root or below: only the change runs.
    int nested_changes = 0;
    for (int i = 0; i < 3; ++i)
        before[i] = views[i]->posted_jobs();
    // The inner calls post nothing of their own. The outer one publishes when its change returns,
    // so each view still gains one job, including views[1], which was moved inside.
    publish_preview_layout(grid, [&] {
        publish_preview_layout(views[1], [&] {
            ++nested_changes;
            views[1]->move(200, 100);
        });
        publish_preview_layout(grid, [&] { ++nested_changes; });
    });
    EXPECT_EQ(nested_changes, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(views[i]->posted_jobs(), before[i] + 1) << i;

    // An unrelated subtree publishes its own views, then the outer root is active again.
    auto* side = new QWidget(window_.get());
    side->setGeometry(0, 0, 100, 100);
    // A child added to a window that is already visible stays hidden until it is shown, so side
    // and lone each need their own show().
    side->show();
    D3dVideo* lone = view_in(side, {0, 0, 20, 20});
    lone->show();
    settle();
    const int lone_before = lone->posted_jobs();
    for (int i = 0; i < 3; ++i)
        before[i] = views[i]->posted_jobs();
    publish_preview_layout(grid, [&] {
        publish_preview_layout(side, [&] { lone->move(5, 5); });
        // Checked while the outer change is still running: lone was published by the end of the
        // inner call and not held back for grid's.
        EXPECT_EQ(lone->posted_jobs(), lone_before + 1);
        EXPECT_TRUE(preview_layout_publication_covers(views[0]));
        views[0]->move(1, 1);
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(views[i]->posted_jobs(), before[i] + 1) << i;

    // A view destroyed by the change is skipped.
    publish_preview_layout(grid, [&] { delete views[2]; });
}

TEST_F(Publication, NoViewsNoRequestNoLogButStagesCount)
{
    auto* plain = new QWidget(window_.get());
    new QWidget(new QWidget(plain));  // widgets that are not views are no views
    show();
    struct Watcher : QObject {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++requests;
            return false;
        }
    } watcher;
    // The filter returns false, so the window still gets each event it counts. Qt drops the filter
    // when the watcher is destroyed at the end of the test.
    window_->installEventFilter(&watcher);
    orvane::test::clear_log();
    reset_preview_stages();
    publish_preview_layout(plain, [] {});
    EXPECT_EQ(watcher.requests, 0);
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[preview-layout-publication]")).isEmpty());
    // The table was reset just before, so a count of 1 stands for this single call: the stages are
    // timed even with no view to publish.
    EXPECT_EQ(preview_stage_table().stages[StageWallFlush].count, 1u);
    EXPECT_EQ(preview_stage_table().stages[StageWallPublish].count, 1u);

    // With the timing window closed nothing is added.
    close_preview_stage_window();
    const auto closed = preview_stage_table().stages;
    publish_preview_layout(plain, [] {});
    EXPECT_EQ(preview_stage_table().stages[StageWallGeometry].count, closed[StageWallGeometry].count);
}

TEST_F(Publication, AChangeThatDeletesItsRootEndsQuietly)
{
    auto* doomed = new QWidget(window_.get());
    view_in(doomed, {0, 0, 30, 30});
    show();
    orvane::test::clear_log();
    // The root and the view in it are gone when the change returns, so nothing after the change
    // may touch either.
    publish_preview_layout(doomed, [&] { delete doomed; });
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[preview-layout-publication]")).isEmpty());
    // No publication may stay active after this early end; one left behind would turn later calls
    // below its root into nested ones, which publish nothing themselves.
    EXPECT_FALSE(preview_layout_publication_covers(window_.get()));
}

TEST_F(Publication, ACanvasFlushesItsSceneBeforeViewsPublish)
{
    QWidget host;
    host.resize(300, 300);
    auto* view = new QGraphicsView(&host);
    view->setGeometry(0, 0, 300, 300);
    auto* scene = new QGraphicsScene(&host);
    view->setScene(scene);
    // An embedded widget has no QWidget parent leading to host, so the scene itself names the
    // widget that hosts the canvas.
    scene->setProperty("nativeCanvasHost", QVariant::fromValue<QObject*>(&host));
    // Built without a parent because addWidget embeds top-level widgets only; the scene's proxy
    // then owns it.
    auto* content = new QWidget;
    content->resize(300, 300);
    D3dVideo* video = view_in(content, {10, 10, 50, 50});
    scene->addWidget(content);
    host.show();
    ASSERT_TRUE(wait_until([&] { return host.windowHandle() && host.windowHandle()->isExposed(); }));
    struct Watcher : QObject {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++requests;
            return false;
        }
    } watcher;
    content->installEventFilter(&watcher);
    bool delivered = false;
    publish_preview_layout(content, [&] {
        // A queued call runs when the scene's events are delivered. The test processes none after
        // this, so delivered can turn true only if publishing flushes them before it returns.
        QMetaObject::invokeMethod(scene, [&] { delivered = true; }, Qt::QueuedConnection);
    });
    EXPECT_EQ(watcher.requests, 1);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(video->published_layout().visible);
}

// ---- windows and the composition -----------------------------------------------

TEST_F(Publication, AttachMarksTheWindowWithoutANativeWindow)
{
    QWidget top;
    attach_dcomp_video_device(&top, nullptr);
    EXPECT_EQ(top.windowHandle(), nullptr);
    attach_dcomp_video_device(&top, device_);
    ASSERT_NE(top.windowHandle(), nullptr);
    // The QWindow object exists, so the device can be recorded on it, while the native window has
    // not been created yet.
    EXPECT_FALSE(top.testAttribute(Qt::WA_WState_Created));
    EXPECT_NE(top.windowHandle()->property("orvaneDCompVideoDevice").toULongLong(), 0u);
}

TEST_F(Publication, ChildWindowsInheritTheOwnersDevice)
{
    show();
    // A second top-level window without a Qt parent; its owner is passed to
    // inherit_dcomp_ui_device explicitly.
    QWidget child;
    child.resize(100, 100);
    child.show();
    ASSERT_TRUE(wait_until([&] { return child.windowHandle() && child.windowHandle()->isExposed(); }));
    sys::arm_gl_fault("orvaneDCompPrepareUiDevice", sys::kHrFail);
    EXPECT_FALSE(inherit_dcomp_ui_device(&child, window_.get()));
    sys::disarm_gl_fault("orvaneDCompPrepareUiDevice");
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[qt-dcomp]")),
              QStringList{QStringLiteral("[qt-dcomp] inherit UI device failed hr=0x80004001 child_window=1 child_native=1 "
                                         "child_bound=0 owner_window=1 owner_native=1 owner_dcomp_hr=0x00000000")});
    auto enable = sys::platform_function_as<sys::EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    // This test puts no view into window_, so it enables the owner's backing store with the device
    // itself before expecting the child to inherit it.
    ASSERT_EQ(enable(window_->windowHandle(), device_->device.get()), sys::kHrOk);
    EXPECT_TRUE(inherit_dcomp_ui_device(&child, window_.get()));
}

}  // namespace
