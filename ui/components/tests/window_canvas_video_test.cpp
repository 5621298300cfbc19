// A video view inside a window canvas: it shows through the scaled content on
// screen, and each scale change has it publish its layout once.
#include "ui/components/window_canvas.h"

#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvane::ui;
using orvane::test::wait_until;

namespace {

// Fixture with one video view on a blue content widget, hosted by a canvas in an unshown window.
// The devices are shared by the suite, while the widgets are rebuilt for each test and stay hidden
// until a test calls show(), so a picture can be submitted before the window appears.
class CanvasVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devices_ = new test::SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    void SetUp() override
    {
        device_ = devices_->acquire();
        window_ = std::make_unique<QWidget>();
        content_ = new QWidget;
        QPalette palette = content_->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        content_->setPalette(palette);
        content_->setAutoFillBackground(true);
        // 1600 x 1200 content in an 800 x 600 window: scale 0.5.
        view_ = new D3dVideo(device_, content_);
        view_->setGeometry(200, 200, 400, 300);
        canvas_ = new WindowCanvas(content_, QSize(1600, 1200), window_.get());
        // Zero margins give the canvas the full 800 x 600; with a margin the scale would fall
        // below 0.5 and the view would land elsewhere.
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas_);
        window_->resize(800, 600);
    }
    // Deletes the window and the canvas inside it while device_ still holds its device; that
    // reference goes later, with the fixture object.
    void TearDown() override { window_.reset(); }

    void show()
    {
        window_->move(50, 50);
        window_->show();
        // A failed ASSERT leaves show() but not the calling test, which then goes on without
        // settle() having run.
        ASSERT_TRUE(wait_until([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
        settle();
    }
    // Alternates an empty job through on_thread with a pass of this thread's event loop, twice, so
    // that events queued during the first round are handled in the second.
    void settle()
    {
        test::SessionDevices::on_thread(*device_, [] {});
        QCoreApplication::processEvents();
        test::SessionDevices::on_thread(*device_, [] {});
        QCoreApplication::processEvents();
    }
    // Reads the pixels back from the screen rather than rendering the widget, so the result
    // includes what is composed into the window. Coordinates are relative to the window.
    QRgb on_screen(int x, int y) { return window_->screen()->grabWindow(window_->winId()).toImage().pixel(x, y); }

    static test::SessionDevices* devices_;
    std::shared_ptr<orvane::media::D3d11VideoDevice> device_;
    std::unique_ptr<QWidget> window_;
    QWidget* content_ = nullptr;
    D3dVideo* view_ = nullptr;
    WindowCanvas* canvas_ = nullptr;
};

test::SessionDevices* CanvasVideo::devices_ = nullptr;

}  // namespace

TEST_F(CanvasVideo, TheVideoShowsBeneathTheScaledContent)
{
    QImage red(64, 48, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    view_->submit_image(red, true);
    show();
    ASSERT_DOUBLE_EQ(window_->property("windowContentScale").toDouble(), 0.5);
    ASSERT_TRUE(wait_until([&] { return view_->renderer()->composition_ready(); }));
    EXPECT_EQ(canvas_->item()->cacheMode(), QGraphicsItem::NoCache);

    // The view sits at (100, 100, 200, 150) on screen: its clear reaches the
    // window, where the video root shows the picture; the content around it
    // is drawn as usual.
    const D3dVideo::PresentLayout layout = view_->published_layout();
    EXPECT_EQ(layout.position, QPoint(100, 100));
    EXPECT_EQ(layout.size, QSize(200, 150));
    // (200, 175) is the view's centre. Picture and view are both 4:3, so the picture also fills
    // the corner at (110, 110) without bars.
    EXPECT_TRUE(wait_until([&] { return on_screen(200, 175) == qRgb(255, 0, 0); }, 5000));
    EXPECT_EQ(on_screen(110, 110), qRgb(255, 0, 0));
    EXPECT_EQ(on_screen(50, 50), qRgb(0, 0, 255));
    EXPECT_EQ(on_screen(350, 300), qRgb(0, 0, 255));
}

TEST_F(CanvasVideo, EachScaleChangePublishesTheViewOnce)
{
    show();
    const int before = view_->posted_jobs();
    orvane::test::clear_log();
    // Captures messages just around the scale change; the earlier handler is back before the
    // checks run.
    const QtMessageHandler previous = qInstallMessageHandler(&orvane::test::capture_log_message);
    // 800 x 600 content in the 800 x 600 window gives scale 1.0, so the view's own (200, 200)
    // becomes its published position.
    canvas_->set_content_design_size(QSize(800, 600));
    qInstallMessageHandler(previous);
    EXPECT_DOUBLE_EQ(window_->property("windowContentScale").toDouble(), 1.0);
    EXPECT_EQ(view_->posted_jobs(), before + 1);
    EXPECT_EQ(view_->published_layout().position, QPoint(200, 200));
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[preview-layout-publication] views= 1 ")).size(), 1);

    const int after_first = view_->posted_jobs();
    // The sizes have not changed since the last call, so the scale stays 1.0, and still one more
    // job is posted.
    canvas_->update_scale();
    EXPECT_EQ(view_->posted_jobs(), after_first + 1);
}
