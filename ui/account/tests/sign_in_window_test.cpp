// The sign-in window: the start-up decision, its frame, the hand-over to the
// main window and the way back when the session ends, with real windows.
#include "app/platform/session_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "ui/account/login_title_bar.h"
#include "ui/account/tests/sign_in_test_util.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/window_canvas.h"
#include "ui/shell/application_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <cstdlib>

namespace orvane::test {
namespace {

const core::UserSession kSession {"10001", "13800000000", "token-10001"};

// Adds 1 for each top-level widget that casts to the main window's type. Hidden windows count too,
// because topLevelWidgets() does not look at visibility.
int application_windows()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<ui::ApplicationWindow*>(w) != nullptr;
    return count;
}

// The log is checked straight after make_window(), with no event loop in between: the start-up
// decision and the building of the page are over when the constructor returns.
TEST_F(SignInTest, WithoutASavedSessionTheLoginPageIsBuiltInItsPhases)
{
    auto window = make_window();
    EXPECT_EQ(logged("[app] no saved session -> show login page").size(), 1);
    EXPECT_TRUE(logged("[app] restored saved session").isEmpty());
    ASSERT_TRUE(page_of(*window));
    EXPECT_TRUE(page_of(*window)->findChild<QWidget*>("loginPage"));
    EXPECT_FALSE(window->application_window());

    const QStringList phases = logged("[boot] login phase ");
    const QStringList names = {"loginCard",         "form:tabs-start",   "form:tabs-done",   "form:inputs-done",
                               "form:sendcode-done", "form:widgets-done", "form:settings-done", "formPanel",
                               "beforeQss",          "afterQss"};
    // An assertion rather than an expectation, because the loop below reads phases[i] for each
    // expected name.
    ASSERT_EQ(phases.size(), names.size()) << phases.join('\n').toStdString();
    // Each line's total must be the sum of the deltas so far: deltas of 3, 0 and 5 have to come
    // with totals of 3, 3 and 8. The blank after each "=" in the pattern is the one QDebug puts
    // between streamed items.
    qint64 total = 0;
    for (int i = 0; i < names.size(); ++i) {
        const QRegularExpression line("^\\[boot\\] login phase " + QRegularExpression::escape(names[i]) +
                                      " delta_ms= (\\d+) total_ms= (\\d+)$");
        const auto match = line.match(phases[i]);
        ASSERT_TRUE(match.hasMatch()) << phases[i].toStdString();
        total += match.captured(1).toLongLong();
        EXPECT_EQ(match.captured(2).toLongLong(), total);
    }

    // The service client used before sign-in is the window's own child.
    EXPECT_EQ(window->findChildren<transport::RealApiClient*>().size(), 1);
    EXPECT_EQ(window->api_client()->parent(), window.get());
}

TEST_F(SignInTest, TheWindowIsFramelessWhiteAndSizedFromItsDesign)
{
    auto window = make_window();
    window->show();
    // isVisible() comes first for a reason: windowHandle() is null until the native window exists,
    // and the && stops before it is used.
    ASSERT_TRUE(wait_until([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_EQ(window->windowTitle(), "Tarvossa v2.0.4");
    EXPECT_EQ(window->property("windowDesignSize").toSize(), QSize(1478, 950));
    EXPECT_EQ(window->canvas()->content_design_size(), QSize(1476, 948));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));

    // Sized from the design on the 2560 x 1440 screen: 1478 x 950 with the
    // 1 px frame, the minimum 634 x 475 widened to the content's aspect, and
    // centred in the work area.
    EXPECT_EQ(window->size(), QSize(1478, 950));
    // The aspect applies inside the 1 px frame: 475 - 2 = 473 high, 473 x 1476 / 948 = 736.4 wide,
    // and the frame's 2 px bring it to 738.
    EXPECT_EQ(window->minimumSize(), QSize(738, 475));
    const QRect work = window->screen()->availableGeometry();
    // QRect::center() works in whole pixels and rounds, so an exactly centred window can still
    // differ by one.
    EXPECT_LE(std::abs(window->geometry().center().x() - work.center().x()), 1);
    EXPECT_LE(std::abs(window->geometry().center().y() - work.center().y()), 1);

    // The page under the card is white (not the scroll area's grey).
    const QImage shown = window->grab().toImage();
    // Both samples lie well away from the middle of the window: one near the left edge, the other,
    // at 1478 x 950, at (1378, 750).
    EXPECT_EQ(shown.pixelColor(100, 300), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(shown.width() - 100, shown.height() - 200), QColor(Qt::white));

    // The brand mark is a real picture.
    auto* icon = page_of(*window)->findChild<QLabel*>("loginBrandIcon");
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
}

// The other start-up branch: the main window opens from within the constructor, no login phase is
// logged and the sign-in window has no page and stays hidden.
TEST_F(SignInTest, ASavedSessionSkipsTheLoginPage)
{
    // Has to be saved before make_window(), since the constructor is where the saved session is
    // looked up.
    platform::save_saved_session(kSession);
    auto window = make_window();
    EXPECT_EQ(logged("[app] restored saved session user= 10001 -> skip login").size(), 1);
    EXPECT_TRUE(logged("[app] no saved session").isEmpty());
    EXPECT_TRUE(logged("[boot] login phase").isEmpty());
    EXPECT_FALSE(page_of(*window));
    QPointer<ui::ApplicationWindow> shell = window->application_window();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->session(), kSession);
    EXPECT_TRUE(shell->isVisible());
    // Activation is granted by the window system and reported through the event loop, so it is
    // waited for, while visibility can be read at once.
    EXPECT_TRUE(wait_until([&] { return shell->isActiveWindow(); }));
    EXPECT_FALSE(window->isVisible());

    // A second hand-over only raises the live window.
    window->open_application_window(core::UserSession {"20002", "x", "y"});
    // The second session is dropped: same window, still one of its type, still user 10001 and not
    // 20002.
    EXPECT_EQ(window->application_window(), shell.data());
    EXPECT_EQ(application_windows(), 1);
    EXPECT_EQ(shell->session(), kSession);
    EXPECT_FALSE(window->isVisible());
    delete shell.data();
}

// Runs one sign-in window through two sessions: the first ends with an error that carries a
// message, the second with an empty error. The same window object has to come back both times,
// with a status line that fits the latest ending.
TEST_F(SignInTest, TheEndOfTheSessionBringsBackTheLoginPageWithItsReason)
{
    platform::save_saved_session(kSession);
    auto window = make_window();
    QPointer<ui::ApplicationWindow> shell = window->application_window();
    ASSERT_TRUE(shell);
    ASSERT_TRUE(wait_until([&] { return shell->isActiveWindow(); }));

    // The shell only reports the error; the effects are seen elsewhere: the saved session is gone,
    // the message stands in the sign-in window's status line and that window is shown again.
    shell->handle_session_error(core::ApiError {core::ApiError::SignedInElsewhere, "账号已在其他设备登录"});
    EXPECT_FALSE(platform::load_saved_session());
    EXPECT_EQ(logged("[app] cleared saved session -> next start shows login page").size(), 1);
    ASSERT_TRUE(window->status_label());
    EXPECT_EQ(window->status_label()->text(), QString::fromUtf8("账号已在其他设备登录"));
    EXPECT_TRUE(renders_colour(window->status_label(), QColor("#b2463e")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(wait_until([&] { return window->isActiveWindow(); }));
    EXPECT_FALSE(window->application_window());
    // A deleteLater() is not carried out by merely going on in the test body. This call delivers
    // the pending deletions for all receivers, after which the QPointer must read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shell);  // it deletes itself on close

    // The next start shows the login page.
    clear_log();
    // Built while the first window is still alive, so only the stored session can decide the
    // branch. The log was cleared just before, which makes the single line below belong to this
    // start.
    auto next = make_window();
    EXPECT_EQ(logged("[app] no saved session -> show login page").size(), 1);
    EXPECT_TRUE(page_of(*next));

    // After a sign-out (kind 0, no message) the status line stays empty, and
    // a new sign-in opens a new main window.
    window->open_application_window(kSession);
    QPointer<ui::ApplicationWindow> again = window->application_window();
    ASSERT_TRUE(again);
    EXPECT_NE(again.data(), shell.data());
    EXPECT_FALSE(window->isVisible());
    again->handle_session_error(core::ApiError {});
    EXPECT_EQ(window->status_label()->text(), "");
    EXPECT_TRUE(window->isVisible());
}

// The screen signal is emitted by hand with the geometry unchanged, so a refit can be provoked
// without touching the real screen. The same steps run twice, before and after the main window
// opens, and only the first may move the size.
TEST_F(SignInTest, AScreenChangeRefitsTheSignInWindowOnlyWhileNoMainWindowIsOpen)
{
    auto window = make_window();
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    spin_for(50);  // the watcher's first fit runs from the event loop
    QScreen* screen = window->screen();
    const auto screen_changed = [&] {
        emit screen->availableGeometryChanged(screen->availableGeometry());
        spin_for(50);
    };

    // Above the 738 x 475 minimum, so the window really takes this size and the return to 1478 x
    // 950 can only come from the refit.
    window->resize(900, 700);
    screen_changed();
    EXPECT_EQ(window->size(), QSize(1478, 950));

    window->open_application_window(kSession);
    ASSERT_TRUE(window->application_window());
    ASSERT_FALSE(window->isVisible());
    window->resize(900, 700);
    // Taken after the resize and before the signal. Position is compared as well as size, so
    // recentring the hidden window would also fail the test.
    const QRect hidden = window->geometry();
    screen_changed();
    EXPECT_EQ(window->geometry(), hidden);
    delete window->application_window();
}

TEST_F(SignInTest, TheTitleBarMinimisesAndCarriesTheCells)
{
    auto window = make_window();
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    QWidget* bar = page_of(*window)->findChild<QWidget*>("windowTitleBar");
    ASSERT_TRUE(bar);
    // The order matters: the first cell is the minimise button, clicked at the end, and the second
    // closes the window.
    const QList<QAbstractButton*> cells = bar->findChildren<QAbstractButton*>("windowTitleCell");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->toolTip(), "最小化");
    EXPECT_EQ(cells[1]->toolTip(), "关闭");
    EXPECT_EQ(cells[0]->height(), 53);
    EXPECT_EQ(bar->findChild<QLabel*>("loginTitleStatus")->text(), "未登录");
    cells[0]->click();
    EXPECT_TRUE(wait_until([&] { return window->isMinimized(); }));
}

TEST_F(SignInTest, PressingTheTitleBarAsksTheSystemToMoveTheWindow)
{
    auto window = make_window();
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    // The cast gives null both when no such widget exists and when it is of another type; the
    // assertion covers the two cases.
    auto* bar = dynamic_cast<ui::LoginTitleBar*>(page_of(*window)->findChild<QWidget*>("windowTitleBar"));
    ASSERT_TRUE(bar);
    auto press = [&](Qt::MouseButton button) {
        // Sent straight to the bar, so the handler has run when sendEvent() returns. A mouse event
        // starts out accepted, hence a false result means that the bar ignored the press.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(200, 20), button, button, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
        return event.isAccepted();
    };
    // The right button goes first: move_requested() still reads true after the left press, so the
    // other order could not show that a right press asks for nothing.
    press(Qt::RightButton);
    EXPECT_FALSE(bar->move_requested());
    EXPECT_TRUE(press(Qt::LeftButton));
    EXPECT_TRUE(bar->move_requested());
    EXPECT_FALSE(bar->move_accepted());  // no window manager under Xvfb
}

}  // namespace
}  // namespace orvane::test
