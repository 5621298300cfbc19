/*
 * Checks that a view's published layout is in device pixels by placing it in a tile at scale 1.5
 * and comparing position, size, clip and corner radius.
 */
#include "tests/support/wait.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace orvane::ui;
using orvane::test::wait_until;

// Runs with QT_SCALE_FACTOR=1.5: layouts are in device pixels.
TEST(D3dVideoScaled, LayoutsAreInDevicePixelsAndDraggedCornersScale)
{
    test::SessionDevices devices;
    auto device = devices.acquire();
    QWidget window;
    window.resize(300, 200);
    auto* tile = new QWidget(&window);
    tile->setGeometry(20, 10, 200, 150);
    auto* view = new D3dVideo(device, tile);
    view->setGeometry(10, 10, 100, 80);
    window.show();
    ASSERT_TRUE(wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), 1.5);
    tile->setProperty("previewOrderCornerRadius", 12.0);
    view->publish_layout();
    const D3dVideo::PresentLayout l = view->published_layout();
    EXPECT_TRUE(l.visible);
    // The offsets add up first, (20 + 10, 10 + 10) = (30, 20), and are then scaled by 1.5. The
    // tile holds the whole view, so the clip equals the size.
    EXPECT_EQ(l.position, QPoint(45, 30));
    EXPECT_EQ(l.size, QSize(150, 120));
    EXPECT_EQ(l.clip, QRect(0, 0, 150, 120));
    // 12 * 1.5, read from the parent tile's property.
    EXPECT_DOUBLE_EQ(l.corner_radius, 18.0);
}
