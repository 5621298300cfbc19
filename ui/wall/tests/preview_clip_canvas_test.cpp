// A preview cell's clip in source mode inside a window canvas that scales its
// content down: the cell's children and the video beneath its view show on
// screen at the cell's scaled place.
#include "tests/support/wait.h"
#include "ui/components/window_canvas.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "ui/wall/preview_clip_effect.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvane::ui;
using orvane::test::wait_until;

namespace {

class Strip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::green); }
};

TEST(PreviewClipCanvas, TheCellShowsAtItsScaledPlace)
{
    test::SessionDevices devices;
    auto device = devices.acquire();
    auto window = std::make_unique<QWidget>();
    auto* content = new QWidget;
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    // The cell at (200, 200, 400, 300) of 1600 x 1200 content in an 800 x 600
    // window: on screen at (100, 100, 200, 150).
    auto* cell = new QWidget(content);
    cell->setGeometry(200, 200, 400, 300);
    auto* effect = new PreviewClipEffect(cell, 1);
    effect->set_radius(40);
    cell->setGraphicsEffect(effect);
    auto* view = new D3dVideo(device, cell);
    view->setGeometry(0, 0, 400, 300);
    auto* strip = new Strip(cell);
    strip->setGeometry(0, 240, 400, 60);
    auto* canvas = new WindowCanvas(content, QSize(1600, 1200), window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    window->resize(800, 600);

    QImage red(64, 48, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    view->submit_image(red, true);
    window->move(50, 50);
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    ASSERT_DOUBLE_EQ(window->property("windowContentScale").toDouble(), 0.5);
    ASSERT_TRUE(wait_until([&] { return view->renderer()->composition_ready(); }));
    auto on_screen = [&](int x, int y) {
        return window->screen()->grabWindow(window->winId()).toImage().pixel(x, y);
    };

    // The video through the cell's whole picture, the strip over it, the
    // rounded corner and the content around as usual.
    EXPECT_TRUE(wait_until([&] { return on_screen(200, 160) == qRgb(255, 0, 0); }, 5000));
    EXPECT_EQ(on_screen(110, 130), qRgb(255, 0, 0));
    EXPECT_EQ(on_screen(290, 215), qRgb(255, 0, 0));
    EXPECT_EQ(on_screen(110, 240), qRgb(0, 255, 0));
    EXPECT_EQ(on_screen(250, 240), qRgb(0, 255, 0));
    EXPECT_EQ(on_screen(101, 101), qRgb(0, 0, 255));
    EXPECT_EQ(on_screen(50, 50), qRgb(0, 0, 255));
    EXPECT_EQ(on_screen(350, 300), qRgb(0, 0, 255));
}

}  // namespace
