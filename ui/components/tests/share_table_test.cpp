/*
 * Exercises a table of rows in modes 0, 1 and 2: column layout, building in batches, reuse of row
 * widgets, picking, row actions, menus and copying selected text. Row data goes in through
 * set_rows, the table builds row widgets over several turns of the event loop, and clicks come
 * back through handlers as a row id with an action key or picked state. Tests that touch a row
 * first use fill, which waits until each row has its widget. Menus block the call that opens them,
 * so their checks are scheduled on timers beforehand.
 */
#include "ui/components/button.h"
#include "ui/components/context_menu.h"
#include "ui/components/design_px.h"
#include "ui/components/list_select_all.h"
#include "ui/components/raw_text.h"
#include "ui/components/share_cell.h"
#include "ui/components/share_table.h"
#include "ui/components/share_table_item.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include "tests/support/wait.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Texts are numbered from 1, so id r0 gives r0-c1, r0-c2 and so on. In mode 0 column 0 shows the
// running number, which makes the text ending in c3 the one in column 3.
ShareRow make_row(const QString& id, int cells = 9)
{
    ShareRow row;
    row.id = id;
    for (int i = 0; i < cells; ++i)
        row.cells << QStringLiteral("%1-c%2").arg(id).arg(i + 1);
    return row;
}

QVector<ShareRow> make_rows(int n, int cells = 9)
{
    QVector<ShareRow> rows;
    for (int i = 0; i < n; ++i)
        rows.append(make_row(QStringLiteral("r%1").arg(i), cells));
    return rows;
}

ShareRowAction action(const char* key, const char* text, bool secondary)
{
    return ShareRowAction{QString::fromUtf8(key), QString::fromUtf8(text), secondary};
}

// The secondary flag decides the label's colour: extend is painted black and revoke grey.
QVector<ShareRowAction> extend_revoke()
{
    return {action("extend", "延长", false), action("revoke", "回收", true)};
}

int live_items(ShareTable* t)
{
    int n = 0;
    // Counts visible widgets in the tree instead of reading items(), so rows that were dropped but
    // left showing would be noticed.
    for (auto* item : t->list_host()->findChildren<ShareTableItem*>())
        n += item->isVisible() ? 1 : 0;
    return n;
}

// Finds a button by its key property, not by its label. Gives null if the row has no such action.
Button* button_of(ShareTableItem* item, const QString& key)
{
    for (Button* b : item->action_buttons()) {
        if (b->property("key").toString() == key)
            return b;
    }
    return nullptr;
}

// The exact horizontal extent a fractional button paints into, in row
// coordinates.
QRectF painted(Button* b)
{
    return b->paint_rect().translated(b->pos());
}

// Runs `during` once the table's row menu is up; it gets the menu.
void on_row_menu(ShareTable* t, std::function<void(ContextMenu*)> during, bool* seen)
{
    // The call that opens a menu does not return until the menu closes, so this must be set up
    // first. It looks every 5 ms from inside the menu's own event loop. `during` has to close the
    // menu, or the opening call stays blocked. The timers use the table as context and are dropped
    // if it is destroyed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [t, during, seen, poll] {
        auto* menu = t->findChild<ContextMenu*>(QStringLiteral("shareContextMenu"));
        if (menu && menu->isVisible()) {
            *seen = true;
            during(menu);
            return;
        }
        QTimer::singleShot(5, t, *poll);
    };
    QTimer::singleShot(0, t, *poll);
}

// Separators become "|", so one list comparison covers both the entries and the grouping.
QStringList entry_texts(ContextMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->findChildren<QAction*>()) {
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    }
    return texts;
}

// Looks an action up by its key property; null if the menu has none.
QAction* entry(ContextMenu* menu, const QString& key)
{
    for (QAction* a : menu->findChildren<QAction*>()) {
        if (a->property("key").toString() == key)
            return a;
    }
    return nullptr;
}

// Delivers a mouse event at once to a chosen widget. The point is global and mapped here, so a
// drag can go on sending moves to the cell that was pressed even when the pointer is over another
// row, as Qt does while a button is held. `button` is the one that changed and `buttons` those
// held afterwards: a move has none and left, a release left and none.
void send_mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

class ShareTableTest : public ::testing::Test {
protected:
    void SetUp() override { host = make_host(QSize(1300, 800)); }
    void TearDown() override { host->close(); }

