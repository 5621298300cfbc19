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

// 1600 x 1200 content in an 800 x 600 window (scale 0.5) holding a cell
// with the clip in source mode over a video view showing red, and a green
// strip along the cell's bottom.
struct Scene {
    test::SessionDevices devices;
    std::shared_ptr<orvane::media::D3d11VideoDevice> device = devices.acquire();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* content = new QWidget;
    QWidget* cell = nullptr;
    D3dVideo* view = nullptr;

    // The cell at `place` of `holder` (which sits at `holder_place` of the
    // content and cuts off what lies outside it).
    Scene(const QRect& holder_place, const QRect& place)
    {
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        content->setPalette(palette);
        content->setAutoFillBackground(true);
        auto* holder = new QWidget(content);
        holder->setGeometry(holder_place);
        cell = new QWidget(holder);
        cell->setGeometry(place);
        auto* effect = new PreviewClipEffect(cell, 1);
        effect->set_radius(40);
        cell->setGraphicsEffect(effect);
        view = new D3dVideo(device, cell);
        view->setGeometry(0, 0, 400, 300);
        auto* strip = new Strip(cell);
        strip->setGeometry(0, 240, 400, 60);
        auto* canvas = new WindowCanvas(content, QSize(1600, 1200), window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas);
        window->resize(800, 600);
    }

    bool show()
    {
        QImage red(64, 48, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        view->submit_image(red, true);
        window->move(50, 50);
        window->show();
        return wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }) &&
               window->property("windowContentScale").toDouble() == 0.5 &&
               wait_until([&] { return view->renderer()->composition_ready(); });
    }
    QRgb on_screen(int x, int y) { return window->screen()->grabWindow(window->winId()).toImage().pixel(x, y); }
};

TEST(PreviewClipCanvas, TheCellShowsAtItsScaledPlace)
{
    // On screen at (100, 100, 200, 150).
    Scene scene(QRect(0, 0, 1600, 1200), QRect(200, 200, 400, 300));
    ASSERT_TRUE(scene.show());

    // The video through the cell's whole picture, the strip over it, the
    // rounded corner and the content around as usual.
    EXPECT_TRUE(wait_until([&] { return scene.on_screen(200, 160) == qRgb(255, 0, 0); }, 5000));
    EXPECT_EQ(scene.on_screen(110, 130), qRgb(255, 0, 0));
    EXPECT_EQ(scene.on_screen(290, 215), qRgb(255, 0, 0));
    EXPECT_EQ(scene.on_screen(110, 240), qRgb(0, 255, 0));
    EXPECT_EQ(scene.on_screen(250, 240), qRgb(0, 255, 0));
    EXPECT_EQ(scene.on_screen(101, 101), qRgb(0, 0, 255));
    EXPECT_EQ(scene.on_screen(50, 50), qRgb(0, 0, 255));
    EXPECT_EQ(scene.on_screen(350, 300), qRgb(0, 0, 255));
}

// A cell partly outside its holder (a scrolled grid) is cut off at the
// holder's edge.
TEST(PreviewClipCanvas, ACellIsCutOffAtItsHoldersEdge)
{
    // The holder on screen at (100, 100, 200, 100); the cell at (100, 50, 200, 150).
    Scene scene(QRect(200, 200, 400, 200), QRect(0, -100, 400, 300));
    ASSERT_TRUE(scene.show());
    EXPECT_TRUE(wait_until([&] { return scene.on_screen(200, 140) == qRgb(255, 0, 0); }, 5000));
    EXPECT_EQ(scene.on_screen(200, 185), qRgb(0, 255, 0));
    EXPECT_EQ(scene.on_screen(200, 90), qRgb(0, 0, 255));
    EXPECT_EQ(scene.on_screen(200, 60), qRgb(0, 0, 255));
}

}  // namespace
