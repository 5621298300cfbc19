/*
 * Drives the close-behaviour dialog on real windows: what its two tiles and its buttons store
 * under ui/closeToTray and hand to the callback, how the tray tile's wording follows the desktop,
 * and how the tiles are painted. Each test makes an owner window and calls open(), which leaves
 * the callback's answer in an optional the test owns and returns the two tiles to act on. The
 * settings store is shared between tests, so a test that depends on the stored choice first clears
 * or sets it. Where several dialogs are opened in turn, gone() is awaited before the next one.
 */
#include "ui/components/close_behaviour_dialog.h"

#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/window_frame.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace orvane::ui;
using namespace orvane::ui::components;
using orvane::test::close_to;
using orvane::test::pixel;

namespace {

// Creates the isolated environment in SetUp rather than in the constructor, because this object is
// already built during static initialisation.
class IsolatedSettings : public ::testing::Environment {
public:
    void SetUp() override { env_ = std::make_unique<orvane::test::IsolatedEnvironment>(); }
    void TearDown() override { env_.reset(); }

private:
    std::unique_ptr<orvane::test::IsolatedEnvironment> env_;
};
// The constant exists for its initialiser: the registration then happens before main() starts any
// test.
const auto* const env = orvane::test::add_file_environment(__FILE__, new IsolatedSettings);

// QSettings cannot be copied, so this relies on C++17 constructing the returned temporary in
// place. A temporary used for one statement writes its change out when it is destroyed at the end
// of that statement.
QSettings settings()
{
    return QSettings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
}

// Returns only after the window is exposed, so dialogs open over an owner that is really on
// screen. The check is an EXPECT because ASSERT macros need a function returning void.
std::unique_ptr<QWidget> owner_window()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    set_window_background(window.get(), Qt::white);
    window->resize(900, 640);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// Only `dialog` turns null when the dialog is deleted; `tray` and `quit` are plain pointers into
// it and must not be used after that.
struct Opened {
    QPointer<FormDialog> dialog;
    CloseApplicationOption* tray = nullptr;
    CloseApplicationOption* quit = nullptr;
};

// The callback keeps the pointer `answer`, so the optional must outlive the dialog. An empty
// optional means the callback has not run, which a plain bool could not tell from an answer of
// false.
Opened open(QWidget* owner, std::optional<bool>* answer)
{
    Opened o;
    o.dialog = open_close_behaviour_dialog(owner, [answer](bool to_tray) { *answer = to_tray; });
    o.dialog->show();
    EXPECT_TRUE(orvane::test::wait_until([&] { return o.dialog->isVisible(); }));
    o.tray = o.dialog->panel()->findChild<CloseApplicationOption*>(QStringLiteral("settingsCloseTray"));
    o.quit = o.dialog->panel()->findChild<CloseApplicationOption*>(QStringLiteral("settingsCloseExit"));
    EXPECT_TRUE(o.tray && o.quit);
    return o;
}

// Deleted (delete-on-close defers the deletion to the event loop).
bool gone(const QPointer<FormDialog>& dialog)
{
    // Deferred deletions are requested by type, for all receivers, because a test body runs
    // outside an event loop, where processing ordinary events would leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

// A missing button ends only this helper, not the calling test; the streamed name shows which
// lookup failed.
void click(FormDialog* dialog, const char* name)
{
    auto* button = dialog->panel()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    button->click();
}

TEST(CloseBehaviourDialog, ChoiceIsSavedAndPreselected)
{
    // With the key removed, the next check sees the default, which is true, and the first dialog
    // must preselect the tray tile.
    settings().remove(QStringLiteral("ui/closeToTray"));
    EXPECT_TRUE(close_to_tray_setting());
    auto owner = owner_window();
    std::optional<bool> answer;

    Opened first = open(owner.get(), &answer);
    EXPECT_EQ(first.dialog->objectName(), "settingsCloseDialog");
    EXPECT_EQ(first.dialog->design_width(), 460);
    EXPECT_TRUE(first.tray->isChecked());
    EXPECT_FALSE(first.quit->isChecked());
    EXPECT_EQ(first.tray->text(), close_choice_text(true));
    EXPECT_EQ(first.quit->text(), "退出应用");
    EXPECT_EQ(first.tray->height(), 127);
    EXPECT_TRUE(first.dialog->panel()->findChild<QWidget*>(QStringLiteral("settingsCloseFooter")));
    EXPECT_TRUE(first.dialog->panel()->findChild<QWidget*>(QStringLiteral("settingsCloseCancel")));
    EXPECT_FALSE(first.dialog->panel()->findChild<QWidget*>(QStringLiteral("settingsCloseSubmit")));

    // "取消": nothing written, nothing called.
    first.quit->click();
    // The quit tile was picked just before, so cancelling has a changed choice to discard.
    click(first.dialog, "settingsCloseCancel");
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(settings().contains(QStringLiteral("ui/closeToTray")));
    ASSERT_TRUE(orvane::test::wait_until([&] { return gone(first.dialog); }));

    // "退出应用" + "完成": false saved, done(false), preselected next time.
    Opened second = open(owner.get(), &answer);
    second.quit->click();
    EXPECT_FALSE(second.tray->isChecked());
    click(second.dialog, "settingsCloseDone");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    // Read through a new QSettings object, so this checks what reached the store and not what the
    // dialog holds.
    EXPECT_EQ(settings().value(QStringLiteral("ui/closeToTray")), QVariant(false));
    EXPECT_FALSE(close_to_tray_setting());
    ASSERT_TRUE(orvane::test::wait_until([&] { return gone(second.dialog); }));

    // Without the reset, the false left by the second dialog would satisfy has_value() even if the
    // third never called back.
    answer.reset();
    Opened third = open(owner.get(), &answer);
    EXPECT_TRUE(third.quit->isChecked());
    third.tray->click();
    click(third.dialog, "settingsCloseDone");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(settings().value(QStringLiteral("ui/closeToTray")), QVariant(true));
}

// The tray tile does what the desktop allows and says so: it hides to the
// tray where one runs, minimises where only a window manager runs, and on a
// bare X server (nothing could minimise the window) leaves it open; without
// a tray the dialog tells why.
TEST(CloseBehaviourDialog, TrayTileSaysWhatTheDesktopAllows)
{
    // The cases start their own window manager and tray, so the server must have neither at the
    // outset or the first case could not hold.
    ASSERT_FALSE(orvane::test::x_window_manager_running());
    ASSERT_FALSE(orvane::test::x_system_tray_running());
    auto owner = owner_window();
    std::optional<bool> answer;
    struct Case {
        const char* name;
        bool manager;
        bool tray;
        const char* tile;
        const char* note;
    };
    // A null note means that the note label must not exist at all. With a manager but no tray, for
    // example, the tile reads "最小化窗口" and a note is expected.
    const Case cases[] = {
        {"bare server", false, false, "保持窗口打开", "未检测到系统托盘，窗口也无法最小化：关闭时窗口保持打开。"},
        {"window manager", true, false, "最小化窗口", "未检测到系统托盘：关闭时将最小化窗口。"},
        {"system tray", true, true, "最小化到系统托盘", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<orvane::test::XWindowManager> manager;
        if (c.manager)
            manager = std::make_unique<orvane::test::XWindowManager>();
        // Both helpers last until the end of the iteration, the tray going before the manager, so
        // the next case starts from a bare server again.
        std::unique_ptr<orvane::test::XTrayOwner> tray;
        if (c.tray)
            tray = std::make_unique<orvane::test::XTrayOwner>();
        // Confirms the detection first, so that a wrong tile text below is not just a desktop that
        // failed to come up.
        ASSERT_EQ(orvane::test::x_window_manager_running(), c.manager);
        ASSERT_EQ(orvane::test::x_system_tray_running(), c.tray);

        Opened o = open(owner.get(), &answer);
        EXPECT_EQ(o.tray->text(), c.tile);
        EXPECT_EQ(close_choice_text(true), c.tile);
        EXPECT_EQ(close_choice_text(false), "退出应用");
        auto* note = o.dialog->panel()->findChild<QLabel*>(QStringLiteral("settingsCloseNote"));
        if (c.note) {
            ASSERT_TRUE(note);
            EXPECT_EQ(note->text(), c.note);
            EXPECT_TRUE(orvane::test::wait_until([&] { return note->isVisible(); }));
        } else {
            EXPECT_FALSE(note);
        }
        click(o.dialog, "settingsCloseCancel");
        ASSERT_TRUE(orvane::test::wait_until([&] { return gone(o.dialog); }));
    }
}

TEST(CloseBehaviourDialog, TileOutlines)
{
    auto owner = owner_window();
    std::optional<bool> answer;
    // Fixes which tile is selected, whatever an earlier test has stored.
    settings().setValue(QStringLiteral("ui/closeToTray"), true);
    Opened o = open(owner.get(), &answer);
    // Samples the leftmost column half way down, where the straight side of the outline runs, away
    // from the corners.
    auto outline = [](QWidget* tile) {
        const QImage image = orvane::test::grab_image(tile);
        return pixel(image, 0, image.height() / 2);
    };
    // Counts dark pixels in a 34 px square centred across the tile, 26 px from its top; in a tile
    // 200 wide it starts at x = (200 - 34) / 2 = 83.
    auto icon_ink = [](QWidget* tile) {
        const QImage image = orvane::test::grab_image(tile);
        return orvane::test::count_near(image, QColor("#111111"), 30, QRect((tile->width() - 34) / 2, 26, 34, 34));
    };
    EXPECT_TRUE(close_to(outline(o.tray), QColor("#111111"), 2));
    EXPECT_TRUE(close_to(outline(o.quit), QColor("#e8e8e8"), 2));
    EXPECT_GT(icon_ink(o.tray), 10);
    EXPECT_EQ(icon_ink(o.quit), 0);

    // Sent straight to the tile, so the hover state does not depend on where the pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(o.quit, &enter);
    EXPECT_TRUE(close_to(outline(o.quit), QColor("#c9cbd0"), 2));
    // Selection outranks hover: the chosen tile keeps its dark outline.
    QApplication::sendEvent(o.tray, &enter);
    EXPECT_TRUE(close_to(outline(o.tray), QColor("#111111"), 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(o.quit, &leave);
    EXPECT_TRUE(close_to(outline(o.quit), QColor("#e8e8e8"), 2));
    o.dialog->reject();
}

}  // namespace
