// A new user's first session with the running client against the demo
// service, on a 1920x1080 X screen without a compositing manager, once on the
// bare server and once under a window manager (openbox). Everything is done
// as a user does it: the pointer clicks where the widget shows on the screen
// and the keyboard types; the client's test seams only tell where a widget
// is and what it shows. Screenshots check what the X server shows.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

// Where the n-th widget of that name shows on the screen (null when hidden).
QRect screen_rect(ChildProcess& client, const QString& name, int index = 0)
{
    const QString what = QStringLiteral("%1 %2").arg(name).arg(index);
    const QString line = ask(client, "screen-rect " + what, "[test-trace] screen-rect " + what);
    const QStringList parts = line.split(' ');
    if (parts.size() != 9)
        return {};
    return QRect(parts[5].toInt(), parts[6].toInt(), parts[7].toInt(), parts[8].toInt());
}

// The same once the widget shows, within 30 s.
QRect shown_rect(ChildProcess& client, const QString& name, int index = 0)
{
    QRect rect;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        rect = screen_rect(client, name, index);
        if (!rect.isEmpty())
            break;
    }
    return rect;
}

// What `read` tells of the widget once it ends with `expected` and the
// widget shows, or the last read after 30 s.
QString read_until(ChildProcess& client, const QString& what, const QString& expected)
{
    return orvane::test::read_widget_until(client, what, [&](const QString& reply) {
        return reply.endsWith(expected) && orvane::test::is_visible(reply);
    });
}

bool click(const QPoint& at, int repeat = 1)
{
    QStringList arguments{"mousemove", QString::number(at.x()), QString::number(at.y()), "click"};
    if (repeat > 1)
        arguments << "--repeat" << QString::number(repeat) << "--delay" << "90";
    arguments << "1";
    return orvane::test::xdotool_detached(arguments);
}

bool type_text(const QString& text)
{
    return orvane::test::xdotool_detached({"type", "--delay", "25", text});
}

// 16 px blocks inside `area` of the screenshot in which every pixel is black
// (no channel above 10): what a translucent window shows without a
// compositor. The client's darkest paint is its ink, #111111.
int black_blocks(const QImage& shot, const QRect& area, const QRect& except = QRect())
{
    int blocks = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int by = inside.top(); by + 16 <= inside.bottom() + 1; by += 16) {
        for (int bx = inside.left(); bx + 16 <= inside.right() + 1; bx += 16) {
            if (except.intersects(QRect(bx, by, 16, 16)))
                continue;
            bool black = true;
            for (int y = by; black && y < by + 16; ++y) {
                for (int x = bx; black && x < bx + 16; ++x) {
                    const QRgb p = shot.pixel(x, y);
                    black = qRed(p) <= 10 && qGreen(p) <= 10 && qBlue(p) <= 10;
                }
            }
            blocks += black ? 1 : 0;
        }
    }
    return blocks;
}

// Mean absolute difference per channel between the same rectangle of two
// screenshots (or two rectangles of the same size).
double difference(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < ra.height() && y < rb.height(); y += 2) {
        for (int x = 0; x < ra.width() && x < rb.width(); x += 2) {
            const QRgb p = a.pixel(ra.x() + x, ra.y() + y);
            const QRgb q = b.pixel(rb.x() + x, rb.y() + y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    }
    return count ? sum / count : 0;
}

// Pixels of `area` that differ between two screenshots by more than 48 in
// some channel. A live picture's clock and frame number change a few hundred
// pixels a second over a still background, too few to move a mean; a frozen
// picture changes none.
int changed_pixels(const QImage& a, const QImage& b, const QRect& area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
                std::abs(qBlue(p) - qBlue(q)) > 48)
                ++changed;
        }
    }
    return changed;
}