    ShareTable* table(int mode, int width = 1200, int height = 600)
    {
        // The host is the parent and owns the table; a test that makes several tables in turn may
        // delete one earlier.
        auto* t = new ShareTable(host, mode);
        t->setGeometry(10, 10, width, height);
        t->show();
        return t;
    }
    // Rows set and every row widget built.
    void fill(ShareTable* t, const QVector<ShareRow>& rows)
    {
        t->set_rows(rows);
        // Waiting runs the event loop, which the batches need. A failed ASSERT in a helper leaves
        // only the helper, so the calling test would carry on.
        ASSERT_TRUE(wait_until([&] { return t->items().size() == rows.size(); }));
    }
    void key(ShareTable* t, QKeySequence::StandardKey which)
    {
        const QKeySequence seq(which);
        // One int in the key sequence holds both key and modifiers, and the mask separates them. A
        // sequence of Ctrl+C yields Key_C and the control modifier.
        QKeyEvent event(QEvent::KeyPress, seq[0] & ~Qt::KeyboardModifierMask,
                        Qt::KeyboardModifiers(seq[0] & Qt::KeyboardModifierMask));
        QApplication::sendEvent(t, &event);
    }

    QWidget* host = nullptr;
};

TEST_F(ShareTableTest, ColumnsTitlesAndListWidthByMode)
{
    struct Case {
        int mode;
        int columns;
        const char* first;
        const char* last;
        int min_width;
    };
    const Case cases[] = {{0, 10, "", "操作", 808}, {1, 8, "", "操作", 705}, {2, 6, "序号", "剩余时间", 309}};
    // The same checks run for each mode, with the mode in the trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ShareTable* t = table(c.mode);
        QCoreApplication::processEvents();
        ASSERT_EQ(t->header_cells().size(), c.columns);
        EXPECT_EQ(t->header_cells().first()->text(), QString::fromUtf8(c.first));
        EXPECT_EQ(t->header_cells().last()->text(), QString::fromUtf8(c.last));
        EXPECT_EQ(t->list_host()->minimumWidth(), c.min_width);
        EXPECT_EQ(t->select_all_box() != nullptr && t->select_all_box()->isVisible(), c.mode != 2);

        // Mode 0 alone has the grey rule and the 8 px inset.
        const QImage image = grab_image(t);
        EXPECT_EQ(pixel(image, 100, 0), c.mode == 0 ? QColor("#e8e8e8") : QColor(Qt::white));
        EXPECT_EQ(t->header()->y(), c.mode == 0 ? 1 : 0);
        EXPECT_EQ(t->head()->x(), c.mode == 0 ? 8 : 0);
        // The tables share one position in the host, so each goes before the next is made.
        delete t;
    }
}

TEST_F(ShareTableTest, ColumnWidthsAtMinimumAndSidewaysScroll)
{
    // 808 is mode 0's least list width, so columns that take up spare space get next to nothing
    // here.
    ShareTable* t = table(0, 808);
    fill(t, make_rows(3));
    ASSERT_EQ(t->list_host()->width(), 808);
    // The name and configuration columns get only the rounding rest.
    EXPECT_LT(t->header_cells()[1]->text_rect.width(), 1.0);
    EXPECT_LT(t->header_cells()[4]->text_rect.width(), 1.0);
    EXPECT_GT(t->header_cells()[2]->text_rect.width(), 100.0);
    // At exactly the least width nothing overflows yet.
    EXPECT_EQ(t->scroll_area()->horizontalScrollBar()->maximum(), 0);

    t->resize(600, t->height());
    QCoreApplication::processEvents();
    QScrollBar* bar = t->scroll_area()->horizontalScrollBar();
    // The list keeps its 808 px while the table is 600 wide, which leaves roughly 208 px to
    // scroll, enough for the 150 set next.
    ASSERT_GT(bar->maximum(), 150);
    bar->setValue(150);
    // The header is not moved by the scroll bar itself; it has to follow, from its inset of 8 to
    // -142.
    EXPECT_EQ(t->head()->x(), 8 - 150);
    // Header and rows stay in register.
    ShareTableItem* item = t->items().first();
    const QPoint header_cell = t->header_cells()[2]->mapTo(host, QPoint(0, 0));
    const QPoint row_cell = item->cells()[2]->mapTo(host, QPoint(0, 0));
    // Both positions are mapped to the host, because the two cells have different parents and
    // their own x values cannot be compared.
    EXPECT_EQ(header_cell.x(), row_cell.x());
}

