// The primary buttons of the running client's main window as the X server
// shows them while the real pointer rests on them, on the bare server and
// under a window manager: "确认并支付" on the purchase page, "确认激活" on the
// activation page and "立即更新" in the update dialog keep their dark plate,
// drawn at 0.88, and their label; at rest, pressed and disabled they look as
// the kit draws them. Pages and the dialog are opened by pointer clicks.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_desktop_test.h"
#include "tests/support/demo_session.h"
#include "tests/support/plate_reading.h"
#include "tests/support/seamed_client.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"
#include "tests/support/x_screen.h"

#include <QDir>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using orvane::test::ChildProcess;
using orvane::test::colour_text;
using orvane::test::near_colour;
using orvane::test::over;
using orvane::test::PlateReading;
using orvane::test::read_plate;

const QColor kInk(0x11, 0x11, 0x11);

bool pointer_to(const QPoint& at)
{
    return orvane::test::xdotool_detached({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

class PrimaryHoverProcess : public orvane::test::DemoDesktopParamTest {
protected:
    // Screenshots of what the server shows (the update dialog is a window
    // with an alpha channel) until `look` holds of the plate (10 s); the last
    // reading. A failing wait keeps its screenshot for a look.
    PlateReading plate_until(const QRect& plate, const std::function<bool(const PlateReading&)>& look,
                             const QString& name)
    {
        PlateReading reading;
        QImage shot;
        const bool seen = orvane::test::wait_until(
            [&] {
                shot = orvane::test::framebuffer_screenshot();
                reading = read_plate(shot, plate);
                return look(reading);
            },
            10000);
        if (!seen)
            shot.save(QDir::temp().filePath(QStringLiteral("primary-hover-%1-%2.png")
                                                .arg(GetParam() ? "openbox" : "bare", name)));
        return reading;
    }

    // The background just above the button, at rest.
    static QColor background_above(const QRect& button)
    {
        const QImage shot = orvane::test::framebuffer_screenshot();
        const QPoint at(button.center().x(), button.top() - 4);
        return shot.rect().contains(at) ? shot.pixelColor(at) : QColor();
    }

    // The button named `name` at rest and then under the pointer (rested
    // right of its label): the resting plate is solid ink, the hovered one
    // ink at 0.88 over the background, its label as legible as at rest.
    // Returns the button's screen rectangle (null when it does not show).
    QRect expect_rest_and_hover(const QString& name)
    {
        ChildProcess& client = *demo_->client;
        const QRect button = orvane::test::shown_rect_of(client, name);
        EXPECT_FALSE(button.isEmpty()) << name.toStdString();
        if (button.isEmpty())
            return {};
        const QRect plate = button.adjusted(1, 1, -1, -1);
        const QColor background = background_above(button);
        const PlateReading rest =
            plate_until(plate, [&](const PlateReading& r) { return near_colour(r.plate, kInk); }, name + "-rest");
        EXPECT_TRUE(near_colour(rest.plate, kInk)) << name.toStdString() << " at rest " << colour_text(rest.plate);
        EXPECT_GT(rest.label, 40) << name.toStdString() << " label at rest";

        EXPECT_TRUE(pointer_to(QPoint(button.right() - 6, button.center().y())));
        const QColor hovered_plate = over(kInk, 0.88, background);
        const PlateReading hovered = plate_until(
            plate, [&](const PlateReading& r) { return near_colour(r.plate, hovered_plate, 5); }, name + "-hovered");
        EXPECT_TRUE(near_colour(hovered.plate, hovered_plate, 5))
            << name.toStdString() << " hovered " << colour_text(hovered.plate) << ", expected "
            << colour_text(hovered_plate) << " over " << colour_text(background);
        EXPECT_NEAR(hovered.label, rest.label, rest.label / 4) << name.toStdString() << " label hovered";
        return button;
    }
};

TEST_P(PrimaryHoverProcess, HoveredPlatesStayDarkWithTheirLabels)
{
    demo_ = std::make_unique<orvane::test::SignedInDemo>(
        QStringLiteral("trace,control"), QProcessEnvironment(), QStringList(),
        QStringList{QStringLiteral("--demo"), QStringLiteral("--demo-update")});
    ASSERT_TRUE(demo_->standin.started());
    ChildProcess& client = *demo_->client;
    ASSERT_TRUE(orvane::test::shell_ready(client));

    // "购买续费": "确认并支付" at rest, hovered, then pressed (still 0.88);
    // let go away from it, it clicks nothing and rests again.
    const int purchase = orvane::test::rail_entry(client, QStringLiteral("购买续费"));
    ASSERT_GE(purchase, 0);
    ASSERT_TRUE(orvane::test::x_click_widget(client, QStringLiteral("navigationButton %1").arg(purchase)));
    const QRect confirm = expect_rest_and_hover(QStringLiteral("purchaseConfirmButton"));
    ASSERT_FALSE(confirm.isEmpty());
    const QRect confirm_plate = confirm.adjusted(1, 1, -1, -1);
    const QColor background = background_above(confirm);
    ASSERT_TRUE(orvane::test::xdotool_detached({"mousedown", "1"}));
    const PlateReading pressed = plate_until(
        confirm_plate, [&](const PlateReading& r) { return near_colour(r.plate, over(kInk, 0.88, background), 5); },
        "pressed");
    EXPECT_TRUE(near_colour(pressed.plate, over(kInk, 0.88, background), 5)) << "pressed " << colour_text(pressed.plate);
    EXPECT_TRUE(pointer_to(QPoint(confirm.center().x(), confirm.top() - 60)));
    ASSERT_TRUE(orvane::test::xdotool_detached({"mouseup", "1"}));
    const PlateReading released = plate_until(
        confirm_plate, [&](const PlateReading& r) { return near_colour(r.plate, kInk); }, "released");
    EXPECT_TRUE(near_colour(released.plate, kInk)) << "released " << colour_text(released.plate);
    EXPECT_TRUE(orvane::test::screen_rect_of(client, QStringLiteral("orderDialogAmount")).isEmpty())
        << "a press let go away from the button confirmed the order";

    // "续费" with no device ticked: the button is disabled, drawn at 0.4.
    ASSERT_TRUE(orvane::test::x_click_widget(client, QStringLiteral("purchaseModeButton 1")));
    ASSERT_TRUE(orvane::test::read_widget_until(client, QStringLiteral("purchaseConfirmButton 0"), [](const QString& r) {
                    return r.contains(QLatin1String(" enabled= false "));
                }).contains(QLatin1String(" enabled= false ")));
    const QRect renew_plate =
        orvane::test::shown_rect_of(client, QStringLiteral("purchaseConfirmButton")).adjusted(1, 1, -1, -1);
    ASSERT_TRUE(pointer_to(QPoint(renew_plate.right() - 6, renew_plate.center().y())));
    const PlateReading disabled = plate_until(
        renew_plate, [&](const PlateReading& r) { return near_colour(r.plate, over(kInk, 0.4, background)); },
        "disabled");
    EXPECT_TRUE(near_colour(disabled.plate, over(kInk, 0.4, background)))
        << "disabled " << colour_text(disabled.plate) << " over " << colour_text(background);
    EXPECT_GT(disabled.label, 20) << "disabled label";

    // "激活码", in "新增设备": "确认激活".
    const int activation = orvane::test::rail_entry(client, QStringLiteral("激活码"));
    ASSERT_GE(activation, 0);
    ASSERT_TRUE(orvane::test::x_click_widget(client, QStringLiteral("navigationButton %1").arg(activation)));
    EXPECT_TRUE(orvane::test::is_visible(
        orvane::test::read_widget_until(client, QStringLiteral("activationNewMode 0"), [](const QString& reply) {
            return orvane::test::is_visible(reply) && reply.contains(QLatin1String(" checked= true "));
        })));
    EXPECT_FALSE(expect_rest_and_hover(QStringLiteral("activationConfirm")).isEmpty());

    // The rail's indicator, once 2.0.5 is downloaded, opens the update
    // dialog: "立即更新"; "稍后" closes it.
    ASSERT_TRUE(orvane::test::is_visible(orvane::test::read_widget_until(
        client, QStringLiteral("updateIndicator 0"), orvane::test::is_visible, 60000)));
    ASSERT_TRUE(orvane::test::x_click_widget(client, QStringLiteral("updateIndicator 0")));
    EXPECT_FALSE(expect_rest_and_hover(QStringLiteral("updateReadySubmit")).isEmpty());
    ASSERT_TRUE(orvane::test::x_click_widget(client, QStringLiteral("updateReadyCancel 0")));
    EXPECT_TRUE(orvane::test::wait_until(
        [&] { return orvane::test::screen_rect_of(client, QStringLiteral("updateReadyDialog")).isEmpty(); }, 30000));
}

INSTANTIATE_TEST_SUITE_P(Desktops, PrimaryHoverProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "BareServer";
                         });

}  // namespace
