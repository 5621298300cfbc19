// The combo box and its popup list on real windows: results, keyboard,
// placement, scrolling, entry and box painting, and a box deleted while its
// popup runs.
#include "ui/components/combo_box.h"
#include "ui/components/design_px.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/tests/kit_test_util.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using orvane::test::count_near;
using orvane::test::grab_image;
using orvane::test::pixel;
using orvane::test::wait_until;
using orvane::ui::components::ComboBox;
using orvane::ui::components::Menu;

namespace {

// The host owns the box as its child; `box` is a plain pointer and dangles once either is deleted.
struct Fixture {
    std::unique_ptr<QWidget> host;
    ComboBox* box = nullptr;

    explicit Fixture(const QStringList& items, QSize size = QSize(400, 300), QPoint box_at = QPoint(20, 20))
    {
        host.reset(orvane::test::make_host(size));
        // The unique_ptr owns the host, so closing the window must not delete it as well.
        host->setAttribute(Qt::WA_DeleteOnClose, false);
        box = new ComboBox(host.get());
        box->addItems(items);
        box->setGeometry(QRect(box_at, QSize(180, 40)));
        box->show();
        QApplication::processEvents();
    }
};

// Runs `action` on the popup once it is shown, from inside its loop.
void when_open(ComboBox* box, std::function<void(Menu*)> action)
{
    // Must be called before showPopup(), which returns only once the popup has ended; the zero
    // timer then fires inside the popup's loop. The guarded pointer keeps the wait from reading a
    // box deleted in the meantime.
    QPointer<ComboBox> guarded(box);
    QTimer::singleShot(0, [guarded, action] {
        if (!wait_until([&] { return guarded && guarded->active_popup() && guarded->active_popup()->isVisible(); },
                        5000)) {
            ADD_FAILURE() << "the popup did not open";
            return;
        }
        action(guarded->active_popup());
    });
}

// Opens a standalone menu, runs `action` on it while it runs, returns exec's result.
int run_menu(Menu& menu, std::function<void(Menu*)> action)
{
    // The menu is the timer's context, so the callback is dropped if the menu dies first. The
    // action has to end the menu, or exec() would not return.
    QTimer::singleShot(0, &menu, [&menu, action] {
        wait_until([&] { return menu.isVisible(); }, 5000);
        action(&menu);
    });
    return menu.exec();
}

// `entries` holds the items alone, without separators, so `i` is the item's index.
void click_entry(Menu* menu, int i)
{
    QTest::mouseClick(menu->entries[i], Qt::LeftButton, {}, menu->entries[i]->rect().center());
}

}  // namespace

TEST(ComboBoxPopup, ResultsOfEachWayOut)
{
    Fixture f({QStringLiteral("全部"), QStringLiteral("分组一"), QStringLiteral("分组二")});
    QSignalSpy changed(f.box, qOverload<int>(&QComboBox::currentIndexChanged));
    f.box->setCurrentIndex(0);
    // Selecting index 0 may or may not have signalled, depending on what adding the items
    // selected; clearing makes the counts below start from zero in either case.
    changed.clear();

    // A click on entry 2.
    when_open(f.box, [](Menu* menu) { click_entry(menu, 2); });
    // Blocks until the scheduled click has ended the popup, so the results can be checked right
    // after it.
    f.box->showPopup();
    EXPECT_EQ(f.box->currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.box->active_popup(), nullptr);

    // Choosing the current item again: no change signal.
    when_open(f.box, [](Menu* menu) { click_entry(menu, 2); });
    f.box->showPopup();
    EXPECT_EQ(f.box->currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);

    // None of these may alter the index 2 chosen above or add to the single signal. The outside
    // click at (390, 290) falls in the far corner of the 400 by 300 host, clear of the box and its
    // list.
    const std::vector<std::pair<const char*, std::function<void(Menu*)>>> dismissals = {
        {"escape", [](Menu* menu) { QTest::keyClick(menu, Qt::Key_Escape); }},
        {"outside click",
         // Through the host's native window, as a real click outside comes.
         [&f](Menu*) { QTest::mouseClick(f.host->windowHandle(), Qt::LeftButton, {}, QPoint(390, 290)); }},
        {"hidePopup", [&f](Menu*) { f.box->hidePopup(); }},
    };
    for (const auto& [name, dismiss] : dismissals) {
        when_open(f.box, dismiss);
        f.box->showPopup();
        EXPECT_EQ(f.box->currentIndex(), 2) << name;
        EXPECT_EQ(changed.count(), 1) << name;
        EXPECT_EQ(f.box->active_popup(), nullptr) << name;
    }

    // The popup's own result: index + 1, or 0.
    Menu chosen(f.box, {QStringLiteral("a"), QStringLiteral("b")}, -1, QPoint(100, 100), 180, -1, false);
    // Clicking entry 1 gives 2. The offset keeps 0 free for a dismissal, which would otherwise
    // look like a choice of the first item.
    EXPECT_EQ(run_menu(chosen, [](Menu* menu) { click_entry(menu, 1); }), 2);
    Menu dismissed(f.box, {QStringLiteral("a"), QStringLiteral("b")}, 0, QPoint(100, 100), 180, -1, false);
    EXPECT_EQ(run_menu(dismissed, [](Menu* menu) { menu->reject(); }), 0);
}

