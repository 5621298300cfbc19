// The editing menus: the kit menu with the standard actions in Chinese, on
// line edits (also a spin box's), plain-text and rich-text edits.
#include "ui/components/context_menu.h"
#include "ui/components/editing_menus.h"

#include "tests/support/wait.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace orvane::ui::components;

namespace {

// Sends context-menu events to text editors and drives the menu that opens, checking both its
// entries and their effect on the text and the clipboard. Because the menu blocks in a nested
// loop, right_click() queues its work before it sends the event; the work waits for open_menu() to
// find the menu, records labels and enabled states in Seen, and then clicks an entry or presses
// Escape. The editing support is installed on the application once, so the editors in these tests
// need no setup of their own. The last tests cover a widget with its own handler and an editor
// deleted under its open menu.
struct Seen {
    QStringList labels;
    QList<bool> enabled;
};

ContextMenu* open_menu()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // dynamic_cast tests the C++ type and so needs no meta-object. The list of top-level
        // widgets also contains hidden ones, which is why visibility is checked too.
        auto* menu = dynamic_cast<ContextMenu*>(w);
        if (menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// Right-clicks `receiver` at its centre; once the kit menu is open, records
// its entries and clicks the one labelled `choose` (Escape when empty).
Seen right_click(QWidget* receiver, const QString& choose)
{
    Seen seen;
    bool opened = false;
    // Queued before the event is sent, because sendEvent() does not return until the menu has
    // closed. For the same reason the locals can be captured by reference.
    QTimer::singleShot(0, [&] {
        opened = orvane::test::wait_until([] { return open_menu() != nullptr; }, 5000);
        ContextMenu* menu = open_menu();
        // `opened` is false in this case and fails the check after the event; the labels stay
        // empty.
        if (!menu)
            return;
        ContextEntry* target = nullptr;
        for (QWidget* child : menu->body()->findChildren<QWidget*>(QStringLiteral("contextMenuEntry"))) {
            auto* entry = static_cast<ContextEntry*>(child);
            seen.labels << entry->label();
            seen.enabled << entry->isEnabled();
            if (entry->label() == choose)
                target = entry;
        }
        // A label that is not found also ends in Escape, so the nested loop finishes and the
        // caller sees a failed expectation instead of a hang.
        if (target)
            QTest::mouseClick(target, Qt::LeftButton);
        else
            QTest::keyClick(menu, Qt::Key_Escape);
    });
    const QPoint local = receiver->rect().center();
    // The event needs the same point twice, relative to the receiver and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, receiver->mapToGlobal(local));
    QApplication::sendEvent(receiver, &event);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(event.isAccepted());
    return seen;
}

class EditingMenusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The flag is static because the suite setup can run again in one process, as with
        // repeated test runs, while the application object stays the same.
        static bool installed = false;
        if (!installed)
            orvane::ui::install_editing_support(qApp);
        installed = true;
    }
    void SetUp() override
    {
        window = new QWidget;
        window->resize(500, 400);
    }
    // The editors are children of the window and are deleted with it.
    void TearDown() override { delete window.data(); }

    QPointer<QWidget> window;
};

}  // namespace