// The wall's visible cells: device id and screen rectangle.
std::vector<std::pair<QString, QRect>> wall_cells(ChildProcess& client)
{
    const QString line = ask(client, "wall-cells", "[test-trace] wall-cells ");
    std::vector<std::pair<QString, QRect>> cells;
    const int at = line.indexOf(" cells= ");
    if (at < 0)
        return cells;
    for (const QString& cell : line.mid(at + 8).split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = cell.split(':');
        const QStringList numbers = parts.value(1).split(',');
        if (parts.size() == 2 && numbers.size() == 4)
            cells.emplace_back(parts[0], QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                                               numbers[3].toInt()));
    }
    return cells;
}

// The picture inside a wall cell: its middle, away from the frame and labels.
QRect picture_of(const QRect& cell)
{
    return QRect(cell.x() + cell.width() / 5, cell.y() + cell.height() / 5, cell.width() * 3 / 5,
                 cell.height() * 2 / 5);
}

class FirstUseJourney : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (qgetenv("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X server";
        if (orvane::test::x_compositor_running())
            GTEST_SKIP() << "this journey is about an X screen without a compositing manager";
        ASSERT_FALSE(orvane::test::x_window_manager_running()) << "the journey starts on a bare X server";
        if (GetParam()) {
            window_manager_ = std::make_unique<orvane::test::XWindowManager>();
            ASSERT_TRUE(orvane::test::x_window_manager_running());
        }
    }

    void TearDown() override
    {
        if (client_) {
            client_->write_line("tray-quit");
            client_->wait_exit(30000);
        }
        window_manager_.reset();
    }

    // The main window's screen rectangle and a screenshot: no 16 px block of
    // it is black, outside `except`.
    void expect_main_window_not_black(const QString& when, const QRect& except = QRect())
    {
        const QRect window = screen_rect(*client_, "applicationWindow");
        ASSERT_FALSE(window.isEmpty()) << when.toStdString();
        const QImage shot = orvane::test::framebuffer_screenshot();
        ASSERT_FALSE(shot.isNull());
        const int black = black_blocks(shot, window, except);
        if (black > 0)
            shot.save(QDir::temp().filePath(QStringLiteral("journey-%1-%2.png")
                                                .arg(GetParam() ? "openbox" : "bare", QString(when).replace(' ', '-'))));
        EXPECT_EQ(black, 0) << when.toStdString() << ": black blocks over the main window " << window.x() << ","
                            << window.y() << " " << window.width() << "x" << window.height();
    }

    std::unique_ptr<orvane::test::XWindowManager> window_manager_;
    orvane::test::IsolatedEnvironment env_;
    std::unique_ptr<orvane::test::StandIn> standin_;
    std::unique_ptr<ChildProcess> client_;
};

