// The control window as the screen shows it, unscaled and on a screen whose
// fit factor is below 1 (1920 wide, as the client adopts it at start), where
// the canvas scales the design-size content into the smaller window: every
// sidebar button shows.
#include "ui/control/tests/control_window_fixture.h"

#include "app/ui_setup/high_dpi.h"
#include "tests/support/wait.h"
#include "ui/components/window_coordinates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// Unscaled first: a screen once adopted keeps its factor for the process.
class ControlWindowScaled : public ControlWindowActions, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ControlWindowActions::SetUp();
        if (!GetParam())
            return;
        adopt_screen(QGuiApplication::primaryScreen(), &context_);
        ASSERT_LT(screen_content_scale(QGuiApplication::primaryScreen()), 1.0);
    }

    // Dark pixels (icon strokes and text) inside a sidebar button's place,
    // as the screen shows the window.
    int ink(const char* name)
    {
        const QRect place = map_rect_to_window(child(name)).toAlignedRect();
        const QImage shot = window_->screen()->grabWindow(window_->winId()).toImage();
        int dark = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                dark += shot.valid(x, y) && qGray(shot.pixel(x, y)) < 160;
        return dark;
    }

    QObject context_;
};

// The sync switch is drawn through its glow effect: under the canvas's
// scaling painter it must show its icon and text like its neighbours, not
// leave an empty place that still takes clicks.
TEST_P(ControlWindowScaled, TheSidebarButtonsShowOnScreen)
{
    make();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    int rotate = 0;
    ASSERT_TRUE(::orvane::test::wait_until([&] { return (rotate = ink("controlRotateButton")) > 20; })) << rotate;
    int sync = 0;
    EXPECT_TRUE(::orvane::test::wait_until([&] { return (sync = ink("controlSyncSwitch")) > rotate / 3; }, 3000))
        << "sync " << sync << " rotate " << rotate;
    // On, with its glow at full strength, it still shows.
    child<QAbstractButton>("controlSyncSwitch")->setChecked(true);
    EXPECT_TRUE(::orvane::test::wait_until([&] { return (sync = ink("controlSyncSwitch")) > rotate / 3; }, 3000))
        << "sync on " << sync << " rotate " << rotate;
}

INSTANTIATE_TEST_SUITE_P(ContentScale, ControlWindowScaled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Scaled" : "Unscaled";
                         });

}  // namespace
}  // namespace orvane::ui
