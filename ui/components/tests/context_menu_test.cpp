// The kit's popup menu: layout, looks, keyboard, note and the nested loop.
#include "ui/components/context_menu.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include "tests/support/wait.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orvane::ui::components;

namespace {

// The kit's rows carry no meta-object of their own: found by object name.
QList<ContextEntry*> entries_of(ContextMenu& menu)
{
    QList<ContextEntry*> out;
    // The static_cast has no runtime check, so this object name must sit on ContextEntry widgets
    // alone. Tests index the result in the order the entries were added, which holds because
    // findChildren follows the child list.
    for (QWidget* w : menu.body()->findChildren<QWidget*>(QStringLiteral("contextMenuEntry")))
        out << static_cast<ContextEntry*>(w);
    return out;
}

QList<QWidget*> separators_of(ContextMenu& menu)
{
    return menu.body()->findChildren<QWidget*>(QStringLiteral("contextMenuSeparator"));
}

// Runs `during` once the menu is open, then pops up at `point`.
QAction* popup_with(ContextMenu& menu, const std::function<void()>& during, QPoint point = QPoint(200, 200))
{
    // popup() blocks in its own event loop, so the driver is queued beforehand and runs from
    // inside that loop. `during` is captured by copy. It has to close the menu, by a choice,
    // Escape or an outside press, or popup() does not return.
    QTimer::singleShot(0, &menu, [&menu, during] {
        orvane::test::wait_until([&menu] { return menu.isVisible(); }, 5000);
        during();
    });
    return menu.popup(point);
}

// The expected heights and widths are measured with this font, so its size and weight have to stay
// equal to those the entries draw with.
QRawFont entry_font()
{
    return ui_raw_font(make_ui_font(nullptr, 65.0 / 6.0, kWeightNormal), nullptr);
}

// fromRgba keeps the alpha channel, which the QColor(QRgb) constructor would drop. darkest() needs
// it to tell opaque pixels from transparent ones.
QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// The darkest pixel of `rect`: the text colour where a glyph covers a pixel.
QColor darkest(const QImage& image, const QRect& rect)
{
    // White is the starting value, so a rectangle without any darker opaque pixel gives white.
    QColor best = Qt::white;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = at(image, x, y);
            // Darkness is the sum of the three channels: #111111 gives 51, white 765. Pixels that
            // are not fully opaque are skipped, since transparent black would sum to 0 and win
            // over the text.
            if (c.alpha() == 255 && c.red() + c.green() + c.blue() < best.red() + best.green() + best.blue())
                best = c;
        }
    }
    return best;
}

class ContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = new QWidget;
        owner->resize(800, 600);
        owner->show();
    }
    // The menus that tests build on the stack are destroyed when the test body ends, before this
    // runs, so the owner no longer has them as children to delete. If the owner is already gone,
    // the QPointer is null and the delete does nothing.
    void TearDown() override { delete owner.data(); }

    QPointer<QWidget> owner;
};

}  // namespace

TEST_F(ContextMenuTest, EmptyMenuSizeAndObjectNames)
{
    ContextMenu menu(owner);
    // The 88 px beyond the body, in both directions, are the shadow margin: 202 + 88 = 290 wide
    // and 16 + 88 = 104 high.
    EXPECT_EQ(menu.size(), QSize(290, 104));
    EXPECT_EQ(menu.objectName(), QStringLiteral("contextMenu"));
    EXPECT_EQ(menu.body()->objectName(), QStringLiteral("contextMenuBody"));
    // The margin is even sideways, 44 px each, but not vertically: 26 px above and 104 - 26 - 16 =
    // 62 px below. The 16 px of an empty body are its top and bottom padding of 8 px.
    EXPECT_EQ(menu.body()->geometry(), QRect(44, 26, 202, 16));
    menu.add_entry(QStringLiteral("复制"));
    menu.add_separator();
    EXPECT_EQ(entries_of(menu).first()->objectName(), QStringLiteral("contextMenuEntry"));
    EXPECT_EQ(separators_of(menu).first()->objectName(), QStringLiteral("contextMenuSeparator"));
}