TEST_F(EditingMenusTest, ReadOnlyLineEditShowsTheKitMenuInChinese)
{
    auto* edit = new QLineEdit(QStringLiteral("hello world"), window);
    edit->setReadOnly(true);
    window->show();
    const Seen seen = right_click(edit, QStringLiteral("全选"));
    EXPECT_TRUE(seen.labels.contains(QStringLiteral("复制"))) << seen.labels.join('|').toStdString();
    EXPECT_TRUE(seen.labels.contains(QStringLiteral("全选")));
    // Qt's standard labels mark their mnemonic with an ampersand, which must not reach the drawn
    // text.
    for (const QString& label : seen.labels)
        EXPECT_FALSE(label.contains(QLatin1Char('&'))) << label.toStdString();
    // Nothing selected: copy is shown disabled; read-only: no paste at all.
    const int copy = seen.labels.indexOf(QStringLiteral("复制"));
    ASSERT_GE(copy, 0);
    EXPECT_FALSE(seen.enabled[copy]);
    EXPECT_TRUE(seen.enabled[seen.labels.indexOf(QStringLiteral("全选"))]);
    EXPECT_FALSE(seen.labels.contains(QStringLiteral("粘贴")));
    // The chosen entry really acted on the editor: everything is selected although it is
    // read-only.
    EXPECT_EQ(edit->selectedText(), QStringLiteral("hello world"));
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(EditingMenusTest, CutCopyPasteAndUndoAct)
{
    auto* edit = new QLineEdit(window);
    window->show();
    // The text is typed and not set, so it goes through the editor's normal input handling.
    QTest::keyClicks(edit, QStringLiteral("abc"));
    edit->selectAll();
    right_click(edit, QStringLiteral("复制"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));

    // Selects the "a" alone, so the cut leaves "bc" and puts "a" on the clipboard in place of the
    // earlier "abc".
    edit->setSelection(0, 1);
    right_click(edit, QStringLiteral("剪切"));
    EXPECT_EQ(edit->text(), QStringLiteral("bc"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a"));

    // Position 2 is the end of "bc", so pasting the "a" gives "bca".
    edit->setCursorPosition(2);
    right_click(edit, QStringLiteral("粘贴"));
    EXPECT_EQ(edit->text(), QStringLiteral("bca"));

    // Undo takes back just the last step, the paste, and leaves the earlier cut in place.
    right_click(edit, QStringLiteral("撤消"));
    EXPECT_EQ(edit->text(), QStringLiteral("bc"));
}

TEST_F(EditingMenusTest, SpinBoxAndTextEditsToo)
{
    auto* spin = new QSpinBox(window);
    spin->setValue(42);
    auto* plain = new QPlainTextEdit(QStringLiteral("plain text"), window);
    plain->move(0, 100);
    auto* rich = new QTextEdit(window);
    rich->setPlainText(QStringLiteral("rich text"));
    rich->move(0, 250);
    window->show();

    // A spin box edits through an inner line edit, which is the widget that receives the
    // context-menu event.
    auto* inner = spin->findChild<QLineEdit*>();
    ASSERT_NE(inner, nullptr);
    right_click(inner, QStringLiteral("全选"));
    EXPECT_EQ(inner->selectedText(), QStringLiteral("42"));

    // Text edits are scroll areas, so the event goes to the viewport, while the selection is read
    // from the editor.
    right_click(plain->viewport(), QStringLiteral("全选"));
    EXPECT_EQ(plain->textCursor().selectedText(), QStringLiteral("plain text"));

    right_click(rich->viewport(), QStringLiteral("全选"));
    EXPECT_EQ(rich->textCursor().selectedText(), QStringLiteral("rich text"));
}

TEST_F(EditingMenusTest, OtherWidgetsKeepTheirOwnHandling)
{
    // A widget that is not an editor, with a handler that counts its calls. A count of 1 shows
    // that the event was let through and not taken over.
    struct Probe : QLabel {
        int own = 0;
        using QLabel::QLabel;
        void contextMenuEvent(QContextMenuEvent* event) override
        {
            ++own;
            event->accept();
        }
    };
    auto* probe = new Probe(QStringLiteral("label"), window);
    window->show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), probe->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(probe, &event);
    EXPECT_EQ(probe->own, 1);
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(EditingMenusTest, EditorDeletedWhileItsMenuIsOpen)
{
    auto* edit = new QLineEdit(QStringLiteral("gone"), window);
    window->show();
    QPointer<QLineEdit> guard(edit);
    bool opened = false;
    // Works in two steps: wait until the menu is open, then queue the deletion, so that the editor
    // goes from a later turn of the event loop and not from within this callback.
    QTimer::singleShot(0, [&] {
        opened = orvane::test::wait_until([] { return open_menu() != nullptr; }, 5000);
        // Deleting the editor deletes the kit menu with it.
        QTimer::singleShot(0, [edit] { delete edit; });
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
    // The receiver is destroyed while this call is still running, so the code that opened the menu
    // must not touch the editor once the nested loop has ended.
    QApplication::sendEvent(edit, &event);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(open_menu(), nullptr);
}