TEST_F(ShareTableTest, RowsAreBuiltEightPerTurnWithTheFullScrollRange)
{
    ShareTable* t = table(0);
    t->set_rows(make_rows(20));
    // The first batch is built inside set_rows itself, before any event is processed.
    EXPECT_EQ(live_items(t), 8);
    // Twenty rows have nineteen gaps. The sum is rounded once; rounding each fractional row height
    // would add up to a visible error.
    const int full = qRound(list_row_height(t) * 20 + scale_design_px(2) * 19);
    EXPECT_EQ(t->list_host()->minimumHeight(), full);
    QVector<int> seen;
    // At most 50 turns, so a stalled build fails the test instead of hanging it. Only changes of
    // the count are noted.
    for (int turn = 0; turn < 50 && live_items(t) < 20; ++turn) {
        QCoreApplication::processEvents();
        if (seen.isEmpty() || seen.last() != live_items(t))
            seen.append(live_items(t));
    }
    // From 8 the count goes to 16 and then to 20, the last batch being the remaining 4.
    EXPECT_EQ(seen, QVector<int>({16, 20}));
    // The height was reserved for all the rows from the start, so the scroll range does not change
    // as they arrive.
    EXPECT_EQ(t->list_host()->minimumHeight(), full);

    // Hidden, nothing is built; showing resumes; hiding stops.
    ShareTable* hidden = table(1);
    hidden->hide();
    hidden->set_rows(make_rows(20));
    spin_for(50);
    EXPECT_EQ(hidden->items().size(), 0);
    hidden->show();
    // Showing the table builds a batch at once, without waiting for a turn of the event loop.
    EXPECT_EQ(hidden->items().size(), 8);
    hidden->hide();
    spin_for(50);
    // A batch already scheduled when the table is hidden must not be built either.
    EXPECT_EQ(hidden->items().size(), 8);
    hidden->show();
    EXPECT_TRUE(wait_until([&] { return hidden->items().size() == 20; }));
}

TEST_F(ShareTableTest, RefreshReusesRowsInOrderAndModeChangeReplacesThem)
{
    ShareTable* t = table(0);
    fill(t, make_rows(10));
    const QVector<ShareTableItem*> before = t->items();
    const int children = t->list_host()->findChildren<ShareTableItem*>().size();
    t->set_rows(make_rows(10));
    // The same pointers in the same order: a refresh updates the widgets instead of making new
    // ones. The child count below also rules out extra widgets outside items().
    EXPECT_EQ(t->items(), before);
    EXPECT_EQ(t->list_host()->findChildren<ShareTableItem*>().size(), children);

    // Fewer rows: the surplus is hidden now and deleted later.
    QPointer<ShareTableItem> surplus(before.last());
    t->set_rows(make_rows(4));
    EXPECT_EQ(t->items(), before.mid(0, 4));
    ASSERT_TRUE(surplus);
    EXPECT_FALSE(surplus->isVisible());
    // Deferred deletions wait for a suitable event loop, so they are delivered here explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(surplus.isNull());

    QVector<QPointer<ShareTableItem>> kept;
    for (ShareTableItem* item : t->items())
        kept.append(item);
    t->set_view_mode(1);
    fill(t, make_rows(4));
    // Widgets built for mode 0 are not reused in mode 1. They still exist at this point, but
    // hidden and no longer among the items.
    for (const QPointer<ShareTableItem>& old : kept) {
        ASSERT_TRUE(old);
        EXPECT_FALSE(old->isVisible());
        EXPECT_FALSE(t->items().contains(old.data()));
    }
    for (ShareTableItem* item : t->items()) {
        EXPECT_EQ(item->view_mode(), 1);
        EXPECT_EQ(item->cells().size(), 8);
    }
}