TEST_F(ContextMenuTest, RowsAreSpacedTwoPixelsExceptAfterSeparators)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("撤销"));
    menu.add_entry(QStringLiteral("重做"));
    menu.add_separator();
    menu.add_entry(QStringLiteral("剪切"));
    const auto entries = entries_of(menu);
    ASSERT_EQ(entries.size(), 3);
    const QRawFont font = entry_font();
    // Each metric is rounded before the sum. Rounding the total instead could differ by a pixel:
    // 10.4 + 3.4 gives 13 in parts but 14 as a whole.
    const int height = qRound(font.ascent()) + qRound(font.descent()) + qRound(font.leading()) + 20;
    EXPECT_EQ(entries[0]->geometry(), QRect(8, 8, 187, height));
    // QRect::bottom() is the last row inside the rectangle, so + 1 reaches the first free row and
    // + 2 is the gap between neighbouring entries.
    EXPECT_EQ(entries[1]->y(), entries[0]->geometry().bottom() + 1 + 2);
    const QWidget* separator = separators_of(menu).first();
    // A separator touches the rows on both sides: its own 10 px take the place of the 2 px gap.
    EXPECT_EQ(separator->y(), entries[1]->geometry().bottom() + 1);
    EXPECT_EQ(separator->height(), 10);
    EXPECT_EQ(entries[2]->y(), separator->y() + 10);
    EXPECT_EQ(menu.body()->height(), entries[2]->geometry().bottom() + 1 + 8);
    EXPECT_EQ(menu.height(), menu.body()->height() + 88);
}

TEST_F(ContextMenuTest, ShortcutWidensTheMenuAndChoosesItsEntry)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("短"));
    // An entry is at least 187 px wide. The other 15 px of the body are 8 on the left and 7 on the
    // right.
    EXPECT_EQ(menu.body()->width(), 187 + 15);
    const QString label = QStringLiteral("把选中的文字剪切到系统剪贴板里去");
    QAction* cut = menu.add_entry(label + QStringLiteral("\tCtrl+X"));
    const QRawFont font = entry_font();
    // The tab splits the text into label and shortcut, which are measured apart. Both advances and
    // the 48 px are added first and rounded up once, so no fraction is cut off.
    const int wanted = int(std::ceil(text_advance(font, label) + text_advance(font, QStringLiteral("Ctrl+X")) + 48));
    // A label that fitted into the minimum width would let the next check pass without any
    // widening, so the test stops here in that case.
    ASSERT_GT(wanted, 187);
    EXPECT_EQ(menu.body()->width(), wanted + 15);

    // The shortcut text ends 12 px from the entry's right edge.
    ContextEntry* entry = entries_of(menu)[1];
    const QImage image = entry->grab().toImage();
    // Stays -1 if nothing at all is drawn, which makes the comparison below fail.
    int rightmost = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0)
                rightmost = x;
    // Two pixels of tolerance cover the last glyph's side bearing and its antialiased edge.
    EXPECT_NEAR(rightmost, entry->width() - 12, 2);

    bool triggered_first = false;
    bool returned = false;
    // `returned` is still false while popup() is running, so the slot records whether the trigger
    // came before the return.
    QObject::connect(cut, &QAction::triggered, [&] { triggered_first = !returned; });
    // The key goes to the menu, not to an entry: the menu itself has to match it against the
    // shortcuts of its entries.
    QAction* chosen = popup_with(menu, [&menu] { QTest::keyClick(&menu, Qt::Key_X, Qt::ControlModifier); });
    returned = true;
    EXPECT_EQ(chosen, cut);
    EXPECT_TRUE(triggered_first);
}

