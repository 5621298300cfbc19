/*
 * Drives a real main window against a scripted service and checks how the window reacts to
 * sessions, account take-overs, shares, routes, closing and its tray icon. Each test builds the
 * window through the fixture's make(), usually waits for the start-up probe to turn realtime on,
 * then scripts a reply, triggers a call or signal and polls until the effect shows. Counts of
 * requests, captured log lines and the recorded end-of-session callbacks are the main evidence.
 * Control windows are put into the main window's list by hand and kept in a second, guarded list
 * so that teardown can delete those that survive. Replies must be scripted before the call that is
 * to meet them, and counts are often taken beforehand because they run on.
 */
#include "ui/shell/application_window.h"

#include "app/platform/network_watcher.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"
#include "ui/components/account_takeover_dialog.h"
#include "ui/components/button.h"
#include "ui/components/close_behaviour_dialog.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/window_canvas.h"
#include "ui/control/control_window.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/navigation_rail.h"
#include "ui/wall/device_wall.h"
#include "tests/support/file_environment.h"

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtMath>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace orvane;
namespace components = orvane::ui::components;
using components::AccountTakeoverDialog;
using orvane::test::close_to;
using orvane::test::logged;
using orvane::test::pixel;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The registration happens in this initialiser, while the program's globals are set up, so no test
// has to ask for the service environment itself.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token has to match the one SetUp hands the service, which maps tok-1 to user 42; the tests
// also look for it as "Bearer tok-1" in the Authorization header.
const core::UserSession kSession{"42", "Someone", "tok-1"};
// These paths, together with the HTTP method, are the keys under which replies are scripted and
// requests counted, so a typing error here would leave a script without effect.
const QString kStream = QStringLiteral("/api/app/rent/stream");
const QString kAuthorization = QStringLiteral("/api/app/rent/operation-authorization");
const QString kViewer = QStringLiteral("/api/app/rent/viewer");
const QString kTakeover = QStringLiteral("/api/app/rent/takeoverAll");
const QString kLogout = QStringLiteral("/api/app/clientUser/logout");

QSettings settings()
{
    // Opens the store by organisation and application name. QSettings objects of one process on
    // the same location see each other's changes at once, so a test can read what the window has
    // just written without a sync.
    return QSettings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
}

core::DeviceSummary device()
{
    // An own device with no share and no route nodes. Tests that need either add it to their copy;
    // the ids 101 and 9001 come back in the signals that name a device.
    core::DeviceSummary d;
    d.rent_id = "101";
    d.phone_id = "9001";
    d.phone_identify = "demo-101";
    return d;
}

// Runs the application's own event loop: `action` on its first turn, then
// until `settled` holds. 0 when something quit the client meanwhile, 7 when
// it settled without a quit.
int run_client_loop(const std::function<void()>& action, const std::function<bool()>& settled)
{
    // Queued rather than called, because quitting has no effect until exec() is running.
    QTimer::singleShot(0, qApp, action);
    QTimer poll;
    // Leaves with 7, a code that QCoreApplication::quit() does not produce (it gives 0), so the
    // caller can tell a settled condition from a client that quit.
    QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
        if (settled())
            QCoreApplication::exit(7);
    });
    poll.start(10);
    // Bounds a run in which neither a quit nor the settled state comes: after 20 s the loop ends
    // with 99, which matches neither 0 nor 7 and so fails the caller's check.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    const int code = QApplication::exec();
    // Runs deletions still queued when the loop ended, so that guarded pointers are already null
    // when the caller looks at them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

// Deleted (delete-on-close defers the deletion to the event loop).
template <typename T>
bool gone(const QPointer<T>& object)
{
    // Sent by hand because Qt can hold back deferred deletions while events are merely pumped from
    // inside a test. Polling this function therefore also drives the deletion it waits for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
}

// The card of a form dialog: its widgets live in the dialog's canvas.
QWidget* panel_of(QWidget* dialog)
{
    // The cast is unchecked: pass only widgets that are form dialogs, which the callers make sure
    // of by object name or by where the pointer comes from.
    return static_cast<components::FormDialog*>(dialog)->panel();
}

// Owns the windows of one test and records what the main window reports. Tests create the main
// window with make() and may let it close itself; everything is held through QPointer, so teardown
// copes with windows that are already gone.
class ApplicationWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first and the token table after it, so each test starts with tok-1 known
        // to the service and with request counts it can compare with plain numbers.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        // The setting outlives a test in the persistent store; a choice left by an earlier run
        // would break the check that cancelling writes nothing.
        settings().remove(QStringLiteral("ui/closeToTray"));
        // The log is emptied before the handler goes in, so counts of boot and shell lines refer
        // to this test's windows only.
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
    }
    void TearDown() override
    {
        // Windows a test has already closed or deleted read as null here, and deleting null does
        // nothing.
        for (QPointer<QWidget>& w : others_)
            delete w.data();
        delete window_.data();
        // Deletions queued by the two steps above are finished within this test instead of running
        // into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Last, so that messages logged during destruction still go to the capture; null brings
        // Qt's default handler back.
        qInstallMessageHandler(nullptr);
    }

    // A shown main window whose take-over probe has been answered.
    ui::ApplicationWindow* make(bool wait_for_probe = true)
    {
        // Taken before construction so that this window's probe can be told from those of earlier
        // windows: a test that calls make() twice expects 1, then 2.
        const int probes = standin().count(kViewer, "GET");
        window_ = new ui::ApplicationWindow(
            kSession,
            [this](const core::ApiError& e) {
                // Every call is kept, not just the last, so that a test can prove the session
                // ended exactly once.
                ended_.push_back(e);
                // Records whether realtime was still on when the session ended. The result is also
                // false when window_ is already null, which avoids reaching through a cleared
                // pointer.
                realtime_at_end_ = window_ && window_->api_client()->realtime_active();
            },
            nullptr, nullptr);
        // Recorded before showing and waiting run the event loop, because the probe's answer turns
        // realtime on and the state before it would be lost.
        realtime_at_construction_ = window_->api_client()->realtime_active();
        refused_at_construction_ = tickets_refused();
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        // Tests that hold back or refuse the probe pass false: realtime would not come on, and the
        // second wait would run out and fail.
        if (wait_for_probe) {
            EXPECT_TRUE(wait_until([&] { return standin().count(kViewer, "GET") == probes + 1; }));
            EXPECT_TRUE(wait_until([&] { return window_->api_client()->realtime_active(); }));
        }
        return window_.data();
    }

    // A control window in the main window's list, as opening one puts it.
    ui::ControlWindow* add_control_window()
    {
        core::DeviceSummary summary = device();
        // Numbered from the windows already in others_, so the first one gets 1 and the second 2.
        summary.nick_name = "云机 " + std::to_string(others_.size() + 1);
        auto* w = new ui::ControlWindow(summary, core::RealtimePlan{});
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        // Both lists are needed: others_ lets teardown and dialogs() find the window, the main
        // window's own list makes its notices reach it.
        others_ << w;
        window_->control_windows() << w;
        return w;
    }

    // A service call of the window's client that meets `reply`.
    void answer_call_with(const QJsonObject& reply)
    {
        // The device call is only a vehicle: what counts is the code in the reply, which the
        // window reacts to whichever call brought it. The script stays in place, so later calls to
        // the same path meet the same reply.
        standin().script("POST", kAuthorization, QJsonObject{{"json", reply}});
        window_->api_client()->authorize_device_operation(kSession, device(), "", {});
    }
    void answer_call_with(int code) { answer_call_with(QJsonObject{{"code", code}, {"msg", "x"}}); }

    // Whether a realtime ticket is refused at once.
    bool tickets_refused()
    {
        bool refused = false;
        window_->api_client()->request_stream_plan(kSession, device(), 1, "",
                                                    [&](std::optional<core::RealtimePlan> plan, std::string error) {
                                                        // Both must hold, no plan and exactly this text, so
                                                        // a ticket that fails for another reason does not
                                                        // count as this refusal.
                                                        refused = !plan && error == "账号画面尚未切回本端";
                                                    });
        return refused;
    }

    QList<AccountTakeoverDialog*> dialogs() const
    {
        // Needs a live main window. Its dialogs come first, then those of the control windows,
        // which the helper creates without a parent and which a search from the main window would
        // not find.
        QList<AccountTakeoverDialog*> all = window_->findChildren<AccountTakeoverDialog*>();
        for (const QPointer<QWidget>& w : others_) {
            if (w)
                all << w->findChildren<AccountTakeoverDialog*>();
        }
        return all;
    }

    // Guarded because the window deletes itself on close; a null value is how the tests see that
    // it is gone.
    QPointer<ui::ApplicationWindow> window_;
    QList<QPointer<QWidget>> others_;
    // One entry per call of the session-ended callback, in order.
    std::vector<core::ApiError> ended_;
    // These three start with the opposite of what the tests expect, so a value that was never
    // recorded makes the check fail instead of passing by chance.
    bool realtime_at_end_ = true;
    bool realtime_at_construction_ = true;
    bool refused_at_construction_ = false;
};