TEST_F(ShareTableTest, CellTextsNumberPlaceAndDashes)
{
    ShareTable* t = table(0);
    // Six texts fill columns 1 to 6 and leave columns 7 to 9 without one.
    QVector<ShareRow> rows = make_rows(3, 6);
    rows[1].actions = extend_revoke();
    rows[2] = make_row(QStringLiteral("long"), 12);
    rows[2].cells[0] = QStringLiteral("一个非常非常非常非常长的设备名称，远远超出这一列的宽度一个非常非常非常非常长的设备名称");
    fill(t, rows);
    const QVector<ShareCell*> plain = t->items()[0]->cells();
    EXPECT_EQ(plain[0]->text(), QStringLiteral("1"));
    EXPECT_EQ(plain[6]->text(), QStringLiteral("r0-c6"));
    // The same columns in two rows: row 0 has no actions and shows dashes, row 1 has actions and
    // stays blank.
    for (int i = 7; i < 10; ++i) {
        EXPECT_EQ(plain[i]->text(), QStringLiteral("--"));
        EXPECT_EQ(t->items()[1]->cells()[i]->text(), QString());
    }
    // Surplus texts are dropped.
    EXPECT_EQ(t->items()[2]->cells().size(), 10);
    // Column 0 is the number, so nine of the twelve texts have a place and c10 to c12 do not.
    EXPECT_EQ(t->items()[2]->cells()[9]->text(), QStringLiteral("long-c9"));

    // The running number is centred in column 0 moved left by 10.76 design px.
    const QVector<QRectF> columns = t->column_rects(t->list_host()->width() - 16);
    // The text's left edge in row coordinates. text_rect is fractional, so positions can be
    // compared to 1e-6.
    auto text_left = [](ShareCell* c) { return c->x() + c->text_rect.left(); };
    EXPECT_NEAR(text_left(plain[0]), columns[0].x() - scale_design_px(10.76), 1e-6);
    EXPECT_NEAR(text_left(plain[1]), columns[1].x(), 1e-6);

    ShareTable* preview = table(2);
    fill(preview, make_rows(1, 5));
    // Mode 2 uses the full list width, whereas the columns of mode 0 were computed with 8 px taken
    // off at either side.
    const QVector<QRectF> preview_columns = preview->column_rects(preview->list_host()->width());
    EXPECT_NEAR(text_left(preview->items()[0]->cells()[0]), preview_columns[0].x(), 1e-6);
    // The cursor shows whether a click does anything: preview rows keep the arrow.
    EXPECT_EQ(preview->items()[0]->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(t->items()[0]->cursor().shape(), Qt::PointingHandCursor);

    // The long name is painted elided inside its column.
    ShareCell* name = t->items()[2]->cells()[1];
    // Repeats the elision with the cell's own font and width, to be sure this name really is too
    // long for its column.
    const QString shown = elide_text(ui_raw_font(name->font(), name), name->text(), name->text_rect.width());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    const QRect ink = ink_box(grab_image(name), Qt::white);
    // One pixel of slack allows for a blended edge.
    EXPECT_LE(ink.right(), name->text_rect.right() + 1);
}

TEST_F(ShareTableTest, CellColoursFollowKindAndPickedLook)
{
    ShareTable* t = table(0);
    QVector<ShareRow> rows = make_rows(1);
    // Broad, repeated characters leave enough pixels in the full text colour; thin strokes may
    // blend into the white and never reach it.
    rows[0].cells[0] = QStringLiteral("MMMMMM");
    rows[0].cells[1] = QStringLiteral("88888888");
    rows[0].cells[2] = QStringLiteral("WWWWWW");
    fill(t, rows);
    ShareTableItem* item = t->items()[0];
    // More than three pixels within 6 levels, so a stray blended pixel does not count as the
    // colour.
    auto has = [](ShareCell* c, const char* colour) {
        return count_near(grab_image(c), QColor(colour), 6) > 3;
    };
    // The darkest grey of the glyphs (their edges blend towards white).
    auto darkest = [](ShareCell* c) {
        const QImage image = grab_image(c);
        int dark = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark = qMin(dark, qGray(image.pixel(x, y)));
        return dark;
    };
    EXPECT_TRUE(has(item->cells()[0], "#c8c8c8"));
    EXPECT_TRUE(has(item->cells()[1], "#6b6b6b"));
    EXPECT_TRUE(has(item->cells()[2], "#9a9a9a"));
    EXPECT_TRUE(has(item->cells()[3], "#6b6b6b"));
    // Finding pixels near a colour does not exclude darker ones; the darkest pixel shows that 0x6b
    // is the text colour itself.
    EXPECT_NEAR(darkest(item->cells()[1]), 0x6b, 4);
    EXPECT_EQ(item->cells()[2]->font().family(), monospace_family());

    // The same state twice is applied once.
    int applied = 0;
    // Counts changes of the picked property as the row receives them. Returning false lets each
    // event carry on to the row.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::DynamicPropertyChange &&
                static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "picked")
                ++*n;
            return false;
        }
    } counter(&applied);
    item->installEventFilter(&counter);
    item->set_picked(true);
    item->set_picked(true);
    // The second call finds the state already set and must not touch the property, which spares
    // the row a needless restyle.
    EXPECT_EQ(applied, 1);
    item->removeEventFilter(&counter);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(has(item->cells()[i], "#111111")) << i;
        EXPECT_NEAR(darkest(item->cells()[i]), 0x11, 4) << i;
    }
    EXPECT_TRUE(item->is_selected());
}