TEST_F(ContextMenuTest, UnparsableShortcutNeverMatches)
{
    ContextMenu menu(owner);
    // Two cases of a shortcut without a usable key: text that names no key sequence, and nothing
    // after the tab.
    menu.add_entry(QStringLiteral("甲\tnot a key at all"));
    menu.add_entry(QStringLiteral("乙\t"));
    QAction* chosen = popup_with(menu, [&menu] {
        // N and A also occur in the shortcut text, so a match on single letters would show up
        // here.
        for (Qt::Key key : {Qt::Key_N, Qt::Key_A, Qt::Key_Question})
            QTest::keyClick(&menu, key);
        // Spinning the event loop gives a close that was merely queued the time to happen before
        // visibility is checked.
        orvane::test::spin_for(50);
        EXPECT_TRUE(menu.isVisible());
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(ContextMenuTest, ArrowKeysWrapAndSkipDisabledEntries)
{
    ContextMenu menu(owner);
    QAction* a = menu.add_entry(QStringLiteral("甲"));
    QAction* b = menu.add_entry(QStringLiteral("乙"));
    QAction* c = menu.add_entry(QStringLiteral("丙"));
    // Disabling goes through the action, and the entry has to follow it without a direct call.
    b->setEnabled(false);
    const auto entries = entries_of(menu);
    EXPECT_FALSE(entries[1]->isEnabled());
    QAction* chosen = popup_with(menu, [&] {
        // With entry 1 disabled the focus moves 0, 2, 0 on the two Down keys and back to 2 on Up.
        // That covers skipping the middle entry and wrapping at both ends, and Return then picks
        // entry 2.
        EXPECT_TRUE(entries[0]->hasFocus());
        QTest::keyClick(&menu, Qt::Key_Down);
        EXPECT_TRUE(entries[2]->hasFocus());
        QTest::keyClick(&menu, Qt::Key_Down);
        EXPECT_TRUE(entries[0]->hasFocus());
        QTest::keyClick(&menu, Qt::Key_Up);
        EXPECT_TRUE(entries[2]->hasFocus());
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    EXPECT_EQ(chosen, c);
    Q_UNUSED(a);
}

TEST_F(ContextMenuTest, NoEnabledEntryNoFocusAndReturnDoesNothing)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("甲"))->setEnabled(false);
    menu.add_entry(QStringLiteral("乙"))->setEnabled(false);
    QAction* chosen = popup_with(menu, [&] {
        for (ContextEntry* entry : entries_of(menu))
            EXPECT_FALSE(entry->hasFocus());
        QTest::keyClick(&menu, Qt::Key_Return);
        // Down has no enabled entry to land on, so the search for the next one must end by itself
        // and leave the menu open.
        QTest::keyClick(&menu, Qt::Key_Down);
        orvane::test::spin_for(50);
        EXPECT_TRUE(menu.isVisible());
        // Neither Return nor Down has closed the menu, so Escape is what lets popup() return.
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(ContextMenuTest, ClickedEntryIsReturnedAfterItsTrigger)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("甲"));
    QAction* b = menu.add_entry(QStringLiteral("乙"));
    int triggers = 0;
    QObject::connect(b, &QAction::triggered, [&] { ++triggers; });
    // The entries are looked up inside the callback, once the menu is open and laid out. The click
    // has to trigger the action exactly once and also end the nested loop.
    QAction* chosen = popup_with(menu, [&] { QTest::mouseClick(entries_of(menu)[1], Qt::LeftButton); });
    EXPECT_EQ(chosen, b);
    EXPECT_EQ(triggers, 1);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(ContextMenuTest, EscapeOutsidePressAndDestructionGiveNull)
{
    {
        ContextMenu menu(owner);
        menu.add_entry(QStringLiteral("甲"));
        EXPECT_EQ(popup_with(menu, [&] { QTest::keyClick(&menu, Qt::Key_Escape); }), nullptr);
    }
    {
        ContextMenu menu(owner);
        QAction* a = menu.add_entry(QStringLiteral("甲"));
        int triggers = 0;
        QObject::connect(a, &QAction::triggered, [&] { ++triggers; });
        // A press in the shadow margin, outside the plate.
        EXPECT_EQ(popup_with(menu, [&] { QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(3, 3)); }), nullptr);
        EXPECT_EQ(triggers, 0);
    }
    {
        // The owner goes while the menu is open, and takes the menu along.
        auto* doomed = new QWidget(owner);
        // The menu is on the heap because its parent deletes it; a menu on the stack would be
        // destroyed a second time at the end of the scope. The QPointer shows afterwards that it
        // is gone.
        QPointer<ContextMenu> menu = new ContextMenu(doomed);
        menu->add_entry(QStringLiteral("甲"));
        // The timer's context is the fixture's owner, which outlives both the doomed widget and
        // the menu.
        QTimer::singleShot(20, owner, [doomed] { delete doomed; });
        // The menu is destroyed while its own popup() is still on the stack, so once the nested
        // loop has ended popup() must return without reading a member.
        EXPECT_EQ(menu->popup(QPoint(100, 100)), nullptr);
        EXPECT_TRUE(menu.isNull());
    }
}

TEST_F(ContextMenuTest, AnActionThatDeletesTheMenusParentEndsTheMenu)
{
    // The chosen action's slot takes the menu's parent, and the menu with
    // it: by a click and by the entry's shortcut. The menu is never touched
    // afterwards (the AddressSanitizer build runs this too).
    for (const bool by_key : {false, true}) {
        auto* doomed = new QWidget(owner);
        QPointer<ContextMenu> menu = new ContextMenu(doomed);
        QPointer<QAction> action = menu->add_entry(QStringLiteral("删除\tCtrl+D"));
        int triggers = 0;
        // The connection is direct, so the parent, the menu and the action itself are destroyed
        // within the trigger, before popup() has had a chance to return.
        QObject::connect(action, &QAction::triggered, [&triggers, doomed] {
            ++triggers;
            delete doomed;
        });
        QPointer<ContextMenu> guarded = menu;
        // The callback holds a QPointer copy of the menu and has the surviving owner as context,
        // so it can notice a menu that disappeared during the wait.
        QTimer::singleShot(0, owner, [guarded, by_key] {
            orvane::test::wait_until([&] { return guarded && guarded->isVisible(); }, 5000);
            if (!guarded)
                return;
            if (by_key)
                QTest::keyClick(guarded.data(), Qt::Key_D, Qt::ControlModifier);
            else
                QTest::mouseClick(entries_of(*guarded)[0], Qt::LeftButton);
        });
        // The action did trigger, but it died with the menu. The result is therefore null and not
        // a dangling pointer to the chosen action.
        EXPECT_EQ(menu->popup(QPoint(100, 100)), nullptr) << by_key;
        EXPECT_TRUE(menu.isNull()) << by_key;
        EXPECT_EQ(triggers, 1) << by_key;
    }
}

TEST_F(ContextMenuTest, NoteShowsItsTextLiterally)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("甲"));
    // The height without a note is the baseline for both directions: the note has to add to it,
    // and clearing the note has to restore it exactly.
    const int without_note = menu.height();
    const QString text = QStringLiteral("<b>x</b><img src=/etc/hostname>");
    menu.set_note(text);
    auto* note = menu.findChild<QLabel*>(QStringLiteral("contextMenuNote"));
    ASSERT_NE(note, nullptr);
    // The property holds the raw text, while text() holds the escaped form that the label renders.
    EXPECT_EQ(note->property("noteText").toString(), text);
    // The menu is not shown in this test, so isVisible() would be false in any case. isVisibleTo()
    // asks whether the note would be visible if the menu were.
    EXPECT_TRUE(note->isVisibleTo(&menu));
    EXPECT_GT(menu.height(), without_note);
    EXPECT_LT(note->geometry().bottom(), entries_of(menu)[0]->y());
    // Qt renders the label's document: escaped, the markup is its text.
    QTextDocument document;
    // A round trip proves the escaping: unescaped, the bold tags and the image would be parsed and
    // missing from the plain text.
    document.setHtml(note->text());
    EXPECT_EQ(document.toPlainText(), text);

    // An empty note hides the label and gives up its height, so no gap stays above the entries.
    menu.set_note(QString());
    EXPECT_FALSE(note->isVisibleTo(&menu));
    EXPECT_EQ(note->height(), 0);
    EXPECT_EQ(menu.height(), without_note);
}

TEST_F(ContextMenuTest, PlateEntriesAndSeparatorLooks)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("撤销"));
    menu.add_entry(QStringLiteral("重做"))->setEnabled(false);
    menu.add_separator();
    menu.add_entry(QStringLiteral("全选"));
    const auto entries = entries_of(menu);
    // Setting the attribute by hand simulates hovering, so the result does not depend on where the
    // real cursor is.
    entries[0]->setAttribute(Qt::WA_UnderMouse, true);

    const QImage image = menu.grab().toImage();
    const QRect body = menu.body()->geometry();
    // White plate, light outline on its straight edges.
    EXPECT_EQ(at(image, body.left(), body.center().y()), QColor("#dcdcdc"));
    EXPECT_EQ(at(image, body.right(), body.center().y()), QColor("#dcdcdc"));
    EXPECT_EQ(at(image, body.center().x(), body.top()), QColor("#dcdcdc"));
    // Three pixels in lies between the outline at 0 and the entries, which start at 8, so this is
    // the bare plate.
    EXPECT_EQ(at(image, body.left() + 3, body.top() + 20), QColor("#ffffff"));

    // Entry geometry is relative to the body, while the image covers the whole menu with its
    // shadow margin, so the body's origin has to be added.
    auto in_menu = [&](QWidget* w) { return w->geometry().translated(body.topLeft()); };
    const QRect hovered = in_menu(entries[0]);
    // Four pixels from the left edge is background in front of the text. The text colour is then
    // taken as the darkest pixel, since antialiased edges are lighter.
    EXPECT_EQ(at(image, hovered.left() + 4, hovered.center().y()), QColor("#fafafa"));
    EXPECT_EQ(darkest(image, hovered), QColor("#111111"));

    const QRect disabled = in_menu(entries[1]);
    EXPECT_EQ(at(image, disabled.left() + 4, disabled.center().y()), QColor("#ffffff"));
    EXPECT_EQ(darkest(image, disabled), QColor("#b0b0b0"));

    // This entry is neither hovered nor disabled, so it shows the normal text colour.
    const QRect plain = in_menu(entries[2]);
    EXPECT_EQ(darkest(image, plain), QColor("#6b6b6b"));

    const QRect separator = in_menu(separators_of(menu).first());
    // The line is one pixel high, in the fifth of the separator's ten rows, and is inset by 7 px
    // on both sides. The pixel before its start and the row above it must still be white.
    EXPECT_EQ(at(image, separator.left() + 7, separator.top() + 4), QColor("#e8e8e8"));
    EXPECT_EQ(at(image, separator.right() - 7, separator.top() + 4), QColor("#e8e8e8"));
    EXPECT_EQ(at(image, separator.left() + 6, separator.top() + 4), QColor("#ffffff"));
    EXPECT_EQ(at(image, separator.center().x(), separator.top() + 3), QColor("#ffffff"));
}

TEST_F(ContextMenuTest, FirstEntryHasFocusWithoutHighlightUntilTheKeyboardMoves)
{
    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("甲"));
    menu.add_entry(QStringLiteral("乙"));
    const auto entries = entries_of(menu);
    popup_with(menu, [&] {
        EXPECT_TRUE(entries[0]->hasFocus());
        // Focus alone does not highlight. The entry already has the focus when the menu opens, but
        // is painted as chosen only after an arrow key was used.
        EXPECT_FALSE(entries[0]->highlighted());
        QImage image = entries[0]->grab().toImage();
        EXPECT_NE(at(image, 4, image.height() / 2), QColor("#fafafa"));
        // Down and Up lead back to the same entry, so the highlight is the only thing that differs
        // from the first check.
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Up);
        EXPECT_TRUE(entries[0]->hasFocus());
        EXPECT_TRUE(entries[0]->highlighted());
        // A grabbed image is a snapshot, so the entry has to be grabbed again to show the new
        // state.
        image = entries[0]->grab().toImage();
        EXPECT_EQ(at(image, 4, image.height() / 2), QColor("#fafafa"));
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
}