// Follows a new window from before its probe is answered to its first paint, then checks its fixed
// properties, its ownership and what it logs.
TEST_F(ApplicationWindowTest, Construction)
{
    // make(false) does not wait for the probe, so the count is taken here and compared once
    // realtime is on.
    const int probes = standin().count(kViewer, "GET");
    ui::ApplicationWindow* w = make(false);
    // Realtime stays off until the probe answers, and tickets are refused.
    EXPECT_FALSE(realtime_at_construction_);
    EXPECT_TRUE(refused_at_construction_);
    // Realtime coming on is the sign that the probe's answer has been handled; only then can the
    // ticket check below give the other result.
    ASSERT_TRUE(wait_until([&] { return w->api_client()->realtime_active(); }));
    EXPECT_FALSE(tickets_refused());
    const QJsonArray probe = standin().requests(kViewer, "GET");
    ASSERT_EQ(probe.size(), probes + 1);
    EXPECT_EQ(standin().header(probe.last().toObject(), "Authorization"), "Bearer tok-1");
    // Starting up only asks who is viewing; it must not take the account over by itself.
    EXPECT_EQ(standin().count(kTakeover), 0);

    EXPECT_EQ(w->windowTitle(), "Tarvossa");
    EXPECT_EQ(w->property("diagnosticViewKind").toInt(), 3);
    EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(w->canvas()->content_design_size(), QSize(1740, 1028));
    EXPECT_EQ(w->centralWidget(), w->canvas());
    EXPECT_EQ(w->property("windowMaximizeToWorkArea"), QVariant(true));
    // The content design size of 1740 x 1028 plus the 1 px border on each side: 1740 + 2 = 1742
    // and 1028 + 2 = 1030.
    EXPECT_EQ(w->property("windowDesignSize").toSize(), QSize(1742, 1030));
    // 920 x 640 at least, widened to the design's aspect.
    EXPECT_EQ(w->minimumSize().height(), 640);
    // Only a lower bound: at 640 high the design's aspect gives 640 × 1742 / 1030, about 1082,
    // which is wider than 920.
    EXPECT_GE(w->minimumSize().width(), 920);
    // Must stay off, since closing the main window at the end of a session leaves the client
    // running; SessionErrorReturnsToLogin relies on it.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(w->shell()->objectName(), "appShell");
    EXPECT_EQ(w->account_state().current_page, 0);
    EXPECT_TRUE(w->account_state().session.has_value());
    EXPECT_EQ(w->refresh_timer()->interval(), 100);
    EXPECT_TRUE(w->refresh_timer()->isActive());
    // Being children of the window, the client and the watcher are destroyed with it and cannot
    // outlive it.
    EXPECT_EQ(w->api_client()->parent(), w);
    EXPECT_EQ(w->network_watcher()->parent(), w);

    EXPECT_EQ(logged("[boot] application window ready").size(), 1);
    // Painting follows the show through the event loop, so this line is awaited while the others
    // can be checked directly.
    ASSERT_TRUE(wait_until([] { return logged("[boot] application window first paint done").size() == 1; }));
    EXPECT_EQ(logged("[boot] application window showEvent").size(), 1);
    // A second show must be logged again, while the first paint is reported once in the window's
    // life even though repaint() forces another.
    w->hide();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->repaint();
    EXPECT_EQ(logged("[boot] application window showEvent").size(), 2);
    EXPECT_EQ(logged("[boot] application window first paint done").size(), 1);
}

// The shell fills the window under its title bar: the wall on page 0, the
// rail switching pages and the account state following; the next window
// starts on the wall again.
TEST_F(ApplicationWindowTest, HostsTheShell)
{
    ui::ApplicationWindow* w = make();
    ui::AppShell* shell = w->shell();
    EXPECT_EQ(shell->objectName(), "appShell");
    EXPECT_TRUE(w->canvas()->content_widget()->isAncestorOf(shell));
    EXPECT_EQ(shell->parentWidget()->objectName(), "applicationContent");
    EXPECT_EQ(logged("[boot] appShell ready").size(), 1);
    // Exactly one entry: the other pages are not built until someone opens them.
    EXPECT_EQ(logged("[shell] page built lazily"), QStringList{"[shell] page built lazily page= 0"});
    ASSERT_NE(shell->device_wall(), nullptr);
    EXPECT_EQ(shell->page_widget(0)->objectName(), "orvanePage");
    EXPECT_TRUE(shell->device_wall()->isVisible());

    ui::NavigationButton* mine = nullptr;
    // Keeps the entry whose page is 4 and passes over the rest; mine stays null when there is
    // none, which the assertion after the loop catches.
    for (const auto& [page, button] : shell->navigation_entries())
        mine = page == 4 ? button : mine;
    ASSERT_NE(mine, nullptr);
    // A real click on the rail, so the whole path from button to shell to account state is
    // exercised, not just the shell's setter.
    QTest::mouseClick(mine, Qt::LeftButton);
    EXPECT_EQ(shell->current_page(), 4);
    EXPECT_EQ(w->account_state().current_page, 4);
    EXPECT_EQ(logged("[shell] page built lazily").last(), "[shell] page built lazily page= 4");
    EXPECT_TRUE(shell->page_widget(4)->isVisible());
    EXPECT_FALSE(shell->device_wall()->isVisible());

    // Deleted directly instead of closed, because closing would only open the dialog that asks.
    // The guarded pointer is null until make() sets it again.
    delete window_.data();
    ui::ApplicationWindow* next = make();
    EXPECT_EQ(next->account_state().current_page, 0);
    EXPECT_EQ(next->shell()->current_page(), 0);
    EXPECT_TRUE(next->shell()->device_wall()->isVisible());
}

// The wall is built inside the shell's constructor, before the window
// installs its hooks: what the wall reports afterwards still reaches the
// window.
TEST_F(ApplicationWindowTest, TheWallReachesTheWindowsHooks)
{
    ui::ApplicationWindow* w = make();
    ui::DeviceWall* wall = w->shell()->device_wall();
    ASSERT_NE(wall, nullptr);
    // The wall's keep-alive sends the owner's heartbeat.
    core::DeviceSummary granted = device();
    granted.share_id = "s-7";
    granted.share_active = true;
    granted.shared_out = true;
    granted.control_status = 2;
    granted.owner_may_operate = true;
    const int beats = standin().count("/api/app/share/heartbeat", "POST");
    wall->keep_share_alive(granted);
    EXPECT_TRUE(wait_until([&] { return standin().count("/api/app/share/heartbeat", "POST") == beats + 1; }));
    // Its share lists reach the control windows: the owner's list without
    // the share ends the control the window was in.
    auto* open = new ui::ControlWindow(granted, core::RealtimePlan{});
    // Kept alive after closing so that closing() can still be read at the end; teardown deletes it
    // through others_.
    open->setAttribute(Qt::WA_DeleteOnClose, false);
    others_ << open;
    w->control_windows() << open;
    // Two empty lists: the share s-7 is in neither, so the window's temporary control counts as
    // ended.
    wall->publish_share_lists({}, {});
    EXPECT_TRUE(open->closing());
}

// In a canvas scaled by 1.32 the active entry's bar still lies on whole
// device pixels: every pixel of it is either the bar's colour or the rail's
// white, with no blended edge.
TEST_F(ApplicationWindowTest, RailBarIsSharpInAScaledCanvas)
{
    ui::ApplicationWindow* w = make();
    ui::AppShell* shell = w->shell();
    shell->switch_to_page(3);
    // Content 1740 x 1028 at 1.32 inside the window's 1 px border.
    w->resize(2300, 1359);
    QGraphicsView* view = w->canvas();
    // The resize reaches the window through the X server, so the transform is read only once the
    // new size is in force.
    ASSERT_TRUE(wait_until([&] { return w->size() == QSize(2300, 1359); }));
    const double s = view->transform().m11();
    ASSERT_NEAR(s, 1.32, 0.001);

    ui::NavigationButton* active = nullptr;
    // No early exit is needed: one pass leaves the entry of page 3, or null if the rail lacks it.
    for (const auto& [page, button] : shell->navigation_entries())
        active = page == 3 ? button : active;
    ASSERT_NE(active, nullptr);
    QWidget* rail = shell->rail();
    const QRectF bar = active->bar_rect(rail->height());
    // The bar is given in the rail's coordinates. Adding the rail's origin moves it into the
    // content's, and the viewport transform then turns that into the pixels of the grabbed image.
    const QPointF origin = rail->mapTo(w->canvas()->content_widget(), QPoint(0, 0));
    const QRectF on_screen = view->viewportTransform().mapRect(bar.translated(origin));
    const QImage image = orvane::test::grab_image(view->viewport());
    const QColor ink("#111111");
    // Accepts a pixel near either pure colour. A bar edge lying between two pixels would give a
    // grey that is near neither.
    const auto sharp = [&](int x, int y) {
        const QColor c = pixel(image, x, y);
        return close_to(c, ink, 10) || close_to(c, Qt::white, 10);
    };
    // The bar starts left of the rail, which clips it: across its middle
    // from the viewport's edge, then down its first column.
    const int mid = qRound(on_screen.center().y());
    int first = -1;
    int dark = 0;
    // Runs 3 px past the bar's right edge so that a blended column just outside it would be
    // noticed too.
    for (int x = 0; x <= qCeil(on_screen.right()) + 3; ++x) {
        EXPECT_TRUE(sharp(x, mid)) << "x=" << x;
        if (close_to(pixel(image, x, mid), ink, 10)) {
            // Set at the first dark pixel and then left alone; it is also the column used for the
            // vertical pass.
            first = first < 0 ? x : first;
            ++dark;
        }
    }
    ASSERT_GE(first, 0);
    // For an unbroken bar this sum is the column just after it. With first 0 and dark 3 the bar
    // fills columns 0 to 2, and its right edge must round to 3.
    EXPECT_EQ(first + dark, qRound(on_screen.right()));
    EXPECT_GE(dark, 2);
    // Starts and ends 3 px outside the bar, so both ends are crossed.
    for (int y = qFloor(on_screen.top()) - 3; y <= qCeil(on_screen.bottom()) + 3; ++y) {
        EXPECT_TRUE(sharp(first, y)) << "y=" << y;
        // The range is half open: the rounded top row is dark, the rounded bottom row is already
        // white.
        EXPECT_EQ(close_to(pixel(image, first, y), ink, 10),
                  y >= qRound(on_screen.top()) && y < qRound(on_screen.bottom()))
            << "y=" << y;
    }
}