TEST_P(FirstUseJourney, SignInControlSearchBuyActivateAndADialog)
{
    standin_ = std::make_unique<orvane::test::StandIn>(QStringList{"--demo"});
    ASSERT_TRUE(standin_->started());
    client_ = orvane::test::start_seamed_client(*standin_, "trace,control", {}, orvane::test::loopback_media());
    ChildProcess& client = *client_;
    ASSERT_FALSE(client.wait_for_line("[test-trace] first paint of the sign-in window", 60000).isEmpty());

    // Sign in: account, password, the agreement, "登录".
    ASSERT_TRUE(click(shown_rect(client, "loginInput", 0).center()));
    ASSERT_TRUE(type_text("13800000000"));
    ASSERT_TRUE(click(shown_rect(client, "loginInput", 1).center()));
    ASSERT_TRUE(type_text("demo1234"));
    ASSERT_TRUE(click(shown_rect(client, "agreementCheck", 0).center()));
    ASSERT_TRUE(click(shown_rect(client, "loginButton", 0).center()));
    ASSERT_FALSE(client.wait_for_line("[app] saved session user= 10001", 60000).isEmpty());

    // The main window on a 1920x1080 screen: its design (1742 x 1030) at the
    // screen's fit factor, 0.75, once.
    const QRect window = shown_rect(client, "applicationWindow");
    EXPECT_NEAR(window.width(), 1742 * 0.75, 2);
    EXPECT_NEAR(window.height(), 1030 * 0.75, 2);

    // The wall's previews come in.
    std::vector<std::pair<QString, QRect>> cells;
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            const QString tiles = ask(client, "wall-tiles", "[test-trace] wall-tiles ");
            return tiles.contains(" 101:live:") && !tiles.contains(" 101:live:0:");
        },
        60000));
    cells = wall_cells(client);
    const auto device_101 = std::find_if(cells.begin(), cells.end(), [](const auto& c) { return c.first == "101"; });
    ASSERT_NE(device_101, cells.end());
    const QRect cell_101 = device_101->second;
    expect_main_window_not_black("wall");

    // A control window from a double click on device 101's tile.
    ASSERT_TRUE(click(picture_of(cell_101).center(), 2));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            const QString line = ask(client, "control-windows", "[test-trace] control-windows ");
            return line.contains(" count= 1 ") && !line.endsWith(":0");
        },
        60000));
    const QRect control_bar = shown_rect(client, "controlTitleBar");
    ASSERT_FALSE(control_bar.isEmpty());
    const double bar_scale = control_bar.height() / 38.0;
    ASSERT_TRUE(click(QPoint(control_bar.right() - qRound((11 + 18.5) * bar_scale), control_bar.center().y())));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] { return ask(client, "control-windows", "[test-trace] control-windows ").contains(" count= 0 "); }, 30000));

    // Search the wall: the remaining card shows its own device's live
    // picture, not device 101's.
    // Device 101's own tile is live: its picture changes over a second.
    const QImage earlier = orvane::test::framebuffer_screenshot();
    orvane::test::spin_for(1000);
    const QImage before_search = orvane::test::framebuffer_screenshot();
    ASSERT_GT(changed_pixels(earlier, before_search, picture_of(cell_101)), 40);
    ASSERT_TRUE(click(shown_rect(client, "sidebarSearchInput").center()));
    ASSERT_TRUE(type_text("104"));
    QRect card;
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            cells = wall_cells(client);
            if (cells.size() == 1 && cells.front().first == "104")
                card = cells.front().second;
            return !card.isEmpty();
        },
        30000));
    orvane::test::spin_for(1500);
    const QImage first = orvane::test::framebuffer_screenshot();
    orvane::test::spin_for(1000);
    const QImage second = orvane::test::framebuffer_screenshot();
    const QRect picture = picture_of(card);
    EXPECT_GT(changed_pixels(first, second, picture), 40) << "the searched card's picture does not change";
    EXPECT_GT(difference(second, picture, before_search, picture_of(cell_101)), 8.0)
        << "the searched card shows device 101's picture";
    ASSERT_TRUE(click(shown_rect(client, "sidebarSearchInput").center()));
    ASSERT_TRUE(orvane::test::xdotool_detached({"key", "ctrl+a", "BackSpace"}));

    // Buy a month: "购买续费", "确认并支付", the agreement, pay: the QR code.
    ASSERT_TRUE(click(shown_rect(client, "navigationButton", 1).center()));
    EXPECT_TRUE(read_until(client, "purchaseConfirmButton 0", "enabled= true checked= false text= 确认并支付")
                    .endsWith("visible= true enabled= true checked= false text= 确认并支付"));
    // The owner's pending request shows its notice meanwhile; it does not
    // lie over the page's own button.
    const QRect notice = shown_rect(client, "shareControlNotice");
    const QRect confirm = shown_rect(client, "purchaseConfirmButton");
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_FALSE(notice.intersects(confirm));
    ASSERT_TRUE(click(confirm.center()));
    EXPECT_TRUE(read_until(client, "orderDialogAmount 0", "text= ¥49.00").contains(" visible= true "));
    expect_main_window_not_black("order confirmation");
    ASSERT_TRUE(click(shown_rect(client, "purchaseAgreementCheck").center()));
    EXPECT_TRUE(read_until(client, "orderDialogPay 0", "enabled= true checked= false text= 立即支付")
                    .contains(" enabled= true "));
    ASSERT_TRUE(click(shown_rect(client, "orderDialogPay").center()));
    EXPECT_FALSE(shown_rect(client, "paymentQrCode").isEmpty());
    expect_main_window_not_black("payment");
    ASSERT_TRUE(click(shown_rect(client, "purchasePaymentClose").center()));
    ASSERT_TRUE(orvane::test::wait_until([&] { return screen_rect(client, "paymentQrCode").isEmpty(); }, 30000));

    // Activate DEMO-NEW-0001 on "激活码" with "确认激活".
    ASSERT_TRUE(click(shown_rect(client, "navigationButton", 3).center()));
    ASSERT_FALSE(client.wait_for_line("[activation] devices-ready count= ", 30000).isEmpty());
    ASSERT_TRUE(click(shown_rect(client, "activationInput").center()));
    ASSERT_TRUE(type_text("DEMO-NEW-0001"));
    const QRect activate = shown_rect(client, "activationConfirm");
    EXPECT_FALSE(activate.intersects(screen_rect(client, "shareControlNotice")));
    ASSERT_TRUE(click(activate.center()));
    const QString finished = client.wait_for_line("[activation] batch-finished ", 30000);
    EXPECT_EQ(finished, "[activation] batch-finished total= 1 success= 1 already= 0 failed= 0 metadata_errors= 0");
    expect_main_window_not_black("activation result");

    // The owner's request for temporary control, from its notice: the panel
    // shows its three buttons whole, side by side, and "拒绝控制" answers;
    // the notice then goes.
    ASSERT_TRUE(click(shown_rect(client, "shareControlNotice").center()));
    const QRect request = shown_rect(client, "shareRequestPanel");
    ASSERT_FALSE(request.isEmpty());
    expect_main_window_not_black("request panel");
    const QRect cancel = shown_rect(client, "shareRequestCancel");
    const QRect reject = shown_rect(client, "shareRequestReject");
    const QRect approve = shown_rect(client, "shareRequestSubmit");
    for (const QRect& button : {cancel, reject, approve}) {
        EXPECT_FALSE(button.isEmpty());
        EXPECT_TRUE(request.contains(button)) << button.x() << "," << button.y();
    }
    EXPECT_LE(cancel.right(), reject.left());
    EXPECT_LE(reject.right(), approve.left());
    ASSERT_TRUE(click(reject.center()));
    ASSERT_TRUE(orvane::test::wait_until([&] { return screen_rect(client, "shareRequestPanel").isEmpty(); }, 30000));
    EXPECT_TRUE(orvane::test::wait_until([&] { return screen_rect(client, "shareControlNotice").isEmpty(); }, 30000));

    // A dialog: the main window's close button asks what closing means. The
    // button is the rightmost title cell in the window's top band (the
    // hidden sign-in window's cells report places too).
    const QRect main_window = shown_rect(client, "applicationWindow");
    const QRect top_band(main_window.topLeft(), QSize(main_window.width(), main_window.height() / 12));
    QRect close_cell;
    for (int i = 0; i < 12; ++i) {
        const QRect cell = screen_rect(client, "windowTitleCell", i);
        if (top_band.contains(cell.center()) && cell.x() > close_cell.x())
            close_cell = cell;
    }
    ASSERT_FALSE(close_cell.isEmpty());
    ASSERT_TRUE(click(close_cell.center()));
    const QRect panel = shown_rect(client, "settingsClosePanel");
    ASSERT_FALSE(panel.isEmpty());
    expect_main_window_not_black("close dialog");
    ASSERT_TRUE(click(shown_rect(client, "settingsCloseCancel").center()));
    ASSERT_TRUE(orvane::test::wait_until([&] { return screen_rect(client, "settingsClosePanel").isEmpty(); }, 30000));
    expect_main_window_not_black("after the dialog");
}

INSTANTIATE_TEST_SUITE_P(Desktops, FirstUseJourney, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "BareServer";
                         });

}  // namespace