TEST_F(ShareTableTest, ActionButtonsRightAlignedAndReportTheCurrentId)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ShareTable* t = table(mode);
        // One text fewer than the mode has columns, since column 0 shows no text from the row.
        QVector<ShareRow> rows = make_rows(2, mode == 0 ? 9 : 7);
        rows[0].actions = extend_revoke();
        rows[1].actions = extend_revoke();
        fill(t, rows);
        QStringList calls;
        t->set_action_handler([&](const QString& id, const QString& key) { calls << id + "/" + key; });
        ShareTableItem* item = t->items()[0];
        Button* extend = button_of(item, QStringLiteral("extend"));
        Button* revoke = button_of(item, QStringLiteral("revoke"));
        ASSERT_TRUE(extend && revoke);
        const QRectF last = item->column_rects.last();
        const QRectF r = painted(revoke);
        const QRectF e = painted(extend);
        // The last button ends flush with the last column, and the others are placed to its left.
        EXPECT_NEAR(r.right(), last.right(), 0.02);
        EXPECT_NEAR(r.left() - e.right(), scale_design_px(mode == 0 ? 10 : 12), 0.02);
        const double w = text_advance(ui_raw_font(make_ui_font(revoke, 12, kWeightNormal), revoke), revoke->text());
        // The painted width is that of the label alone, without padding. Widths are fractional,
        // hence the tolerance of 0.02.
        EXPECT_NEAR(r.width(), w, 0.02);
        // Black and grey labels.
        EXPECT_GT(count_near(grab_image(extend), QColor("#111111"), 10), 3);
        EXPECT_GT(count_near(grab_image(revoke), QColor("#6b6b6b"), 6), 3);
        // A grey label must hold no black pixel, otherwise it would only look grey at its edges.
        EXPECT_EQ(count_near(grab_image(revoke), QColor("#111111"), 10), 0);

        QTest::mouseClick(revoke, Qt::LeftButton);
        // Reused for another id, the same button reports the new one.
        QVector<ShareRow> next = rows;
        next[0].id = QStringLiteral("other");
        t->set_rows(next);
        // The actions are the same, so the button survives the refresh. Its click must therefore
        // use the row's present id, not the one it was built with; the calls show r0 first and
        // then other.
        ASSERT_EQ(button_of(t->items()[0], QStringLiteral("revoke")), revoke);
        QTest::mouseClick(revoke, Qt::LeftButton);
        EXPECT_EQ(calls, QStringList({QStringLiteral("r0/revoke"), QStringLiteral("other/revoke")}));
        // The handler refers to `calls`, a local of this loop, so the table goes first.
        delete t;
    }
}