// Checks how the canvas scales its content: by height in both sizes tried here, with the content
// widened to fill a maximised window and centred between white bands in a normal one.
TEST_F(ApplicationWindowTest, CanvasPass)
{
    ui::ApplicationWindow* w = make();
    // The shell covered in a colour of its own, to see where the content lies.
    auto* cover = new QWidget(w->shell());
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(200, 0, 0));
    cover->setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless this is set, and the
    // pixel checks would see the shell instead.
    cover->setAutoFillBackground(true);
    // A child added to a parent that is already visible stays hidden until it is shown.
    cover->show();
    QWidget* content = w->canvas()->content_widget();
    QGraphicsView* view = w->canvas();

    // No window manager here: the window takes the maximised size itself.
    w->resize(1920, 1040);
    w->setWindowState(Qt::WindowMaximized);
    // Maximised, the border is gone and the whole 1920 x 1040 is available. The scale is 1040 /
    // 1028 = 1.01167, and 1920 / 1.01167 is about 1898, so the content grows wider than its design
    // width of 1740.
    ASSERT_TRUE(wait_until([&] { return w->size() == QSize(1920, 1040) && content->size() == QSize(1898, 1028); }));
    EXPECT_TRUE(w->isMaximized());
    EXPECT_DOUBLE_EQ(view->transform().m11(), 1040.0 / 1028.0);
    EXPECT_DOUBLE_EQ(view->transform().m22(), 1040.0 / 1028.0);
    EXPECT_DOUBLE_EQ(w->property("windowContentScale").toDouble(), view->transform().m11());
    EXPECT_EQ(view->sceneRect(), QRectF(0, 0, 1898, 1028));
    // Only now does the shell have its new size; a cover placed earlier would leave part of it
    // uncovered.
    cover->setGeometry(w->shell()->rect());
    cover->raise();
    QImage image = orvane::test::grab_image(view->viewport());
    ASSERT_EQ(image.size(), QSize(1920, 1040));
    // Near both edges and in the middle: the widened content must leave no band at either side.
    for (int x : {1, 960, 1918})
        EXPECT_TRUE(close_to(pixel(image, x, 600), QColor(200, 0, 0), 8)) << "maximised x=" << x;

    // The state is left before the resize, so that the new size applies to a normal window, with
    // its border and its fixed design width.
    w->setWindowState(Qt::WindowNoState);
    w->resize(1366, 728);
    ASSERT_TRUE(wait_until([&] { return w->size() == QSize(1366, 728) && content->size() == QSize(1740, 1028); }));
    EXPECT_EQ(view->viewport()->size(), QSize(1364, 726));
    // Without the border 1364 x 726 remain. 726 / 1028 is 0.706 and 1364 / 1740 is 0.784; the
    // smaller one is used so that the whole design fits.
    EXPECT_DOUBLE_EQ(view->transform().m11(), 726.0 / 1028.0);
    EXPECT_DOUBLE_EQ(w->property("windowContentScale").toDouble(), view->transform().m11());
    EXPECT_EQ(view->sceneRect(), QRectF(0, 0, 1740, 1028));
    cover->setGeometry(w->shell()->rect());
    image = orvane::test::grab_image(view->viewport());
    // 1740 × 0.70623 = 1228.8 px of content, centred: bands of 67.6 px.
    EXPECT_TRUE(close_to(pixel(image, 30, 400), Qt::white, 2));
    EXPECT_TRUE(close_to(pixel(image, 1333, 400), Qt::white, 2));
    // The content spans about 67.6 to 1296.4, so 70 and 1293 lie just inside its two edges, while
    // 30 and 1333 above lie in the bands.
    EXPECT_TRUE(close_to(pixel(image, 70, 400), QColor(200, 0, 0), 8));
    EXPECT_TRUE(close_to(pixel(image, 682, 400), QColor(200, 0, 0), 8));
    EXPECT_TRUE(close_to(pixel(image, 1293, 400), QColor(200, 0, 0), 8));
}