TEST(ComboBoxPopup, EmptyBoxOpensNothing)
{
    Fixture f({});
    // No closing action is scheduled, since an empty box must return at once without entering a
    // popup loop.
    f.box->showPopup();
    EXPECT_EQ(f.box->active_popup(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(f.box->currentIndex(), -1);
}

// Records calls to the prepare_popup() hook and whether the widget passed in was a Menu whose
// entries already existed. The flag reflects the latest call only, while the counter adds up.
class CountingBox : public ComboBox {
public:
    using ComboBox::ComboBox;
    int prepared = 0;
    bool menu_was_live = false;

protected:
    void prepare_popup(QWidget* menu) override
    {
        ++prepared;
        menu_was_live = qobject_cast<Menu*>(menu) && !qobject_cast<Menu*>(menu)->entries.isEmpty();
    }
};

TEST(ComboBoxPopup, PrepareRunsOncePerOpening)
{
    auto host = std::unique_ptr<QWidget>(orvane::test::make_host());
    host->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* box = new CountingBox(host.get());
    box->addItems({QStringLiteral("a"), QStringLiteral("b")});
    box->setGeometry(20, 20, 180, 40);
    box->show();
    // Two openings must give a count of exactly 2, so the hook runs neither twice for one popup
    // nor just for the first.
    for (int i = 0; i < 2; ++i) {
        when_open(box, [](Menu* menu) { menu->reject(); });
        box->showPopup();
    }
    EXPECT_EQ(box->prepared, 2);
    EXPECT_TRUE(box->menu_was_live);
}

TEST(ComboBoxPopup, KeyboardMovesAndWraps)
{
    Fixture f({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四")});
    // With no current item, the keyboard focus is expected to start on entry 0.
    f.box->setCurrentIndex(-1);
    QColor hot(QStringLiteral("#fafafa"));
    // Zero tolerance, because the highlight is so close to white that a looser match could count
    // plain background.
    auto plate_pixels = [&](Menu* menu, int i) {
        return count_near(grab_image(menu->entries[i]), hot, 0);
    };

    // The starting values fail the checks after the popup, so an action that did not run cannot
    // pass unnoticed.
    int focus_at_open = -1;
    int plate_at_open = -1;
    int after_down = -1;
    int plate_after_down = 0;
    int after_up_up = -1;
    when_open(f.box, [&](Menu* menu) {
        // Parks the pointer in the host's far corner so that hovering cannot highlight an entry or
        // disturb the keyboard's position.
        QCursor::setPos(f.host->mapToGlobal(QPoint(390, 290)));
        focus_at_open = menu->entries.indexOf(qobject_cast<QPushButton*>(menu->focusWidget()));
        // Entry 0 has the focus but must show no highlight yet; the plate appears only after a key
        // has moved the focus.
        plate_at_open = plate_pixels(menu, 0);
        QTest::keyClick(menu, Qt::Key_Down);
        after_down = menu->entries.indexOf(qobject_cast<QPushButton*>(menu->focusWidget()));
        plate_after_down = plate_pixels(menu, 1);
        // From entry 1 the first Up goes to 0 and the second wraps round to 3, the last of four;
        // Return then chooses that one.
        QTest::keyClick(menu, Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Up);
        after_up_up = menu->entries.indexOf(qobject_cast<QPushButton*>(menu->focusWidget()));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    f.box->showPopup();
    EXPECT_EQ(focus_at_open, 0);
    EXPECT_EQ(plate_at_open, 0);
    EXPECT_EQ(after_down, 1);
    EXPECT_GT(plate_after_down, 100);
    EXPECT_EQ(after_up_up, 3);
    EXPECT_EQ(f.box->currentIndex(), 3);
}

TEST(ComboBoxPopup, BodyLandsUnderTheBoxWithShadowMargins)
{
    // The second position puts the bottom of the 300 px host on the screen's bottom edge. The box
    // fills the host's last 40 px, so there is no room below it, and the list must still open
    // downwards instead of flipping above.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Near the top, and with the box at the very bottom of the screen.
    for (const int host_y : {80, screen.height() - 300}) {
        Fixture f({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        f.host->move(60, host_y);
        f.box->move(20, 300 - 40);
        // A window move takes effect asynchronously, and the global positions compared below
        // depend on it.
        ASSERT_TRUE(wait_until([&] { return f.host->mapToGlobal(QPoint()).y() == host_y; }, 5000));
        QPoint body_at;
        QRect body_geometry;
        QSize dialog_size;
        when_open(f.box, [&](Menu* menu) {
            body_at = menu->body->mapToGlobal(QPoint(0, 0));
            body_geometry = menu->body->geometry();
            dialog_size = menu->size();
            menu->reject();
        });
        f.box->showPopup();
        // The visible body, not the dialog, lines up with the box's lower left corner; the dialog
        // is larger because it also holds the shadow.
        EXPECT_EQ(body_at, f.box->mapToGlobal(QPoint(0, f.box->height()))) << host_y;
        EXPECT_EQ(body_geometry.topLeft(), QPoint(40, 24));
        EXPECT_EQ(body_geometry.width(), 180);
        // The shadow takes 40 px on either side, 24 above and 56 below, so a 180 px body needs a
        // dialog 180 + 80 = 260 wide.
        EXPECT_EQ(dialog_size, QSize(180 + 80, 24 + body_geometry.height() + 56));
    }
}

TEST(ComboBoxPopup, ScrollableBodyKeepsSeparatorOutAndShowsCurrent)
{
    Fixture f({QStringLiteral("a")}, QSize(400, 700));
    QStringList items;
    for (int i = 0; i < 40; ++i)
        items.append(QStringLiteral("分组 %1").arg(i));
    // 60 px below the top of the box, which itself sits at y = 20, so the anchor is at y = 80 in
    // the host.
    const QPoint anchor = f.box->mapToGlobal(QPoint(0, 60));
    Menu menu(f.box, items, 30, anchor, 200, 0, true);
    auto* area = menu.body->findChild<QScrollArea*>(QStringLiteral("homeGroupPopupScroll"));
    ASSERT_NE(area, nullptr);
    const double c = orvane::ui::components::scale_design_px(5) + 1;
    // Here 700 - 80 - 16 = 604 px are available, so the 554 px cap decides the height.
    const int room = (f.host->mapToGlobal(QPoint(0, 700)).y() - anchor.y()) - 16;
    const int visible = qMin(554, room);
    EXPECT_EQ(menu.body->height(), visible);
    // The body's inset `c` is taken off at the top and the bottom, and only the sum is rounded, as
    // rounding each side could differ by a pixel.
    EXPECT_EQ(area->height(), visible - qRound(2 * c));
    EXPECT_NE(area->findChild<orvane::ui::components::ScrollRail*>(), nullptr);
    // The separator before item 0 stays in the body, above the scrolling part.
    QFrame* separator = nullptr;
    // Looks at direct children only, so a separator inside the scrolling part would not be found.
    // The scroll area is itself a QFrame and has to be ruled out.
    for (QFrame* frame : menu.body->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
        if (frame != area && frame->height() == 1)
            separator = frame;
    ASSERT_NE(separator, nullptr);
    EXPECT_FALSE(area->isAncestorOf(separator));
    EXPECT_LE(separator->geometry().bottom(), area->y() + 8);

    int scroll = -1;
    QRect current_in_viewport;
    // Scrolling is read while the menu runs. Entry 30 of 40 lies beyond the first screenful, so
    // the list must have scrolled, and mapping the entry to the viewport shows whether it came
    // fully into view.
    run_menu(menu, [&](Menu* m) {
        scroll = area->verticalScrollBar()->value();
        current_in_viewport = QRect(m->entries[30]->mapTo(area->viewport(), QPoint(0, 0)), m->entries[30]->size());
        m->reject();
    });
    EXPECT_GT(scroll, 0);
    EXPECT_GE(current_in_viewport.top(), 0);
    EXPECT_LE(current_in_viewport.bottom(), area->viewport()->height());

    // Limited by the room under the anchor near the window's bottom.
    const QPoint low = f.host->mapToGlobal(QPoint(0, 500));
    // With the anchor at y = 500 the room is 700 - 500 - 16 = 184 px, below the 554 px cap, so the
    // window's edge sets the height.
    Menu short_menu(f.box, items, -1, low, 200, -1, true);
    EXPECT_EQ(short_menu.body->height(), 700 - 500 - 16);
}

TEST(ComboBoxPopup, EntriesWrapAndMarkTheCurrentOne)
{
    Fixture f({QStringLiteral("a")});
    const QString long_text = QStringLiteral("一个很长很长的分组名称 ").repeated(4);
    Menu menu(f.box, {QStringLiteral("短"), long_text, QStringLiteral("当前")}, 2, QPoint(100, 100), 180, 0, false);
    // More than twice the height of a one-line entry means that the long name wraps instead of
    // being cut short.
    EXPECT_GT(menu.entries[1]->height(), menu.entries[0]->height() * 2);
    EXPECT_EQ(menu.entries[2]->font().weight(), 63);
    EXPECT_EQ(menu.entries[0]->font().weight(), 50);
    // The separator before item 0 lies above the first entry.
    QFrame* separator = nullptr;
    for (QFrame* frame : menu.body->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
        if (frame->height() == 1)
            separator = frame;
    ASSERT_NE(separator, nullptr);
    EXPECT_LT(separator->geometry().bottom(), menu.entries[0]->y());

    run_menu(menu, [&](Menu* m) {
        // Moves the pointer to the screen's corner, since a hovered entry might be painted in
        // other colours.
        QCursor::setPos(QPoint(0, 0));
        const QImage current = grab_image(m->entries[2]);
        const QImage other = grab_image(m->entries[0]);
        // Checked in both directions: the current entry has dark text and none of the grey, the
        // other entry grey text and none of the dark.
        EXPECT_GT(count_near(current, QColor(QStringLiteral("#111111")), 40), 5);
        EXPECT_EQ(count_near(current, QColor(QStringLiteral("#6b6b6b")), 10), 0);
        EXPECT_GT(count_near(other, QColor(QStringLiteral("#6b6b6b")), 20), 3);
        EXPECT_EQ(count_near(other, QColor(QStringLiteral("#111111")), 30), 0);
        m->reject();
    });
}

TEST(ComboBoxPopup, GroupEntriesDrawOrdinalAndCount)
{
    Fixture f({QStringLiteral("a")});
    Menu menu(f.box, {QStringLiteral("分组"), QStringLiteral("其他")}, 0, QPoint(100, 100), 220, -1, false);
    // The name, ordinal and count are in place before the menu runs, so the grabs below show them.
    // The ordinals are 1 and 2, one more than the index.
    for (int i = 0; i < 2; ++i) {
        menu.entries[i]->setObjectName(QStringLiteral("homeGroupPopupEntry"));
        menu.entries[i]->setProperty("groupOrdinal", i + 1);
        menu.entries[i]->setProperty("groupCount", 12);
    }
    run_menu(menu, [&](Menu* m) {
        QCursor::setPos(QPoint(0, 0));
        const QImage selected = grab_image(m->entries[0]);
        const QImage other = grab_image(m->entries[1]);
        // The selected group's plate, its dark ordinal; the other's light ordinal.
        EXPECT_GT(count_near(selected, QColor(QStringLiteral("#f2f2f2")), 0), 200);
        // Limits the search to x = 10 to 39, so the dark pixels counted come from the ordinal and
        // not from the group's name.
        const QRect ordinal_column(10, 0, 30, selected.height());
        EXPECT_GT(count_near(selected, QColor(QStringLiteral("#111111")), 40, ordinal_column), 2);
        EXPECT_GT(count_near(other, QColor(QStringLiteral("#c8c8c8")), 12, ordinal_column), 2);
        // The count at the right in light grey.
        const QRect right(other.width() - 40, 0, 40, other.height());
        EXPECT_GT(count_near(other, QColor(QStringLiteral("#b8b8b8")), 12, right), 2);
        m->reject();
    });
}

TEST(ComboBoxPainting, OutlineFocusTextAndBorderless)
{
    Fixture f({QStringLiteral("一个相当长的分组名称会被省略到箭头之前为止")});
    f.box->setCurrentIndex(0);
    const QColor light(QStringLiteral("#e8e8e8"));
    const QColor dark(QStringLiteral("#111111"));
    // As shown on the host's white.
    auto shown = [&f] { return f.host->grab(f.box->geometry()).toImage().convertToFormat(QImage::Format_ARGB32); };
    QImage image = shown();
    const int mid = image.height() / 2;
    EXPECT_TRUE(orvane::test::close_to(pixel(image, 0, mid), light, 2));
    EXPECT_TRUE(orvane::test::close_to(pixel(image, image.width() / 2, 0), light, 2));
    // The text stops before the chevron; the chevron is drawn at the right.
    const double chevron_left = 180 - 1 - orvane::ui::components::scale_design_px(10) -
                                orvane::ui::components::scale_design_px(12);
    // If the scale were 1, the chevron would start at 180 - 1 - 10 - 12 = 157 and this area would
    // cover x = 2 to 156.
    const QRect text_area(2, 2, int(chevron_left) - 2, image.height() - 4);
    const QRect text_ink = orvane::test::ink_box(image, Qt::white, text_area.adjusted(0, 0, -4, 0));
    EXPECT_GT(count_near(image, QColor(QStringLiteral("#6b6b6b")), 12, text_area), 10);
    EXPECT_LT(text_ink.right(), int(chevron_left) - 4);
    EXPECT_GT(count_near(image, QColor(QStringLiteral("#6b6b6b")), 40,
                         QRect(int(chevron_left), 0, 16, image.height())),
              3);

    f.box->setFocus(Qt::TabFocusReason);
    // The focus depends on the window being activated, which the X server reports later, so it has
    // to be awaited before grabbing.
    ASSERT_TRUE(wait_until([&] { return f.box->hasFocus(); }, 5000));
    image = shown();
    EXPECT_TRUE(orvane::test::close_to(pixel(image, 0, mid), dark, 2));

    // The box still has the focus here, so this also shows that borderless suppresses the dark
    // focus outline and not just the light one.
    f.box->set_borderless(true);
    image = shown();
    EXPECT_TRUE(orvane::test::close_to(pixel(image, 0, mid), Qt::white, 2));
    EXPECT_TRUE(orvane::test::close_to(pixel(image, image.width() / 2, 0), Qt::white, 2));
}

// QComboBox's own press handling would read the freed box after its popup
// returns; the box's press path touches nothing once the box is gone.
TEST(ComboBoxPopup, BoxDeletedWhileItsPopupRunsEndsWithNothing)
{
    Fixture f({QStringLiteral("a"), QStringLiteral("b")});
    f.box->setCurrentIndex(0);
    // The fixture's own pointer dangles once the box is deleted, so everything after the press
    // goes through this one.
    QPointer<ComboBox> box(f.box);
    bool changed = false;
    QObject::connect(f.box, qOverload<int>(&QComboBox::currentIndexChanged), [&changed] { changed = true; });
    QPointer<Menu> popup;
    QTimer::singleShot(0, [&] {
        // This runs inside the popup's loop, and a failure leaves only the lambda, not the test.
        ASSERT_TRUE(wait_until([&] { return box && box->active_popup() && box->active_popup()->isVisible(); }, 5000));
        popup = box->active_popup();
        // The deletion is requested from within the popup's loop, after this handler has returned,
        // so the box goes while its popup is still open.
        QTimer::singleShot(10, box.data(), [&] { box->deleteLater(); });
    });
    // A real press instead of showPopup(), because the press handling that continues after the
    // popup returns is what must cope with the missing box.
    QTest::mousePress(f.box, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(wait_until([&] { return box.isNull(); }, 5000));
    // The popup must have gone along with its box, and without reporting a choice.
    EXPECT_TRUE(popup.isNull());
    EXPECT_FALSE(changed);
    // The release goes to the host, as the box that took the press no longer exists.
    QTest::mouseRelease(f.host.get(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