TEST_F(ShareTableTest, RevokeBlocksDisableTheButtonUntilCleared)
{
    ShareTable* t = table(0);
    QVector<ShareRow> rows = make_rows(2);
    rows[0].actions = extend_revoke();
    rows[1].actions = extend_revoke();
    rows[1].revoke_block = QStringLiteral("授权一小时内不能回收");
    fill(t, rows);
    Button* built_blocked = button_of(t->items()[1], QStringLiteral("revoke"));
    // A block given in the row data already applies when the button is built, with the reason as
    // tooltip.
    EXPECT_FALSE(built_blocked->isEnabled());
    EXPECT_EQ(built_blocked->toolTip(), rows[1].revoke_block);

    const QString reason = QStringLiteral("稍后再试");
    // The map replaces all blocks instead of adding to them. r1 is not in it, so r1 is freed
    // although its row data still carries a reason.
    t->set_revoke_blocks({{QStringLiteral("r0"), reason}});
    Button* revoke = button_of(t->items()[0], QStringLiteral("revoke"));
    EXPECT_FALSE(revoke->isEnabled());
    EXPECT_EQ(revoke->toolTip(), reason);
    // A block concerns revoke alone; the other action stays usable.
    EXPECT_TRUE(button_of(t->items()[0], QStringLiteral("extend"))->isEnabled());
    EXPECT_TRUE(built_blocked->isEnabled());
    EXPECT_TRUE(built_blocked->toolTip().isEmpty());

    // Unchanged actions keep the state; changed ones start enabled.
    QVector<ShareRow> next = make_rows(2);
    next[0].actions = extend_revoke();
    // Without extend the action list of r1 differs, so its buttons are built anew. The list of r0
    // is unchanged, so its button and the blocked state stay.
    next[1].actions = {action("revoke", "回收", true)};
    next[1].revoke_block = reason;
    t->set_revoke_blocks({{QStringLiteral("r0"), reason}, {QStringLiteral("r1"), reason}});
    t->set_rows(next);
    EXPECT_EQ(button_of(t->items()[0], QStringLiteral("revoke")), revoke);
    EXPECT_FALSE(revoke->isEnabled());
    Button* rebuilt = button_of(t->items()[1], QStringLiteral("revoke"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->isEnabled());
    // An empty map lifts every block and clears the tooltips too.
    t->set_revoke_blocks({});
    EXPECT_TRUE(revoke->isEnabled());
    EXPECT_TRUE(revoke->toolTip().isEmpty());
}

TEST_F(ShareTableTest, ClicksAndSelectAllPickRows)
{
    ShareTable* t = table(0);
    QVector<ShareRow> rows = make_rows(3);
    rows[2].pickable = false;
    fill(t, rows);
    QStringList calls;
    // Logs the id with + for picked and - for unpicked, so order and direction are checked
    // together.
    t->set_pick_handler([&](const QString& id, bool picked) { calls << id + (picked ? "+" : "-"); });

    ShareCell* cell = t->items()[0]->cells()[3];
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    EXPECT_EQ(calls, QStringList({QStringLiteral("r0+")}));
    // The table updates its own row data as well as telling the handler, and the row's look
    // follows.
    EXPECT_TRUE(t->rows()[0].picked);
    EXPECT_TRUE(t->items()[0]->is_selected());
    // r1 can be picked and is not, so the box stays off.
    EXPECT_FALSE(t->select_all_box()->isChecked());

    // Not pickable: nothing.
    QTest::mouseClick(t->items()[2]->cells()[3], Qt::LeftButton);
    EXPECT_EQ(calls.size(), 1);

    // The box: once per pickable row, also r0 which is already picked.
    calls.clear();
    t->select_all_box()->click();
    EXPECT_EQ(calls, QStringList({QStringLiteral("r0+"), QStringLiteral("r1+")}));
    // The box counts only pickable rows, so it is on although r2 is not picked.
    EXPECT_TRUE(t->select_all_box()->isChecked());
    calls.clear();
    QTest::mouseClick(t->items()[1]->cells()[0], Qt::LeftButton);
    EXPECT_EQ(calls, QStringList({QStringLiteral("r1-")}));
    // Unpicking a single row is enough to turn it off.
    EXPECT_FALSE(t->select_all_box()->isChecked());

    // A drag over cell text is no click.
    calls.clear();
    ShareCell* a = t->items()[1]->cells()[1];
    const QPoint start = a->mapToGlobal(QPoint(2, a->height() / 2));
    send_mouse(a, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // The pointer moves 30 px with the button held, which makes the gesture a text selection.
    send_mouse(a, QEvent::MouseMove, start + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send_mouse(a, QEvent::MouseButtonRelease, start + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(calls.isEmpty());
    // r1 was unpicked just above, so an unwanted toggle would show up as picked.
    EXPECT_FALSE(t->rows()[1].picked);

    // Without pickable rows the box turns itself off.
    QVector<ShareRow> none = make_rows(2);
    none[0].pickable = none[1].pickable = false;
    t->set_rows(none);
    calls.clear();
    t->select_all_box()->click();
    // A box left on would claim a selection that does not exist.
    EXPECT_FALSE(t->select_all_box()->isChecked());
    EXPECT_TRUE(calls.isEmpty());

    // Without a handler a click still changes the table's own state.
    t->set_rows(make_rows(2));
    // An empty handler is allowed; the table must check for it before calling.
    t->set_pick_handler({});
    QTest::mouseClick(t->items()[0]->cells()[3], Qt::LeftButton);
    EXPECT_TRUE(t->rows()[0].picked);
}

TEST_F(ShareTableTest, RowMenuEntriesByModeAndLiveBlocksAndNotes)
{
    ShareTable* t = table(0);
    // r0 is plain, r1 has an extra menu action and a block, and r2 cannot be picked.
    QVector<ShareRow> rows = make_rows(3);
    rows[1].menu_actions = {action("open", "打开", false)};
    rows[1].revoke_block = QStringLiteral("too soon");
    rows[2].pickable = false;
    fill(t, rows);
    QStringList batch;
    t->set_batch_action_handler([&](const QString& id, const QString& key) { batch << id + "/" + key; });

    bool seen = false;
    QStringList texts;
    // Scheduled before the menu is opened, because the opening call blocks.
    on_row_menu(t, [&](ContextMenu* menu) {
        texts = entry_texts(menu);
        // Closing the menu lets open_row_menu return.
        menu->reject();
    }, &seen);
    t->open_row_menu(QStringLiteral("r0"), t->mapToGlobal(QPoint(50, 60)));
    EXPECT_TRUE(seen);
    EXPECT_EQ(texts, QStringList({QStringLiteral("授权"), QStringLiteral("延长"), QStringLiteral("回收")}));

    seen = false;
    bool revoke_before = true, revoke_after = false;
    QString note;
    on_row_menu(t, [&](ContextMenu* menu) {
        texts = entry_texts(menu);
        EXPECT_EQ(menu->property("id").toString(), QStringLiteral("r1"));
        revoke_before = entry(menu, QStringLiteral("revoke"))->isEnabled();
        // The change reaches the open menu, not just the row's button. The state is read before
        // and after, inside the same menu.
        t->set_revoke_blocks({});
        revoke_after = entry(menu, QStringLiteral("revoke"))->isEnabled();
        // The note contains markup, to see that it is not interpreted.
        t->set_row_notes({{QStringLiteral("r1"), QStringLiteral("<b>x</b>")}});
        auto* label = menu->findChild<QLabel*>(QStringLiteral("contextMenuNote"));
        note = label && label->isVisibleTo(menu) ? label->text() : QString();
        entry(menu, QStringLiteral("extend"))->trigger();
        menu->accept();
    }, &seen);
    // A real right click on the row, off its text cells.
    ShareCell* number = t->items()[1]->cells()[0];
    QContextMenuEvent right(QContextMenuEvent::Mouse, number->rect().center(), number->mapToGlobal(number->rect().center()));
    QApplication::sendEvent(number, &right);
    EXPECT_TRUE(seen);
    // The row's own actions come first, then a separator, then the three batch entries.
    EXPECT_EQ(texts, QStringList({QStringLiteral("打开"), QStringLiteral("|"), QStringLiteral("授权"),
                                  QStringLiteral("延长"), QStringLiteral("回收")}));
    EXPECT_FALSE(revoke_before);
    EXPECT_TRUE(revoke_after);
    // Two forms pass: the escaped text or the string exactly as given.
    EXPECT_TRUE(note.contains(QStringLiteral("&lt;b&gt;x")) || note == QStringLiteral("<b>x</b>")) << note.toStdString();
    // The handler gets the id of the row under the pointer together with the entry's key.
    EXPECT_EQ(batch, QStringList({QStringLiteral("r1/extend")}));
    // The menu is gone once the call returns, so repeated openings do not pile up.
    EXPECT_EQ(t->findChildren<ContextMenu*>().size(), 0);

    // No menu: a row that is not pickable, an unknown id, mode 1 without
    // menu actions, mode 2.
    seen = false;
    on_row_menu(t, [&](ContextMenu* menu) { menu->reject(); }, &seen);
    // Sent to a cell of r2, so the refusal has to come from the row not being pickable.
    QContextMenuEvent on_locked(QContextMenuEvent::Mouse, QPoint(5, 5), t->items()[2]->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(t->items()[2]->cells()[0], &on_locked);
    t->open_row_menu(QStringLiteral("gone"), t->mapToGlobal(QPoint(5, 5)));
    ShareTable* received = table(1);
    fill(received, make_rows(1, 7));
    received->open_row_menu(QStringLiteral("r0"), received->mapToGlobal(QPoint(5, 5)));
    ShareTable* preview = table(2);
    fill(preview, make_rows(1, 5));
    QContextMenuEvent on_preview(QContextMenuEvent::Mouse, QPoint(5, 5), preview->items()[0]->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(preview->items()[0], &on_preview);
    // The watcher polls every 5 ms, so this gives it several chances to find a menu.
    spin_for(30);
    EXPECT_FALSE(seen);
    // The watcher looks at t alone, so the mode 1 table is checked through its children.
    EXPECT_EQ(received->findChildren<ContextMenu*>().size(), 0);
}

TEST_F(ShareTableTest, RowsReplacedFromCallbacksAndUnderAnOpenMenu)
{
    ShareTable* t = table(0);
    QVector<ShareRow> rows = make_rows(3);
    rows[0].actions = extend_revoke();
    fill(t, rows);
    // From inside the action callback: the clicked button's row goes.
    t->set_action_handler([&](const QString&, const QString&) { t->set_view_mode(1), t->set_rows(make_rows(1, 7)); });
    // The handler swaps mode and rows while the button's click is still being handled. The row may
    // not be destroyed on the spot, or the click would return into a dead widget.
    QTest::mouseClick(button_of(t->items()[0], QStringLiteral("revoke")), Qt::LeftButton);
    EXPECT_EQ(t->items().size(), 1);
    // Gives pending work for the removed row time to run, so that a late use of it would show
    // here.
    spin_for(20);

    // While the row's own menu runs, and from its entry.
    t->set_view_mode(0);
    fill(t, make_rows(3));
    t->set_batch_action_handler([&](const QString&, const QString&) { t->set_rows({}); });
    bool seen = false;
    on_row_menu(t, [&](ContextMenu* menu) {
        // Leaves one row, so the third row, whose menu is open, is removed underneath it.
        t->set_rows(make_rows(1));
        // Forces the deletion now, while the menu is still running. Choosing the entry afterwards
        // must not depend on the row widget.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // This entry's handler clears the table entirely, so the rows change a second time before
        // the menu has closed.
        entry(menu, QStringLiteral("grant"))->trigger();
        menu->accept();
    }, &seen);
    ShareTableItem* doomed = t->items()[2];
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(5, 5), doomed->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(doomed->cells()[0], &right);
    EXPECT_TRUE(seen);
    // The handler ran even though the row that opened the menu had been removed.
    EXPECT_TRUE(t->rows().isEmpty());
    spin_for(30);
    EXPECT_EQ(t->list_host()->findChildren<ShareTableItem*>().size(), 0);
}

TEST_F(ShareTableTest, SelectionRunsAcrossCellsAndRowsAndCopiesFullTexts)
{
    ShareTable* t = table(0);
    QVector<ShareRow> rows = make_rows(3);
    rows[0].cells[0] = QStringLiteral("一个非常非常非常非常长的设备名称，远远超出这一列的宽度一个非常非常长的名字");
    fill(t, rows);
    // A known text on the clipboard shows that copying without a selection leaves it alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    key(t, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

    ShareCell* first = t->items()[0]->cells()[2];
    ShareCell* last = t->items()[2]->cells()[3];
    // The press lands 12 px into the text, so the selection starts inside r0-c2 and not at its
    // edge.
    const QPoint from = first->mapToGlobal(QPoint(qRound(first->text_rect.left() + 12), first->height() / 2));
    const QPoint to = last->mapToGlobal(QPoint(qRound(last->text_rect.left() + 10), last->height() / 2));
    send_mouse(first, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Still sent to the first cell although the point is over row 2, so the table has to find the
    // cell under the pointer itself.
    send_mouse(first, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send_mouse(first, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    key(t, QKeySequence::Copy);
    // Rows are separated by newlines and cells by tabs.
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    const QStringList head = lines[0].split(QLatin1Char('\t'));
    // The tail of the first cell, then the rest of its row up to the actions
    // column (the number and action cells take no part).
    ASSERT_EQ(head.size(), 7);
    EXPECT_TRUE(QStringLiteral("r0-c2").endsWith(head[0]));
    // Together with the check above: a true tail of the text, not all of it.
    EXPECT_NE(head[0], QStringLiteral("r0-c2"));
    EXPECT_EQ(head[1], QStringLiteral("r0-c3"));
    EXPECT_EQ(head.last(), QStringLiteral("r0-c8"));
    const QStringList middle = lines[1].split(QLatin1Char('\t'));
    ASSERT_EQ(middle.size(), 8);
    EXPECT_EQ(middle.first(), QStringLiteral("r1-c1"));
    EXPECT_EQ(middle.last(), QStringLiteral("r1-c8"));
    const QStringList tail = lines[2].split(QLatin1Char('\t'));
    ASSERT_EQ(tail.size(), 3);
    EXPECT_EQ(tail[0], QStringLiteral("r2-c1"));
    EXPECT_TRUE(QStringLiteral("r2-c3").startsWith(tail[2]));
    EXPECT_FALSE(tail[2].isEmpty());
    // Likewise the end is a non-empty beginning of the text, cut where the drag stopped.
    EXPECT_NE(tail[2], QStringLiteral("r2-c3"));

    // Below the last row: up to the nearest cell's boundary; the elided name
    // copies in full.
    ShareCell* name = t->items()[0]->cells()[1];
    const QPoint name_start = name->mapToGlobal(QPoint(qRound(name->text_rect.left()), name->height() / 2));
    send_mouse(name, QEvent::MouseButtonPress, name_start, Qt::LeftButton, Qt::LeftButton);
    // Just past the visible end of the name, so the selection takes in the whole cell, including
    // the part hidden by the ellipsis.
    const QPoint far = name->mapToGlobal(QPoint(qRound(name->text_rect.right()) + 3, name->height() / 2));
    send_mouse(name, QEvent::MouseMove, far + QPoint(0, 2), Qt::NoButton, Qt::LeftButton);
    // Copying works during the drag, before the button is released.
    key(t, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), rows[0].cells[0]);
    // 40 px under the last row and near its right edge. The nearest cell that can be selected
    // there is column 8, as the action column takes no part.
    const QPoint below = t->items()[2]->mapToGlobal(QPoint(t->items()[2]->width() - 3, t->items()[2]->height() + 40));
    send_mouse(name, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    send_mouse(name, QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    key(t, QKeySequence::Copy);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("r2-c8")));

    // A right click on selected text offers only "复制".
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QStringList offered;
    QTimer::singleShot(0, t, [&] {
        std::function<void()> look = [&] {
            auto* menu = t->findChild<QMenu*>(QStringLiteral("shareTextMenu"));
            if (!menu || !menu->isVisible()) {
                QTimer::singleShot(5, t, look);
                return;
            }
            for (QAction* a : menu->actions())
                offered << a->text();
            // Return on the active entry triggers it and closes the menu, which lets the event
            // below return.
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        };
        look();
    });
    // Row 1 lies wholly inside the selection from row 0 to row 2, so this cell's text is selected.
    ShareCell* selected = t->items()[1]->cells()[4];
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(3, 3), selected->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(selected, &right);
    EXPECT_EQ(offered, QStringList({QStringLiteral("复制")}));
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("r2-c8")));
}

}  // namespace