// Tries each way back from the tray on a window that is both minimised and hidden, then quits from
// the tray menu.
TEST_F(ApplicationWindowTest, TrayRestoresAndQuits)
{
    ui::ApplicationWindow* w = make();
    EXPECT_EQ(w->tray_icon()->toolTip(), "Tarvossa");
    EXPECT_EQ(w->tray_restore_action()->text(), "打开Tarvossa");
    EXPECT_EQ(w->tray_quit_action()->text(), "退出应用");
    EXPECT_EQ(w->tray_icon()->contextMenu()->actions(),
              (QList<QAction*>{w->tray_restore_action(), w->tray_quit_action()}));

    // Each entry sends the signal a user's action would cause, because the X server used here has
    // no tray to click on.
    const std::function<void()> restorers[] = {
        [w] { w->tray_restore_action()->trigger(); },
        [w] { emit w->tray_icon()->activated(QSystemTrayIcon::Trigger); },
        [w] { emit w->tray_icon()->activated(QSystemTrayIcon::DoubleClick); },
    };
    for (const auto& restore : restorers) {
        // Both states are set so that restoring has to undo both; showing alone could leave the
        // window minimised.
        w->showMinimized();
        w->hide();
        ASSERT_TRUE(wait_until([&] { return !w->isVisible(); }));
        restore();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isMinimized());
        // Active for the platform: without a window manager the focus
        // never leaves the hidden window, so Qt may not re-announce it.
        EXPECT_TRUE(wait_until(
            [&] { return w->isActiveWindow() || QGuiApplication::focusWindow() == w->windowHandle(); }));
    }
    // A context-menu click does nothing.
    w->hide();
    // The right click belongs to the menu; if it also restored the window, opening the menu would
    // bring the window up.
    emit w->tray_icon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(w->isVisible());

    // "退出应用" quits without a dialog, also while hidden.
    const int code = run_client_loop([w] { w->tray_quit_action()->trigger(); }, [] { return false; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(window_.isNull());
    // The explicit quit must not go through the question asked by the close button.
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_NE(top->objectName(), "settingsCloseDialog");
}

// Walks through the close dialog's outcomes on one window: cancel, the tray choice without a tray
// (first without, then with a window manager), and finally quit, which destroys the window.
TEST_F(ApplicationWindowTest, CloseAsksAndFollowsTheChoice)
{
    ui::ApplicationWindow* w = make();
    // A label planted under this object name; the result of the choice is expected to be written
    // into it, and its text tells which fallback was taken.
    auto* hint = new QLabel(w->shell());
    hint->setObjectName(QStringLiteral("settingsCloseHint"));

    // The close button never quits: it opens the dialog, a second click
    // raises the same one.
    EXPECT_FALSE(w->close());
    QPointer<QWidget> dialog = w->close_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), "settingsCloseDialog");
    ASSERT_TRUE(wait_until([&] { return dialog->isVisible(); }));
    EXPECT_FALSE(w->close());
    EXPECT_EQ(w->close_dialog(), dialog.data());
    EXPECT_TRUE(w->isVisible());
    auto* tray = panel_of(dialog)->findChild<components::CloseApplicationOption*>(QStringLiteral("settingsCloseTray"));
    auto* quit = panel_of(dialog)->findChild<components::CloseApplicationOption*>(QStringLiteral("settingsCloseExit"));
    ASSERT_TRUE(tray && quit);
    // With nothing stored yet, the tray tile is the one preselected.
    EXPECT_TRUE(tray->isChecked());

    // "取消": nothing written, nothing done.
    panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseCancel"))->click();
    // The dialog is deleted through the event loop, so the next close() is tried only when the old
    // one is really gone and a new one has to be made.
    ASSERT_TRUE(wait_until([&] { return gone(dialog); }));
    EXPECT_FALSE(settings().contains(QStringLiteral("ui/closeToTray")));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(hint->text(), "");

    // The tray tile on this bare X server (no tray, no window manager that
    // could minimise it): saved, and the window stays as it is, usable;
    // the close button asks again.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(w->close());
    dialog = w->close_dialog();
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
    // Confirms the preselected tray tile; no tile is clicked first.
    panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseDone"))->click();
    EXPECT_EQ(settings().value(QStringLiteral("ui/closeToTray")), QVariant(true));
    EXPECT_EQ(hint->text(), "当前：保持窗口打开");
    ASSERT_TRUE(wait_until([&] { return gone(dialog); }));
    // Long enough for a delayed minimise or hide to show itself, before the window is declared
    // unchanged.
    orvane::test::spin_for(1800);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    EXPECT_FALSE(window_.isNull());
    EXPECT_FALSE(w->close());
    dialog = w->close_dialog();
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
    panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseCancel"))->click();
    ASSERT_TRUE(wait_until([&] { return gone(dialog); }));

    // Under a window manager without a tray: minimised; shown again by the
    // desktop, it takes its media back and its close button asks again.
    {
        // Lives to the end of this block, so the steps before and after it run without a window
        // manager.
        orvane::test::XWindowManager manager;
        ASSERT_TRUE(orvane::test::x_window_manager_running());
        EXPECT_FALSE(w->close());
        dialog = w->close_dialog();
        ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
        panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseDone"))->click();
        EXPECT_EQ(hint->text(), "当前：最小化窗口");
        // The flag alone could be set by Qt itself; losing exposure shows that the window has
        // really left the screen.
        ASSERT_TRUE(wait_until([&] { return w->isMinimized() && !w->windowHandle()->isExposed(); }));
        orvane::test::spin_for(1800);
        EXPECT_TRUE(w->isMinimized());
        // Activates the window from outside the process, as a desktop's task bar would, so the
        // restore arrives as an event the window did not cause.
        ASSERT_TRUE(orvane::test::xdotool_detached({"windowactivate", QString::number(w->windowHandle()->winId())}));
        ASSERT_TRUE(wait_until([&] { return !w->isMinimized() && w->windowHandle()->isExposed(); }));
        if (ui::DeviceWall* wall = w->shell()->device_wall()) {
            // Minimising may stop the wall's media; being shown again has to leave it running.
            EXPECT_TRUE(wall->media_active());
        }
        EXPECT_FALSE(w->close());
        dialog = w->close_dialog();
        ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
        panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseCancel"))->click();
        ASSERT_TRUE(wait_until([&] { return gone(dialog); }));
    }

    // The quit tile: saved, and the client quits.
    w->tray_restore_action()->trigger();
    EXPECT_FALSE(w->close());
    dialog = w->close_dialog();
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));
    // Selecting the tile only marks the choice. The done button is clicked inside the loop below,
    // because a quit needs a running loop to end.
    panel_of(dialog)->findChild<components::CloseApplicationOption*>(QStringLiteral("settingsCloseExit"))->click();
    const int code = run_client_loop(
        [&] { panel_of(dialog)->findChild<QPushButton*>(QStringLiteral("settingsCloseDone"))->click(); }, [] { return false; });
    EXPECT_EQ(code, 0);
    // The setting is written before the client goes: false stands for quitting, true for the tray
    // choice above.
    EXPECT_EQ(settings().value(QStringLiteral("ui/closeToTray")), QVariant(false));
    EXPECT_TRUE(window_.isNull());
}

// A reply with code 309 ends the session: the callback gets LoginExpired, the main window and its
// control windows go away, and the client itself keeps running.
TEST_F(ApplicationWindowTest, SessionErrorReturnsToLogin)
{
    ui::ApplicationWindow* w = make();
    QPointer<ui::ControlWindow> first = add_control_window();
    QPointer<ui::ControlWindow> second = add_control_window();
    const int code = run_client_loop(
        [&] {
            answer_call_with(309);
            // Meets the same scripted 309. It is sent before the first reply is handled, so two
            // refusals are on their way when the session ends.
            w->api_client()->authorize_device_operation(kSession, device(), "", {});
        },
        [&] { return gone(window_) && standin().count(kAuthorization, "POST") >= 2; });
    EXPECT_EQ(code, 7) << "the client must run on";
    // Two refusals end the session once.
    orvane::test::spin_for(200);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].kind, core::ApiError::LoginExpired);
    EXPECT_EQ(ended_[0].message, "登录已过期，请重新登录。");
    // Realtime has to be off by the time the callback runs, not some time afterwards.
    EXPECT_FALSE(realtime_at_end_);
    EXPECT_TRUE(window_.isNull());
    // Closed (and so deleted).
    EXPECT_TRUE(gone(first));
    EXPECT_TRUE(gone(second));
}

// Signs out through a button of the expected object name, first with a refusal that has to leave
// the window usable, then successfully.
TEST_F(ApplicationWindowTest, SignOut)
{
    ui::ApplicationWindow* w = make();
    auto* button = new QPushButton(w->shell());
    button->setObjectName(QStringLiteral("settingsSignOut"));
    // Connected by the test, since the button is its own; the object name is what lets the window
    // disable and enable it.
    QObject::connect(button, &QPushButton::clicked, w, &ui::ApplicationWindow::sign_out);
    button->show();

    // Failure: the service's text in a danger message, the button back.
    standin().script("POST", kLogout, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "服务繁忙"}}}});
    QString title;
    QString text;
    bool disabled_meanwhile = false;
    // A timer rather than a wait, so that the message is answered from whatever event loop is
    // running, even one the dialog itself starts.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != "appMessageDialog" || !top->isVisible())
                continue;
            disabled_meanwhile = !button->isEnabled() || disabled_meanwhile;
            title = static_cast<components::FormDialog*>(top)->title_label()->text();
            if (auto* label = panel_of(top)->findChild<QLabel*>(QStringLiteral("appMessageText")))
                text = label->text();
            panel_of(top)->findChild<QPushButton*>(QStringLiteral("appMessageSubmit"))->click();
        }
    });
    probe.start(20);
    button->click();
    // Disabled within the click itself, before any reply. The second click below therefore does
    // nothing, as a disabled button ignores click().
    EXPECT_FALSE(button->isEnabled());
    button->click();
    // All three are needed: the message was seen, the button is back, and the window no longer
    // counts as signing out, so another attempt is possible.
    ASSERT_TRUE(wait_until([&] { return !title.isEmpty() && button->isEnabled() && !w->signing_out(); }));
    probe.stop();
    EXPECT_EQ(standin().count(kLogout, "POST"), 1);
    EXPECT_EQ(title, "退出登录失败");
    EXPECT_EQ(text, "服务繁忙");
    EXPECT_TRUE(ended_.empty());
    EXPECT_FALSE(window_.isNull());

    // Success after a double click: one logout, the window closes, kind 0.
    standin().unscript("POST", kLogout);
    const int code = run_client_loop(
        [&] {
            button->click();
            button->click();
        },
        [&] { return gone(window_) && !ended_.empty(); });
    EXPECT_EQ(code, 7);
    // One from the failed attempt and one from this double click.
    EXPECT_EQ(standin().count(kLogout, "POST"), 2);
    const QJsonArray logouts = standin().requests(kLogout, "POST");
    EXPECT_EQ(standin().header(logouts.last().toObject(), "Authorization"), "Bearer tok-1");
    ASSERT_EQ(ended_.size(), 1u);
    // A wanted sign-out is reported with kind None and no text, unlike an expired login.
    EXPECT_EQ(ended_[0].kind, core::ApiError::None);
    EXPECT_EQ(ended_[0].message, "");
}

// An expired login that arrives while the logout is still waiting ends the session at once, and
// the later logout reply must not end it again.
TEST_F(ApplicationWindowTest, SessionErrorDuringSignOutEndsOnce)
{
    ui::ApplicationWindow* w = make();
    // The reply is held under the name "logout" until it is released, which fixes the order of the
    // two events.
    standin().script("POST", kLogout, QJsonObject{{"hold", "logout"}, {"json", QJsonObject{{"code", 200}}}});
    w->sign_out();
    EXPECT_TRUE(w->signing_out());
    ASSERT_TRUE(wait_until([&] { return standin().count(kLogout, "POST") == 1; }));
    answer_call_with(309);
    ASSERT_TRUE(wait_until([&] { return gone(window_); }));
    standin().release("logout");
    orvane::test::spin_for(300);
    ASSERT_EQ(ended_.size(), 1u);
    // The first cause wins: the expired login is reported, not the sign-out that finishes later.
    EXPECT_EQ(ended_[0].kind, core::ApiError::LoginExpired);
}

// Code 425 puts a dialog over the main window and each control window; one button press then takes
// the account back for all of them.
TEST_F(ApplicationWindowTest, TakeoverCoversEveryWindowAndTakesBack)
{
    ui::ApplicationWindow* w = make();
    add_control_window();
    add_control_window();
    answer_call_with(425);
    // One for the main window and one for each of the two control windows.
    ASSERT_TRUE(wait_until([&] { return dialogs().size() == 3; }));
    EXPECT_FALSE(w->api_client()->realtime_active());
    EXPECT_TRUE(tickets_refused());
    EXPECT_EQ(w->takeover_dialog()->parentWidget(), w);
    // Holds the control windows' dialogs only; the main window's own is reached through
    // takeover_dialog().
    EXPECT_EQ(w->takeover_overlays().size(), 2);
    for (AccountTakeoverDialog* d : dialogs()) {
        EXPECT_TRUE(d->isVisible());
        // The dialog has to cover its whole window, so that nothing below it can be used.
        EXPECT_EQ(d->geometry(), d->parentWidget()->rect());
        EXPECT_EQ(d->title_label()->text(), "账号已在别处登录");
        EXPECT_EQ(d->message_label()->text(), "是否在此设备继续使用？");
    }
    // A second take-over code (in a data entry this time) makes no more dialogs.
    answer_call_with(QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{{"code", 425}}}}});
    ASSERT_TRUE(wait_until([&] { return standin().count(kAuthorization, "POST") == 2; }));
    // The reply may still be on its way when the request is counted; this leaves time for surplus
    // dialogs to appear.
    orvane::test::spin_for(100);
    EXPECT_EQ(dialogs().size(), 3);

    // "继续使用" on a control window's dialog: all three busy.
    standin().script("POST", kTakeover, QJsonObject{{"hold", "takeover"},
                                                    {"json", QJsonObject{{"code", 200},
                                                                         {"data", QJsonObject{{"active", true},
                                                                                              {"ready", true},
                                                                                              {"code", 200}}}}}});
    // Pressed on a control window's dialog on purpose: the request belongs to the account, so the
    // state must reach the other dialogs too.
    w->takeover_overlays().last()->continue_button()->click();
    for (AccountTakeoverDialog* d : dialogs()) {
        EXPECT_EQ(d->continue_button()->text(), "正在接管");
        EXPECT_FALSE(d->continue_button()->isEnabled());
        EXPECT_EQ(d->title_label()->text(), "正在切回此设备");
        EXPECT_EQ(d->message_label()->text(), "正在接管当前账号全部云机");
        EXPECT_TRUE(d->icon()->busy());
    }
    // A second request is refused while one runs.
    w->request_account_takeover(true);
    ASSERT_TRUE(wait_until([&] { return standin().count(kTakeover, "POST") == 1; }));
    standin().release("takeover");
    ASSERT_TRUE(wait_until([&] {
        // Closed dialogs are still found as children until their deferred deletion has run, so it
        // is forced in each round of the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialogs().isEmpty();
    }));
    // Still one, which proves that the request made while the first was running was not sent later
    // either.
    EXPECT_EQ(standin().count(kTakeover, "POST"), 1);
    EXPECT_EQ(standin().header(standin().requests(kTakeover, "POST").last().toObject(), "Authorization"),
              "Bearer tok-1");
    // Only the successful take-over turns realtime on again; from here tickets are granted once
    // more.
    EXPECT_TRUE(w->api_client()->realtime_active());
    EXPECT_FALSE(tickets_refused());
    EXPECT_TRUE(w->takeover_overlays().isEmpty());
}

// Each failing reply must leave the dialogs up and ready for another try, with realtime off; the
// close button then signs out.
TEST_F(ApplicationWindowTest, TakeoverFailuresReturnToIdle)
{
    ui::ApplicationWindow* w = make();
    add_control_window();
    answer_call_with(425);
    ASSERT_TRUE(wait_until([&] { return dialogs().size() == 2; }));
    const QString question = QStringLiteral("是否在此设备继续使用？");
    // The column shown is the text expected afterwards: the service's own msg for 500 and for a
    // 200 that is not active or not ready, the standing question for 204, 400 and 425.
    const struct {
        int code;
        QJsonObject data;
        QString msg;
        QString shown;
    } cases[] = {
        {500, {}, "服务异常", "服务异常"},
        {200, QJsonObject{{"active", false}, {"ready", true}, {"code", 200}}, "仍在别处", "仍在别处"},
        {200, QJsonObject{{"active", true}, {"ready", false}, {"code", 200}}, "画面未就绪", "画面未就绪"},
        {204, {}, "无内容", question},
        {400, {}, "请求无效", question},
        {425, {}, "已被接管", question},
    };
    int sent = 0;
    for (const auto& c : cases) {
        QJsonObject reply{{"code", c.code}, {"msg", c.msg}};
        // Cases without data send a reply that lacks the field altogether, not an empty object.
        if (!c.data.isEmpty())
            reply.insert("data", c.data);
        standin().script("POST", kTakeover, QJsonObject{{"json", reply}});
        w->takeover_dialog()->continue_button()->click();
        ++sent;
        // The click marks the request as running before it returns, so this wait cannot pass
        // before the reply has been handled.
        ASSERT_TRUE(wait_until([&] { return !w->takeover_in_flight(); })) << c.code;
        EXPECT_EQ(standin().count(kTakeover, "POST"), sent);
        ASSERT_EQ(dialogs().size(), 2) << c.code;
        for (AccountTakeoverDialog* d : dialogs()) {
            EXPECT_EQ(d->message_label()->text(), c.shown) << c.code;
            EXPECT_EQ(d->continue_button()->text(), "继续使用");
            EXPECT_TRUE(d->continue_button()->isEnabled());
            EXPECT_FALSE(d->icon()->busy());
        }
        EXPECT_FALSE(w->api_client()->realtime_active());
    }

    // A network failure: the network text, realtime still off.
    standin().script("POST", kTakeover, QJsonObject{{"close_after", 0}, {"json", QJsonObject{{"code", 200}}}});
    w->takeover_dialog()->continue_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w->takeover_in_flight(); }));
    for (AccountTakeoverDialog* d : dialogs()) {
        // The wording comes from the network layer, so it is only required to be present and to
        // differ from the question.
        EXPECT_NE(d->message_label()->text(), question);
        EXPECT_FALSE(d->message_label()->text().isEmpty());
        EXPECT_TRUE(d->continue_button()->isEnabled());
    }
    EXPECT_FALSE(w->api_client()->realtime_active());

    // "✕" signs out like "退出登录".
    const int logouts = standin().count(kLogout, "POST");
    // Pressed on a control window's dialog, yet it signs out the whole account and closes the main
    // window.
    w->takeover_overlays().first()->close_button()->click();
    ASSERT_TRUE(wait_until([&] { return gone(window_); }));
    EXPECT_EQ(standin().count(kLogout, "POST"), logouts + 1);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].kind, core::ApiError::None);
}

// A fresh 425 that arrives while a take-over is waiting cancels that request, and its late success
// must not count.
TEST_F(ApplicationWindowTest, TakeoverCodeDuringARequestReturnsTheDialogsToIdle)
{
    ui::ApplicationWindow* w = make();
    add_control_window();
    answer_call_with(425);
    ASSERT_TRUE(wait_until([&] { return dialogs().size() == 2; }));
    // The held reply is a complete success; if it were applied late it would turn realtime on and
    // close the dialogs.
    standin().script("POST", kTakeover,
                     QJsonObject{{"hold", "late"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"active", true},
                                                                           {"ready", true},
                                                                           {"code", 200}}}}}});
    w->takeover_dialog()->continue_button()->click();
    ASSERT_TRUE(wait_until([&] { return standin().count(kTakeover, "POST") == 1; }));
    EXPECT_FALSE(w->takeover_dialog()->continue_button()->isEnabled());

    // This second code is what ends the wait, as the take-over's own reply is still held.
    answer_call_with(425);
    ASSERT_TRUE(wait_until([&] { return !w->takeover_in_flight(); }));
    for (AccountTakeoverDialog* d : dialogs()) {
        EXPECT_TRUE(d->continue_button()->isEnabled());
        EXPECT_EQ(d->continue_button()->text(), "继续使用");
        EXPECT_EQ(d->title_label()->text(), "账号已在别处登录");
        EXPECT_EQ(d->message_label()->text(), "是否在此设备继续使用？");
    }
    // The stale reply, when it comes, changes nothing.
    standin().release("late");
    // Time for the late reply to arrive and be handled, so the checks below would see any effect.
    orvane::test::spin_for(400);
    EXPECT_EQ(dialogs().size(), 2);
    EXPECT_FALSE(w->api_client()->realtime_active());
    EXPECT_TRUE(w->takeover_dialog()->continue_button()->isEnabled());
}

TEST_F(ApplicationWindowTest, ProbeFailureAtStartShowsTheDialog)
{
    // Scripted before the window exists, because the probe goes out at construction.
    standin().script("GET", kViewer, QJsonObject{{"json", QJsonObject{{"code", 425}, {"msg", "别处"}}}});
    ui::ApplicationWindow* w = make(false);
    // Waits for the dialog and for an idle state together, so the text read below is the question
    // and not the busy wording.
    ASSERT_TRUE(wait_until([&] { return w->takeover_dialog() != nullptr && !w->takeover_in_flight(); }));
    EXPECT_TRUE(w->takeover_dialog()->isVisible());
    EXPECT_EQ(w->takeover_dialog()->message_label()->text(), "是否在此设备继续使用？");
    EXPECT_TRUE(w->takeover_overlays().isEmpty());
    EXPECT_FALSE(w->api_client()->realtime_active());
}

TEST_F(ApplicationWindowTest, NetworkChangeIsLogged)
{
    ui::ApplicationWindow* w = make();
    platform::NetworkWatcher* watcher = w->network_watcher();
    // The first fingerprint has to be there, otherwise the old value in the log line would be
    // empty or a running query could still change it.
    ASSERT_TRUE(wait_until([&] { return !watcher->query_in_flight() && !watcher->current_fingerprint().isEmpty(); }));
    const QString before = watcher->current_fingerprint();
    // Replaces the real lookup; the short times below make the watcher notice the change within
    // the test's wait.
    watcher->set_fingerprint_provider([] { return QStringLiteral("test-net|1"); });
    watcher->set_settle_time(10);
    watcher->set_poll_interval(10);
    ASSERT_TRUE(wait_until([] { return !logged("[network] changed").isEmpty(); }));
    // No control windows were added, hence windows= 0.
    EXPECT_EQ(logged("[network] changed").first(),
              QStringLiteral("[network] changed from= %1 to= test-net|1 windows= 0").arg(before));
}

// The race-plans source a control window gets: a control plan per route
// address through the window's client.
TEST_F(ApplicationWindowTest, RoutePlansAreControlPlansOfEveryRoute)
{
    ui::ApplicationWindow* w = make();
    core::DeviceSummary d = device();
    // Four nodes but three plans: the entry named 默认线路 gets no request. The addresses are out of
    // order so that the sorted comparison below does not depend on this list.
    d.nodes = {{"移动", "10.0.0.2:443"}, {"电信", "10.0.0.1:443"}, {"联通", "10.0.0.3:443"}, {"默认线路", "10.0.0.9:443"}};
    // Only requests from here on are examined, since others may have used the same path.
    const int before = standin().count(kStream, "POST");
    std::optional<std::pair<std::vector<core::RealtimePlan>, std::string>> answer;
    w->request_route_plans(d, [&](std::vector<core::RealtimePlan> plans, std::string error) {
        answer.emplace(std::move(plans), std::move(error));
    });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->first.size(), 3u);
    EXPECT_EQ(answer->second, "");
    QStringList routes;
    const QJsonArray requests = standin().requests(kStream, "POST");
    for (int i = before; i < requests.size(); ++i) {
        const QJsonObject body = QJsonDocument::fromJson(orvane::test::StandIn::body(requests[i].toObject())).object();
        EXPECT_EQ(body.value("channel").toString(), "control");
        routes << body.value("route_address").toString();
    }
    // The requests are sent side by side and may arrive in any order.
    routes.sort();
    EXPECT_EQ(routes, QStringList({"10.0.0.1:443", "10.0.0.2:443", "10.0.0.3:443"}));

    // Every request refused: no plans, the service's text.
    standin().script("POST", kStream, QJsonObject{{"json", QJsonObject{{"code", 400}, {"msg", "线路不可用"}}}});
    // Cleared so that the wait below cannot pass on the first answer.
    answer.reset();
    w->request_route_plans(d, [&](std::vector<core::RealtimePlan> plans, std::string error) {
        answer.emplace(std::move(plans), std::move(error));
    });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->first.empty());
    EXPECT_EQ(answer->second, "线路不可用");
}

// Deletes the window while its probe is unanswered; the reply must then neither crash nor report
// an end of the session.
TEST_F(ApplicationWindowTest, RepliesAfterTheWindowIsGoneDoNothing)
{
    standin().script("GET", kViewer, QJsonObject{{"hold", "probe"}, {"json", QJsonObject{{"code", 425}}}});
    // Without waiting, because the held probe would never turn realtime on.
    make(false);
    ASSERT_TRUE(wait_until([&] { return standin().count(kViewer, "GET") >= 1; }));
    // The request has reached the service by now, so the reply is certain to come after its window
    // is gone.
    delete window_.data();
    standin().release("probe");
    orvane::test::spin_for(200);
    EXPECT_TRUE(ended_.empty());
}

}  // namespace

// ---- the main window keeps its control windows in step ---------------------

namespace {

const QString kHeartbeat = QStringLiteral("/api/app/share/heartbeat");
const QString kCloseOwner = QStringLiteral("/api/app/share/closeOwnerControl");
const QString kSharesSent = QStringLiteral("/api/app/share/list");

// One share as the service lists it.
QJsonObject share_json(const QString& id, int rent_id, bool is_owner, int control_status, bool owner_may)
{
    // The share is active with an hour left in every case, so only the control status and the
    // owner's permission decide what a window does. The identity demo-<rent id> matches device()
    // for 101; another one would count as a changed device.
    return QJsonObject{{"id", id},
                       {"rent_id", rent_id},
                       {"device_name", "共享机"},
                       {"device_identify", QStringLiteral("demo-%1").arg(rent_id)},
                       {"status", 1},
                       {"active", true},
                       {"remaining_seconds", 3600},
                       {"end_at", "2026-05-02 10:00:00"},
                       {"control_status", control_status},
                       {"is_owner", is_owner},
                       {"owner_may_operate", owner_may},
                       {"grantee_may_operate", true}};
}

// The user's own device, shared out and under the user's temporary control.
core::DeviceSummary controlled_device(const std::string& share_id = "801")
{
    core::DeviceSummary d = device();
    d.share_id = share_id;
    d.share_active = true;
    d.shared_out = true;
    d.control_status = 2;
    d.owner_may_operate = true;
    return d;
}

// Answers every app message that shows meanwhile with its submit button and
// remembers its title and text.
class MessageWatch {
public:
    MessageWatch()
    {
        // The connection ends with poll_, a member, so the callback cannot run on a destroyed
        // watcher. Create the watcher before the action whose message it should catch.
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != "appMessageDialog" || !top->isVisible())
                    continue;
                QString text;
                if (auto* label = panel_of(top)->findChild<QLabel*>(QStringLiteral("appMessageText")))
                    text = label->text();
                // Title and text are joined as "title|text", so that one comparison covers both.
                shown << static_cast<components::FormDialog*>(top)->title_label()->text() + "|" + text;
                parents << top->parentWidget();
                // Closes the message, which keeps the next tick 20 ms later from recording it a
                // second time.
                panel_of(top)->findChild<QPushButton*>(QStringLiteral("appMessageSubmit"))->click();
            }
        });
        poll_.start(20);
    }
    QStringList shown;
    QList<QWidget*> parents;

private:
    QTimer poll_;
};

}  // namespace

// Checks three things the main window passes on to its control windows: the periodic refresh, a
// network change and the account's realtime state.
TEST_F(ApplicationWindowTest, TheRefreshTheNetworkAndTheAccountReachEveryControlWindow)
{
    ui::ApplicationWindow* w = make();
    ui::ControlWindow* automatic = add_control_window();
    core::DeviceSummary routed = device();
    routed.nodes = {{"电信", "10.0.0.1:443"}};
    // The third argument is a chosen route, which makes this the window that must keep its line
    // when the network changes.
    auto* manual = new ui::ControlWindow(routed, core::RealtimePlan{}, {"电信", "10.0.0.1:443"});
    others_ << manual;
    w->control_windows() << manual;
    int looked = 0;
    // Counts the look and then answers true, by the comma operator, so the window is always
    // treated as visible.
    automatic->set_visibility_probe([&](QWidget*) { return ++looked, true; });
    // The 100 ms refresh looks at each window.
    ASSERT_TRUE(wait_until([&] { return looked >= 3; }));

    // Only the automatic route re-races on a network change.
    orvane::test::clear_log();
    w->handle_network_change("a|1", "b|1");
    // One window, not two: the figure counts those that race again, and the manually routed one is
    // left out.
    EXPECT_EQ(logged("[network] changed").value(0), "[network] changed from= a|1 to= b|1 windows= 1");
    EXPECT_EQ(logged("[control-window] network changed").size(), 1);

    // The account elsewhere: every window's stream stops, and comes back.
    w->set_realtime_active(false);
    EXPECT_FALSE(automatic->account_active());
    EXPECT_FALSE(manual->account_active());
    w->set_realtime_active(true);
    EXPECT_TRUE(automatic->account_active());
    EXPECT_TRUE(manual->account_active());
}

TEST_F(ApplicationWindowTest, DeviceNewsReachesOnlyThatDevicesWindows)
{
    ui::ApplicationWindow* w = make();
    core::DeviceSummary other = device();
    other.rent_id = "102";
    other.phone_id = "9002";
    // The same rent id and phone as the own device, differing only in being received, so the
    // checks can tell the two kinds apart.
    core::DeviceSummary received = device();
    received.is_shared = true;
    auto add = [&](const core::DeviceSummary& d) {
        auto* c = new ui::ControlWindow(d, core::RealtimePlan{});
        // Closing windows must remain readable, because the test goes on asking them for
        // closing().
        c->setAttribute(Qt::WA_DeleteOnClose, false);
        others_ << c;
        w->control_windows() << c;
        return QPointer<ui::ControlWindow>(c);
    };
    QPointer<ui::ControlWindow> mine = add(device()), second = add(other), shared = add(received);

    // A restart of 101 shows in its windows only.
    transport::RealApiClient* api = w->api_client();
    // The client's signals are emitted directly; no request is needed to test what the window does
    // with them.
    emit api->device_operation_changed("101", QStringLiteral("重启中"));
    EXPECT_TRUE(mine->operation_active());
    EXPECT_TRUE(shared->operation_active());
    EXPECT_FALSE(second->operation_active());
    // An empty text means the operation is over.
    emit api->device_operation_changed("101", QString());
    EXPECT_FALSE(mine->operation_active());

    // A swap closes the own window of that id and phone, not a received share's.
    emit api->device_replaced("101", "9999");
    EXPECT_FALSE(mine->closing());
    emit api->device_replaced("101", "9001");
    EXPECT_TRUE(mine->closing());
    EXPECT_FALSE(shared->closing());
    EXPECT_FALSE(second->closing());

    // A reload without the device, or with its identity changed, closes its window.
    orvane::test::clear_log();
    core::DeviceSummary changed = other;
    // The list names 102 only. The received window of 101 stays all the same, as this list covers
    // the user's own devices.
    emit api->device_inventory_loaded({changed});
    EXPECT_FALSE(second->closing());
    changed.phone_identify = "demo-102-new";
    emit api->device_inventory_loaded({changed});
    EXPECT_TRUE(second->closing());
    EXPECT_FALSE(shared->closing());
    // One line for the window of 102; the own window of 101 was closed by the swap, before the log
    // was cleared.
    EXPECT_EQ(logged("[control] device removed or replaced; closing old window").size(), 1);
}

// Moves a clock of its own to check the limit per share: a heartbeat goes out when 30 s have
// passed since the last one and no reply is pending.
TEST_F(ApplicationWindowTest, TheOwnersControlIsKeptAliveAtMostEveryThirtySeconds)
{
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"shares_sent", QJsonArray{share_json("801", 101, true, 2, true)}}});
    ui::ApplicationWindow* w = make();
    // In milliseconds. Held by the test, so 30 s pass by an addition instead of a wait.
    qint64 now = 1'000'000;
    w->set_heartbeat_clock([&] { return now; });
    add_control_window();
    auto sent = [&] { return standin().count(kHeartbeat, "POST"); };

    // Never: control requested only, a received device, an owner who may not.
    core::DeviceSummary requested = controlled_device();
    requested.control_status = 1;
    core::DeviceSummary grantee = controlled_device();
    grantee.is_shared = true;
    core::DeviceSummary forbidden = controlled_device();
    forbidden.owner_may_operate = false;
    // None of these may send. If one did, the first count below would be 2 or more and the wait
    // for exactly 1 would fail.
    for (const core::DeviceSummary& d : {requested, grantee, forbidden})
        w->keep_share_control_alive(d);

    // Input at 0 s sends; the reply reaches the share's windows.
    w->keep_share_control_alive(controlled_device());
    // Waits for the reply as well, because a pending heartbeat would block the next one whatever
    // the clock says.
    ASSERT_TRUE(wait_until([&] { return sent() == 1 && w->heartbeats_in_flight().empty(); }));
    EXPECT_EQ(sent(), 1);
    // One millisecond short: 1,029,999 − 1,000,000 = 29,999, so nothing is sent. The addition of 1
    // below makes it 30,000, which is enough.
    now += 29'999;
    w->keep_share_control_alive(controlled_device());
    orvane::test::spin_for(300);
    EXPECT_EQ(sent(), 1);
    now += 1;
    w->keep_share_control_alive(controlled_device());
    ASSERT_TRUE(wait_until([&] { return sent() == 2 && w->heartbeats_in_flight().empty(); }));

    // A reply held back: nothing more for that share, however long.
    standin().script("POST", kHeartbeat, QJsonObject{{"hold", "beat"}, {"json", QJsonObject{{"code", 200}}}});
    now += 30'000;
    w->keep_share_control_alive(controlled_device());
    ASSERT_TRUE(wait_until([&] { return sent() == 3; }));
    // 90 s after the third heartbeat the time limit is long past; only the missing reply holds the
    // next one back.
    now += 90'000;
    w->keep_share_control_alive(controlled_device());
    orvane::test::spin_for(300);
    EXPECT_EQ(sent(), 3);
    standin().release("beat");
    standin().unscript("POST", kHeartbeat);
    ASSERT_TRUE(wait_until([&] { return w->heartbeats_in_flight().empty(); }));
    // Sent at once without moving the clock, since 90 s already lie between this and the last
    // heartbeat.
    w->keep_share_control_alive(controlled_device());
    ASSERT_TRUE(wait_until([&] { return sent() == 4; }));
}

TEST_F(ApplicationWindowTest, AHeartbeatReplyUpdatesTheSharesWindowsOrIsReported)
{
    // The service says the owner's control has ended: the window closes.
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"shares_sent", QJsonArray{share_json("801", 101, true, 0, false)}}});
    ui::ApplicationWindow* w = make();
    auto* c = new ui::ControlWindow(controlled_device(), core::RealtimePlan{});
    c->setAttribute(Qt::WA_DeleteOnClose, false);
    others_ << c;
    w->control_windows() << c;
    QPointer<ui::ControlWindow> open(c);
    w->keep_share_control_alive(controlled_device());
    // The share list the window loads may say so first: the heartbeat's own
    // reply is awaited too, before the service starts refusing.
    ASSERT_TRUE(wait_until([&] { return open->closing() && w->heartbeats_in_flight().empty(); }));
    EXPECT_EQ(logged("[control] share permission ended owner= true").size(), 1);

    // A refusal: warning, message, windows untouched. The share stays in
    // force in the service's list, which a late list load may bring.
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"shares_sent", QJsonArray{share_json("801", 101, true, 0, false),
                                                              share_json("802", 101, true, 2, true)}}});
    standin().script("POST", kHeartbeat, QJsonObject{{"json", QJsonObject{{"code", 400}, {"msg", "临时控制已过期"}}}});
    auto* d = new ui::ControlWindow(controlled_device("802"), core::RealtimePlan{});
    others_ << d;
    w->control_windows() << d;
    // In place before the heartbeat, so the message is recorded and answered as soon as it shows.
    MessageWatch messages;
    w->keep_share_control_alive(controlled_device("802"));
    ASSERT_TRUE(wait_until([&] { return !messages.shown.isEmpty(); }));
    EXPECT_EQ(messages.shown.first(), "临时控制活动记录失败|临时控制已过期");
    EXPECT_EQ(logged("[control] share input activity rejected message= 临时控制已过期").size(), 1);
    // A refused heartbeat alone does not end the control; only the share's listed state does.
    EXPECT_FALSE(d->closing());
}

// The state is looked up again before acting, so what happens depends on the service's list and
// not on the summary the window was opened with.
TEST_F(ApplicationWindowTest, EndingControlFromAWindowLooksTheShareUpAfresh)
{
    // The owner confirms with the account password and returns control; the
    // grantee ends the owner's control at once, told over the window.
    struct Case {
        const char* name;
        bool own;
        // 2 means control is running and 0 that it is over; -1 leaves the share out of the list.
        int listed_status;  // -1: not listed
        bool expect_confirmation;
        bool expect_close_call;
        bool window_closes;
    };
    const Case cases[] = {
        {"own, in control", true, 2, true, false, false},
        {"received, in control", false, 2, false, true, false},
        {"own, control over meanwhile", true, 0, false, false, true},
        {"received, share gone", false, -1, false, false, true},
    };
    const QString kReturn = QStringLiteral("/api/app/share/returnControl");
    // All cases run against the same service without a reset, which is why the calls are counted
    // relative to the start of each case.
    for (const Case& c : cases) {
        QJsonArray listed;
        if (c.listed_status >= 0)
            listed << share_json("801", 101, c.own, c.listed_status, c.own);
        // The share is listed on the side the case is about: sent for the owner, received for the
        // grantee.
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {c.own ? "shares_sent" : "shares_received", listed}});
        ui::ApplicationWindow* w = make();
        core::DeviceSummary d = controlled_device();
        if (!c.own) {
            // Turns the owner's summary into the one the grantee holds for the same share.
            d.is_shared = true;
            d.shared_out = false;
            d.grantee_may_operate = true;
        }
        auto* window = new ui::ControlWindow(d, core::RealtimePlan{});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        others_ << window;
        w->control_windows() << window;
        const int closes = standin().count(kCloseOwner, "POST");
        const int returns = standin().count(kReturn, "POST");
        w->end_control_from_window(d, window);
        if (c.expect_confirmation) {
            components::FormDialog* confirmation = nullptr;
            // The dialog appears only after the list has been loaded, so it is looked for
            // repeatedly among the top-level windows.
            ASSERT_TRUE(wait_until([&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == "shareControlDialog" && top->isVisible())
                        confirmation = static_cast<components::FormDialog*>(top);
                }
                return confirmation != nullptr;
            })) << c.name;
            EXPECT_EQ(confirmation->panel()->findChild<QLabel*>("shareControlOperation")->text(), "结束临时控制");
            confirmation->panel()->findChild<QLineEdit*>("shareControlPassword")->setText("pass-801");
            confirmation->panel()->findChild<QPushButton*>("shareControlConfirm")->click();
            ASSERT_TRUE(wait_until([&] { return standin().count(kReturn, "POST") == returns + 1; })) << c.name;
            const QJsonObject body = QJsonDocument::fromJson(orvane::test::StandIn::body(
                                                                 standin().requests(kReturn, "POST").last().toObject()))
                                         .object();
            // Goes through QVariant so that the id compares equal whether it was sent as a number
            // or as a string.
            EXPECT_EQ(body.value("share_id").toVariant().toString(), "801") << c.name;
            EXPECT_EQ(body.value("password").toString(), "pass-801") << c.name;
        } else if (c.expect_close_call) {
            ASSERT_TRUE(wait_until([&] { return standin().count(kCloseOwner, "POST") == closes + 1; })) << c.name;
            const QJsonObject body = QJsonDocument::fromJson(orvane::test::StandIn::body(
                                                                 standin().requests(kCloseOwner, "POST").last().toObject()))
                                         .object();
            EXPECT_EQ(body.value("share_id").toVariant().toString(), "801") << c.name;
            // The default "x" is returned when the field is missing, so this passes only if the
            // password is sent and is empty.
            EXPECT_EQ(body.value("password").toString("x"), "") << c.name;
            // The service's word shows over the control window.
            EXPECT_TRUE(wait_until([&] {
                auto* toast = window->findChild<QLabel*>("shareStandaloneToast", Qt::FindDirectChildrenOnly);
                return toast && toast->isVisible() && toast->text() == "操作成功";
            })) << c.name;
        } else {
            ASSERT_TRUE(wait_until([&] { return window->closing(); })) << c.name;
            // Leaves time for an unwanted close call to arrive before the count is checked.
            orvane::test::spin_for(200);
            EXPECT_EQ(standin().count(kCloseOwner, "POST"), closes) << c.name;
        }
        EXPECT_EQ(window->closing(), c.window_closes) << c.name;
        EXPECT_EQ(standin().count(kCloseOwner, "POST"), closes + (c.expect_close_call ? 1 : 0)) << c.name;
        // The next case makes its own main window. The control window stays in others_ until
        // teardown.
        delete window_.data();
    }
}

// A failed lookup is reported while the window it concerns exists, and silently dropped when that
// window has gone in the meantime.
TEST_F(ApplicationWindowTest, EndingControlFailsOverItsWindowOrNotAtAllWhenItWentAway)
{
    standin().script("GET", kSharesSent, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "服务繁忙"}}}});
    ui::ApplicationWindow* w = make();
    auto* window = new ui::ControlWindow(controlled_device(), core::RealtimePlan{});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    others_ << window;
    MessageWatch messages;
    w->end_control_from_window(controlled_device(), window);
    ASSERT_TRUE(wait_until([&] { return !messages.shown.isEmpty(); }));
    EXPECT_TRUE(messages.shown.first().startsWith("结束控制|")) << messages.shown.first().toStdString();
    EXPECT_TRUE(messages.shown.first().contains("服务繁忙")) << messages.shown.first().toStdString();

    // The window closes before the list arrives: nothing shows.
    standin().script("GET", kSharesSent, QJsonObject{{"hold", "list"}, {"json", QJsonObject{{"code", 500}, {"msg", "x"}}}});
    // Any widget will do here: only its lifetime matters, as the place where the message would
    // show.
    auto* gone_first = new QWidget;
    w->end_control_from_window(controlled_device(), gone_first);
    ASSERT_TRUE(wait_until([&] { return standin().count(kSharesSent, "GET") >= 2; }));
    // Deleted while the reply is still held, so the failure arrives for a window that no longer
    // exists.
    delete gone_first;
    standin().release("list");
    orvane::test::spin_for(300);
    // Still the one message from the first half.
    EXPECT_EQ(messages.shown.size(), 1);
}

// The second argument of apply_share_list picks the side, true for shares the user gave and false
// for received ones; windows of the other side are left alone even when their share is not in the
// list.
TEST_F(ApplicationWindowTest, AShareListReachesTheWindowsOfItsSideOnly)
{
    ui::ApplicationWindow* w = make();
    core::DeviceSummary own = controlled_device("801");
    core::DeviceSummary received = device();
    received.rent_id = "104";
    received.phone_identify = "demo-104";
    received.is_shared = true;
    received.share_id = "904";
    received.share_active = true;
    received.grantee_may_operate = true;
    auto add = [&](const core::DeviceSummary& d) {
        auto* c = new ui::ControlWindow(d, core::RealtimePlan{});
        c->setAttribute(Qt::WA_DeleteOnClose, false);
        others_ << c;
        w->control_windows() << c;
        return QPointer<ui::ControlWindow>(c);
    };
    QPointer<ui::ControlWindow> own_window = add(own), received_window = add(received);

    // The received side's list leaves the own window alone, even when it
    // does not list the own share.
    core::DeviceShareSummary share;
    share.id = "904";
    share.device_identify = "demo-104";
    share.active = true;
    share.status = 1;
    share.remaining_seconds = 100;
    share.grantee_may_operate = true;
    // Differs from the window's own value, so the check of its device below proves that the list's
    // state was taken over.
    share.control_status = 2;
    w->apply_share_list({share}, false);
    EXPECT_FALSE(own_window->closing());
    EXPECT_FALSE(received_window->closing());
    EXPECT_EQ(received_window->device().control_status, 2);

    // The owner's list without the own share: its state is cleared, and the
    // control it was in has ended.
    w->apply_share_list({}, true);
    EXPECT_TRUE(own_window->closing());
    EXPECT_FALSE(received_window->closing());

    // A received share that now names another device closes its window.
    share.device_identify = "demo-999";
    w->apply_share_list({share}, false);
    EXPECT_TRUE(received_window->closing());
}

// A control window's route choice, opened through the main window, becomes
// the wall's route for every device.
TEST_F(ApplicationWindowTest, AControlWindowsRouteChoiceBecomesTheWallsRoute)
{
    ui::ApplicationWindow* w = make();
    ui::DeviceWall* wall = w->shell() ? w->shell()->device_wall() : nullptr;
    ASSERT_TRUE(wall);
    core::DeviceSummary d = device();
    d.nodes = {{"电信", "10.0.0.1:443"}, {"联通", "10.0.0.3:443"}};
    // Opened through the main window instead of by hand, because that is where the route choice
    // gets connected to the wall.
    w->open_control_window(d, core::RealtimePlan{}, {}, [] {});
    QPointer<ui::ControlWindow> opened = w->control_window_for("101");
    ASSERT_TRUE(opened);
    // The control window outlives the main window in this test, so teardown has to know it.
    others_ << opened.data();
    EXPECT_EQ(wall->global_route_name(), "自动选择");

    auto* selector = opened->findChild<QComboBox*>(QStringLiteral("controlRouteSelector"));
    ASSERT_TRUE(selector);
    const std::vector<ui::GlobalRouteSelection>& routes = opened->routes();
    // Looked up by name, since the order of the routes is the control window's own affair.
    const auto chosen = std::find_if(routes.begin(), routes.end(),
                                     [](const ui::GlobalRouteSelection& r) { return r.name == "联通"; });
    ASSERT_NE(chosen, routes.end());
    // The selector lists its entries in the order of routes(), so the position in one is the index
    // in the other.
    selector->setCurrentIndex(int(chosen - routes.begin()));
    EXPECT_EQ(wall->global_route_name(), "联通");
    EXPECT_EQ(wall->preview_route_for(d), (ui::GlobalRouteSelection{"联通", "10.0.0.3:443"}));

    // Once the main window is gone a choice reaches nothing.
    delete window_.data();
    ASSERT_TRUE(opened);
    // Index 0 is the automatic entry. The choice still takes effect in the control window itself,
    // without the main window to pass it on.
    selector->setCurrentIndex(0);
    EXPECT_EQ(opened->current_route().name, "自动选择");
}
