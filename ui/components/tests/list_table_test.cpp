/*
 * Checks a themed list table and its helpers by painting widgets into images, sending pointer and
 * key events, and comparing the result with geometry worked out from the design scale. The width
 * and text helpers are pure functions and are checked against literal cases. The other tests share
 * a fixture that gives each of them a fresh host window, builds a three-column table in it and
 * fills rows whose column-0 item holds the check state. A test usually picks the table's mode,
 * fills it, changes an item or sends input, and then reads pixels or state back. Rows changed by
 * hand after filling need another relayout before their boxes are examined.
 */
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/device_text.h"
#include "ui/components/list_row.h"
#include "ui/components/list_select_all.h"
#include "ui/components/list_table.h"
#include "ui/components/raw_text.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QClipboard>
#include <QFontInfo>
#include <QKeyEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Most pixel checks compare these exactly, so a change of theme colour must be repeated here. Ink
// marks checked or selected rows and their ring, soft the hovered plate.
const QColor kInk("#111111");
const QColor kText("#6b6b6b");
const QColor kHeaderText("#9a9a9a");
const QColor kSoft("#fafafa");
const QColor kWhite("#ffffff");

class ListTableTest : public ::testing::Test {
protected:
    void SetUp() override { host = make_host(QSize(900, 700)); }
    void TearDown() override { host->close(); }

    // The host is the parent and so owns the table; a test may still delete it early, since a
    // deleted child leaves its parent's list.
    ListTable* table(bool row_check, int width = 600, int height = 400)
    {
        auto* t = new ListTable(host, row_check);
        t->setGeometry(10, 10, width, height);
        t->setColumnCount(3);
        t->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("配置"), QStringLiteral("状态")});
        // Minimum widths, weights and least total, in design pixels. The last column has weight 0
        // and so stays at its minimum of 40 however wide the table gets.
        t->set_columns({60, 80, 40}, {1, 2, 0}, 300);
        t->show();
        return t;
    }
    // Rows with a checkable column-0 item and text in the other columns.
    void fill(ListTable* t, int rows)
    {
        // The table takes ownership of the items set here. The relayout comes last, when the items
        // it works from are in place.
        t->setRowCount(rows);
        for (int row = 0; row < rows; ++row) {
            auto* first = new QTableWidgetItem(QStringLiteral("Device %1").arg(row));
            first->setCheckState(Qt::Unchecked);
            t->setItem(row, 0, first);
            t->setItem(row, 1, new QTableWidgetItem(QStringLiteral("安卓12 X")));
            t->setItem(row, 2, new QTableWidgetItem(QStringLiteral("ok")));
        }
        t->relayout_rows();
    }
    QImage viewport_image(ListTable* t) { return grab_image(t->viewport()); }
    // Rows covered by `colour` in one column of pixels, from `top`.
    static int run_of(const QImage& image, const QColor& colour, int x, int top)
    {
        // Stops at the first pixel of another colour or at the image's bottom, so the result is 0
        // when the pixel at the start already differs.
        int y = top;
        while (y < image.height() && pixel(image, x, y) == colour)
            ++y;
        return y - top;
    }
    // The assertion makes this a void function, and a failed wait leaves only this helper: the
    // calling test carries on.
    void hover(ListTable* t, int row)
    {
        const QPoint at(t->viewport()->width() / 2, t->rowViewportPosition(row) + 5);
        // From elsewhere, so that the pointer really moves.
        move_mouse_off(t);
        move_mouse(t->viewport(), at);
        ASSERT_TRUE(wait_until([&] { return t->hovered_row() == row; }));
    }
    // Press and release fall on the same point, so the table sees a click and not a text-selecting
    // drag. The cell has to be in view, because its centre is taken in viewport coordinates.
    void click_cell(ListTable* t, int row, int column)
    {
        const QRect cell = t->visualRect(t->model()->index(row, column));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    // Mouse events straight to the viewport, buttons held as given.
    static void send_mouse(ListTable* t, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        // Qt's convention: a move names no button of its own and reports the held ones in the
        // other argument. A release names the left button, which is then no longer among the held
        // ones.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, t->viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        // Delivery is synchronous, so callers can check the table's state straight after without
        // waiting.
        QApplication::sendEvent(t->viewport(), &event);
    }
    // Presses at `from`, drags to `to` and releases there.
    static void drag(ListTable* t, QPoint from, QPoint to)
    {
        send_mouse(t, QEvent::MouseButtonPress, from, Qt::LeftButton);
        // The halfway move makes the drag arrive in steps, as from a real pointer. With equal end
        // points the four events share one position and amount to a plain click.
        send_mouse(t, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send_mouse(t, QEvent::MouseMove, to, Qt::LeftButton);
        send_mouse(t, QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    static bool key(ListTable* t, QKeySequence::StandardKey which)
    {
        const QKeySequence sequence(which);
        // Only the first chord of the binding is used, split into key and modifiers: Ctrl+C
        // becomes the key C with the Control modifier.
        QKeyEvent event(QEvent::KeyPress, sequence[0] & ~Qt::KeyboardModifierMask,
                        Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask));
        // A new key event starts out accepted. Clearing that first means a true result shows that
        // a handler really took the key.
        event.setAccepted(false);
        QApplication::sendEvent(t, &event);
        return event.isAccepted();
    }

    // Reads as null once the widget is destroyed, so it cannot dangle.
    QPointer<QWidget> host;
};

}  // namespace

// A column whose weighted share falls below its minimum is fixed at that minimum, and the rest is
// shared again among the others. With total 100, minimums 0 and 60 and equal weights, the first
// try gives 50 each; the second column is fixed at 60 and the first gets 40.
TEST(ColumnWidths, SharedByWeightAboveTheMinimums)
{
    struct Case {
        double total;
        QVector<double> min_widths, weights, expected;
    };
    // When the minimums exceed the total they win: 40 and 30 stay so although only 50 is
    // available. When the weights are all 0 the spare width is left unused, and a weight without a
    // column is ignored.
    const Case cases[] = {
        {100, {10, 0, 20}, {0, 1, 1}, {10, 45, 45}},
        {100, {0, 60}, {1, 1}, {40, 60}},
        {50, {40, 30}, {1, 1}, {40, 30}},
        {100, {10, 20, 30}, {0, 0, 0}, {10, 20, 30}},
        {120, {0, 0, 0}, {1, 2, 3}, {20, 40, 60}},
        {100, {}, {}, {}},
        // Unequal lists: the minimums set the length; a missing weight is 0.
        {100, {10, 20, 30}, {1}, {50, 20, 30}},
        {100, {10, 20}, {1, 1, 5}, {50, 50}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(distribute_column_widths(c.total, c.min_widths, c.weights), c.expected) << c.total;
}

TEST(ColumnWidths, CloudListColumnsFixTheSmallSharesPassByPass)
{
    // At 600 the two weightless columns take 232 and leave 368 for weights adding up to 4.55. The
    // fifth column would get about 97, under its 108, so it is fixed; the remaining 260 over 3.35
    // gives 155.22, 42.69 and 62.09. At 400 the shares all fall short, so the result is the
    // minimums, 540 in sum.
    const QVector<double> mins{64, 100, 40, 60, 108, 168}, weights{0, 2, 0.55, 0.8, 1.2, 0};
    const struct {
        double total;
        QVector<double> expected;
    } cases[] = {
        {1000, {64, 337.58, 92.84, 135.03, 202.55, 168}},
        {400, {64, 100, 40, 60, 108, 168}},
        {600, {64, 155.22, 42.69, 62.09, 108, 168}},
    };
    for (const auto& c : cases) {
        const QVector<double> widths = distribute_column_widths(c.total, mins, weights);
        ASSERT_EQ(widths.size(), 6);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(widths[k], c.expected[k], 0.01) << c.total << " column " << k;
    }
}

TEST(DeviceConfigurationText, JoinsWhatIsKnown)
{
    // The prefix belongs to the version and disappears with it. The space is only written when
    // both parts are present, so a lone part has no stray blank.
    EXPECT_EQ(device_configuration_text("12", "X"), QStringLiteral("安卓12 X"));
    EXPECT_EQ(device_configuration_text("", "X"), QStringLiteral("X"));
    EXPECT_EQ(device_configuration_text("12", ""), QStringLiteral("安卓12"));
    EXPECT_EQ(device_configuration_text("", ""), QString());
}

TEST_F(ListTableTest, ListRowPlates)
{
    auto* row = new ListRow(host);
    row->setGeometry(20, 20, 300, 50);
    row->show();
    // QFontInfo reports the font actually in use, so this fails if the family is not loaded and Qt
    // falls back to another.
    EXPECT_EQ(QFontInfo(row->font()).family(), QStringLiteral("Orvane UI"));
    EXPECT_EQ(row->palette().color(QPalette::WindowText), kText);
    EXPECT_EQ(pixel(grab_image(row), 150, 25), kWhite);

    move_mouse_to_centre(row);
    ASSERT_TRUE(wait_until([&] { return row->underMouse(); }));
    EXPECT_EQ(pixel(grab_image(row), 150, 25), kSoft);

    // The property alone selects the row.
    row->setProperty("selected", true);
    EXPECT_EQ(row->palette().color(QPalette::WindowText), kInk);
    QImage image = grab_image(row);
    // The pointer is still over the row, yet the plate is white: selection takes precedence over
    // the hover colour.
    EXPECT_EQ(pixel(image, 150, 25), kWhite);
    EXPECT_EQ(pixel(image, 150, 0), kInk);
    EXPECT_EQ(pixel(image, 0, 25), kInk);
    row->set_selected(false);
    EXPECT_EQ(row->palette().color(QPalette::WindowText), kText);
}

TEST_F(ListTableTest, ColumnWidthsAddUpWithoutDrift)
{
    ListTable* t = table(false);
    for (int width : {400, 541, 600, 777, 880}) {
        t->resize(width, 300);
        // Dividing by 1.32 turns viewport pixels into design pixels, and 300 is the least total
        // given to set_columns. A viewport of 400 px gives about 303, just above that floor.
        const double total = std::max(300.0, t->viewport()->width() / 1.32);
        // The 26 is the sum of the sides below, which are set apart before sharing. At a total of
        // 300, 274 remain; the last column keeps 40 and the others split 234 into 78 and 156. With
        // their sides the columns are 90, 158 and 52, which is 300 again.
        const QVector<double> shared = distribute_column_widths(total - 26, {60, 80, 40}, {1, 2, 0});
        // Each column is its share with its sides, within rounding; together
        // they are the rounded total.
        const double sides[] = {12, 2, 12};
        int sum = 0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(t->columnWidth(c), scale_design_px(shared[c] + sides[c]), 1.0) << width << " " << c;
            sum += t->columnWidth(c);
        }
        // Single columns may be a pixel off, but the sum must be exact. Three widths ending in .4
        // and rounded one by one would lose 1.2 px.
        EXPECT_EQ(sum, qRound(scale_design_px(total))) << width;
        EXPECT_EQ(t->horizontalHeader()->length(), sum);
    }

    // Empty lists change nothing, now or on later resizes.
    const int before = t->columnWidth(0);
    t->set_columns({}, {}, 0);
    EXPECT_EQ(t->columnWidth(0), before);
    t->resize(500, 300);
    EXPECT_EQ(t->columnWidth(0), before);
}

TEST_F(ListTableTest, RowsSitOnTheFractionalPitch)
{
    ListTable* t = table(true, 600, 600);
    fill(t, 40);
    const double pitch = list_row_pitch(t);
    // With a whole pitch all rows would be equally high and the sums below would prove nothing.
    ASSERT_NE(pitch, std::floor(pitch));
    for (int n = 1; n <= 40; ++n) {
        const int height = t->rowHeight(n - 1);
        EXPECT_TRUE(height == int(std::floor(pitch)) || height == int(std::ceil(pitch))) << n;
        int sum = 0;
        for (int row = 0; row < n; ++row)
            sum += t->rowHeight(row);
        // Row edges are rounded from the running position, so errors do not pile up. A pitch of
        // 50.4 would put the edges at 50, 101, 151 and 202, giving heights of 50, 51, 50 and 51.
        EXPECT_EQ(sum, qRound(pitch * n)) << n;
    }
    // A plate's height as painted.
    for (int row : {1, 2, 3}) {
        // Hovering gives the plate a colour that differs from the white around it, which lets its
        // height be counted. The column of pixels used must be free of text, as a glyph would end
        // the run.
        hover(t, row);
        const int top = t->rowViewportPosition(row);
        // Both edges are rounded separately, so the painted height may differ by a pixel from the
        // rounded row height.
        const int expected = qRound(pitch * row + list_row_height(t)) - qRound(pitch * row);
        EXPECT_EQ(run_of(viewport_image(t), kSoft, t->viewport()->width() / 2, top), expected) << row;
    }
    // The rail follows the table's hidden vertical bar.
    ASSERT_NE(t->scroll_rail(), nullptr);
    EXPECT_EQ(t->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(t->scroll_rail()->isVisible());
    t->verticalScrollBar()->setValue(50);
    // The animation's target is read instead of its current value, so the test need not wait for
    // the fade to finish.
    EXPECT_EQ(t->scroll_rail()->fade().endValue().toReal(), 1.0);
}

TEST_F(ListTableTest, PlatesRunToTheViewportEdge)
{
    ListTable* t = table(true, 800);
    fill(t, 3);
    ASSERT_LT(t->horizontalHeader()->length(), t->viewport()->width() + 1);
    // With zero weights the columns stay at their minimums: 180 plus 26 for the sides is 206
    // design pixels, about 272 px, far less than the viewport.
    t->set_columns({60, 80, 40}, {0, 0, 0}, 100);  // narrow columns
    ASSERT_LT(t->horizontalHeader()->length() + 100, t->viewport()->width());
    t->item(1, 0)->setCheckState(Qt::Checked);
    const int top = t->rowViewportPosition(1);
    const int width = t->viewport()->width();
    const QImage image = viewport_image(t);
    // The ring's top edge is one unbroken line from corner to corner, and the
    // plate inside is white to the viewport's right edge.
    for (int x = 12; x < width - 12; ++x)
        ASSERT_EQ(pixel(image, x, top), kInk) << x;
    const int middle = top + t->plate_height(1) / 2;
    EXPECT_EQ(pixel(image, 0, middle), kInk);
    EXPECT_EQ(pixel(image, width - 1, middle), kInk);
    // Three pixels in from the edge, because the ring is 1.3125 px wide and also tints the second
    // pixel.
    EXPECT_EQ(pixel(image, width - 3, middle), kWhite);
    EXPECT_EQ(pixel(image, t->horizontalHeader()->length() + 50, middle), kWhite);

    // A hovered row's soft plate as well.
    hover(t, 2);
    const QImage hovered = viewport_image(t);
    const int hovered_mid = t->rowViewportPosition(2) + t->plate_height(2) / 2;
    // Above the texts the soft plate runs unbroken; at mid-height it reaches
    // both edges.
    const int above_text = t->rowViewportPosition(2) + 3;
    for (int x = 12; x < width - 12; ++x)
        ASSERT_EQ(pixel(hovered, x, above_text), kSoft) << x;
    EXPECT_EQ(pixel(hovered, 0, hovered_mid), kSoft);
    EXPECT_EQ(pixel(hovered, width - 1, hovered_mid), kSoft);
}

TEST_F(ListTableTest, NarrowViewportScrollsSideways)
{
    ListTable* t = table(true, 300);
    fill(t, 3);
    t->set_columns({60, 80, 40}, {1, 2, 0}, 400);
    // The viewport is worth about 227 design pixels, below the least total of 400. The columns
    // keep the 400, about 528 px, and the rest is reached by scrolling.
    EXPECT_EQ(t->horizontalHeader()->length(), qRound(scale_design_px(400)));
    ASSERT_TRUE(wait_until([&] { return t->horizontalScrollBar()->isVisible(); }));
    QScrollBar* bar = t->horizontalScrollBar();
    EXPECT_EQ(bar->height(), 8);
    const QImage bar_image = grab_image(bar);
    EXPECT_GT(count_colour(bar_image, QColor("#e4e4e4")), bar->width() / 2);
    EXPECT_NE(pixel(bar_image, 0, 0), QColor("#e4e4e4"));  // a rounded end
    EXPECT_EQ(pixel(bar_image, 6, 4), QColor("#e4e4e4"));
    t->item(0, 0)->setCheckState(Qt::Checked);
    const int middle = t->rowViewportPosition(0) + t->plate_height(0) / 2;
    EXPECT_EQ(pixel(viewport_image(t), 0, middle), kInk);  // the ring's left side

    // Scrolled: the plate starts left of the viewport.
    t->horizontalScrollBar()->setValue(40);
    const QImage image = viewport_image(t);
    // The ring's left side has moved out of view, so the plate's white interior meets the viewport
    // edge, while the top line still runs through it.
    EXPECT_EQ(pixel(image, 0, middle), kWhite);
    EXPECT_EQ(pixel(image, 0, t->rowViewportPosition(0)), kInk);
    t->horizontalScrollBar()->setValue(t->horizontalScrollBar()->maximum());
    EXPECT_EQ(pixel(viewport_image(t), t->viewport()->width() - 1, middle), kInk);
}

TEST_F(ListTableTest, CheckBoxMode)
{
    // Without a call to set_checkable the table puts a check box into the rows.
    ListTable* t = table(true);
    fill(t, 4);
    // Two special rows: the last has no column-0 item and must get no box, and row 2 has a
    // disabled item, which must disable its box. The second relayout applies both.
    t->setRowCount(5);
    t->setItem(4, 1, new QTableWidgetItem(QStringLiteral("no first item")));
    t->item(2, 0)->setFlags(t->item(2, 0)->flags() & ~Qt::ItemIsEnabled);
    auto* button = new Button(QStringLiteral("续费"), 2);
    t->setCellWidget(1, 2, button);
    t->relayout_rows();

    const double side = scale_design_px(14);
    for (int row = 0; row < 4; ++row) {
        QWidget* host_widget = t->cellWidget(row, 0);
        ASSERT_NE(host_widget, nullptr) << row;
        EXPECT_EQ(host_widget->objectName(), QStringLiteral("listTableCheckHost"));
        auto* pick = host_widget->findChild<CheckBox*>(QStringLiteral("listTablePick"));
        ASSERT_NE(pick, nullptr);
        // The indicator lands on the row's fractional position.
        const QRectF exact(1.3125 + 13.1875,
                           t->row_fraction(row) + 1.3125 + 10.546875 + (ui_line_height(t) - side) * 0.5, side, side);
        // The widget takes the smallest whole-pixel rectangle around the exact one. A left of 14.5
        // and a side of about 18.48 end near 32.98, so the box starts at 14 and is 19 wide.
        EXPECT_EQ(pick->geometry(), exact.toAlignedRect()) << row;
        // The indicator is given in the box's own coordinates; adding the box's position restores
        // the fraction that whole-pixel geometry dropped.
        EXPECT_TRUE(fuzzy_equal(pick->indicator_rect().translated(pick->pos()), exact)) << row;
    }
    EXPECT_EQ(t->cellWidget(4, 0), nullptr);
    // Looks the box up afresh on each call, since removing a row shifts the row numbers.
    auto pick_of = [&](int row) {
        return t->cellWidget(row, 0)->findChild<CheckBox*>(QStringLiteral("listTablePick"));
    };
    EXPECT_FALSE(pick_of(2)->isEnabled());
    EXPECT_TRUE(pick_of(1)->isEnabled());
    EXPECT_EQ(button->look().weight, 50);

    // Ticking the box writes the item; the item drives box and button.
    QTest::mouseClick(pick_of(1), Qt::LeftButton, Qt::NoModifier, pick_of(1)->rect().center());
    EXPECT_EQ(t->item(1, 0)->checkState(), Qt::Checked);
    // A button in a cell follows its row's check state: weight 63 while checked, 50 otherwise.
    EXPECT_EQ(button->look().weight, 63);
    t->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(pick_of(1)->isChecked());
    EXPECT_EQ(button->look().weight, 50);
    t->item(3, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(pick_of(3)->isChecked());

    // Rows removed above: a box still writes its own row's item.
    t->removeRow(0);
    QTest::mouseClick(pick_of(0), Qt::LeftButton, Qt::NoModifier, pick_of(0)->rect().center());
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral("Device 1"));

    // A click on a cell toggles nothing in this mode.
    click_cell(t, 2, 1);
    // This is the former row 3, ticked before the removal, so it has to be still checked after the
    // click.
    EXPECT_EQ(t->item(2, 0)->checkState(), Qt::Checked);
    click_cell(t, 0, 1);
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);
}

TEST_F(ListTableTest, PlateModeClicksAndSelectAll)
{
    ListTable* t = table(true);
    // Turns the whole plate into the toggle: the rows get no boxes and one select-all box sits in
    // the header.
    t->set_checkable(true);
    auto* box = t->findChild<ListSelectAll*>(QStringLiteral("listTableSelectAll"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), t->horizontalHeader()->viewport());
    EXPECT_EQ(box->size(), QSize(84, 37));

    // Empty table: the box changes nothing.
    EXPECT_FALSE(box->isChecked());
    // This point lies on the label, the later clicks on the indicator; both toggle the box.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(60, 18));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(t->rowCount(), 0);

    fill(t, 4);
    // The new rows are unchecked, so the box gives up the tick it got while the table was empty.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(t->cellWidget(0, 0), nullptr);  // no per-row boxes
    t->setRowCount(5);
    t->setItem(4, 1, new QTableWidgetItem(QStringLiteral("no first item")));
    t->item(3, 0)->setFlags(t->item(3, 0)->flags() & ~Qt::ItemIsEnabled);
    t->relayout_rows();

    click_cell(t, 0, 2);
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);
    click_cell(t, 0, 1);
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Unchecked);
    click_cell(t, 3, 1);  // disabled
    EXPECT_EQ(t->item(3, 0)->checkState(), Qt::Unchecked);
    click_cell(t, 4, 1);  // no column-0 item
    EXPECT_EQ(t->item(4, 0), nullptr);

    // Toggling the box sets every enabled checkable row.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    for (int row : {0, 1, 2})
        EXPECT_EQ(t->item(row, 0)->checkState(), Qt::Checked) << row;
    EXPECT_EQ(t->item(3, 0)->checkState(), Qt::Unchecked);
    // The disabled row and the row without an item do not count, or the box could not stay ticked
    // here.
    EXPECT_TRUE(box->isChecked());

    // One row unchecked through its item: the box follows without writing.
    t->item(1, 0)->setCheckState(Qt::Unchecked);
    // The box's own change must not be taken for a user's toggle; otherwise it would clear rows 0
    // and 2 as well.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(t->item(2, 0)->checkState(), Qt::Checked);
    t->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    for (int row : {0, 1, 2})
        EXPECT_EQ(t->item(row, 0)->checkState(), Qt::Unchecked) << row;

    // The box stands over the first section.
    EXPECT_EQ(box->x(), t->horizontalHeader()->sectionViewportPosition(0));
    EXPECT_EQ(box->y(), (t->horizontalHeader()->height() - 37) / 2);
}

TEST_F(ListTableTest, TextAndPlateLook)
{
    ListTable* t = table(true);
    t->set_checkable(true);
    fill(t, 3);
    auto* red = t->item(1, 2);
    red->setForeground(QColor("#d03030"));
    t->item(1, 0)->setCheckState(Qt::Checked);

    auto* header = t->horizontalHeader();
    EXPECT_EQ(QFontInfo(header->font()).family(), QStringLiteral("Orvane UI"));
    EXPECT_NEAR(QFontInfo(header->font()).pixelSize(), 11.5 * 1.32, 0.6);
    const QImage header_image = grab_image(header->viewport());
    const QRect section1(header->sectionViewportPosition(1), 0, header->sectionSize(1), header->height());
    // Smoothed glyph edges blend with the background, so few pixels have the exact text colour and
    // a small count is enough.
    EXPECT_GT(count_colour(header_image, kHeaderText, section1), 3);
    EXPECT_EQ(count_near(header_image, kInk, 0x20, section1), 0);

    const QImage image = viewport_image(t);
    auto cell = [&](int row, int column) { return t->visualRect(t->model()->index(row, column)); };
    // Plain rows in grey, the checked row in ink, a custom colour kept.
    EXPECT_GT(count_colour(image, kText, cell(0, 1)), 3);
    // Four pixels are trimmed at top and bottom so that ring lines are not counted as ink text.
    EXPECT_EQ(count_near(image, kInk, 0x20, cell(0, 1).adjusted(0, 4, 0, -4)), 0);
    EXPECT_GT(count_colour(image, kInk, cell(1, 1).adjusted(0, 4, 0, -4)), 3);
    EXPECT_GT(count_colour(image, QColor("#d03030"), cell(1, 2)), 3);
    // A checked row: white plate, ring of 1.3125 px.
    const int top = t->rowViewportPosition(1);
    const int x = cell(1, 1).center().x();
    EXPECT_EQ(pixel(image, x, top), kInk);
    // The ring covers the first pixel fully and about 31 % of the second, which is therefore
    // neither ink nor white; the third is plain plate.
    EXPECT_FALSE(close_to(pixel(image, x, top + 1), kInk, 0x20));
    EXPECT_FALSE(close_to(pixel(image, x, top + 1), kWhite, 0x20));
    EXPECT_EQ(pixel(image, x, top + 2), kWhite);

    // Column 0 is centred in plate mode (shifted left under the select-all box).
    const QRect first = cell(0, 0);
    const QRect ink = ink_box(image, kWhite, first);
    const double content_centre =
        (t->content_rect(QRectF(first), 0, true).left() + t->content_rect(QRectF(first), 0, true).right()) / 2 -
        scale_design_px(10.76);
    // The right edge of a QRect is its last pixel, hence the 1 added before halving. The shift of
    // 10.76 design pixels is about 14 px.
    EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0, content_centre, 2.0);

    // The select-all box and its label.
    auto* box = t->select_all_box();
    const QImage box_image = grab_image(box);
    EXPECT_GT(count_near(box_image, kText, 0x18, QRect(32, 0, 52, 37)), 5);
    EXPECT_GT(count_near(box_image, QColor("#c9cbd0"), 0x10, QRect(10, 8, 22, 22)), 5);
    move_mouse_to_centre(box);
    ASSERT_TRUE(wait_until([&] { return box->underMouse(); }));
    const QImage hovered = grab_image(box);
    EXPECT_EQ(pixel(hovered, 42, 3), kSoft);
    EXPECT_GT(count_near(hovered, kInk, 0x18, QRect(32, 0, 52, 37)), 5);
}

TEST_F(ListTableTest, InsetsAndAlignment)
{
    ListTable* t = table(false);
    fill(t, 2);
    // Grabs a new image on each call, so the result reflects the inset set just before.
    auto ink_left = [&](int row, int column) {
        const QRect cell = t->visualRect(t->model()->index(row, column));
        return ink_box(viewport_image(t), kWhite, cell).left();
    };
    const int plain = ink_left(0, 1);
    EXPECT_TRUE(t->model()->headerData(1, Qt::Horizontal, ListTable::kLeftInsetRole).isNull());
    t->set_column_left_inset(1, 0);
    // An explicit inset of 0 lays the text out just as an unset one does, although the header role
    // is null only in the latter case.
    EXPECT_EQ(ink_left(0, 1), plain);
    t->set_column_left_inset(1, 20);
    EXPECT_NEAR(ink_left(0, 1) - plain, scale_design_px(20), 1.0);

    t->item(0, 2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QRect cell = t->visualRect(t->model()->index(0, 2));
    const QRect right_ink = ink_box(viewport_image(t), kWhite, cell);
    EXPECT_NEAR(right_ink.right() + 1, t->content_rect(QRectF(cell), 2, true).right(), 2.0);
    t->set_column_right_inset(2, 10);
    EXPECT_NEAR(ink_box(viewport_image(t), kWhite, cell).right() + 1,
                t->content_rect(QRectF(cell), 2, true).right(), 2.0);
    // The check before this one compares the text with content_rect, which would also pass if both
    // ignored the inset. Measuring the shift itself, about 13 px, rules that out.
    EXPECT_NEAR(right_ink.right() - ink_box(viewport_image(t), kWhite, cell).right(), scale_design_px(10), 1.0);
}

TEST_F(ListTableTest, DestroyingAFilledTableIsClean)
{
    // Both modes are torn down while a row is hovered and a cell holds a widget. There is nothing
    // to compare: the test passes if destruction does not crash.
    for (bool plate : {false, true}) {
        ListTable* t = table(true);
        if (plate)
            t->set_checkable(true);
        fill(t, 12);
        t->setCellWidget(3, 2, new Button(QStringLiteral("续费"), 2));
        hover(t, 2);
        delete t;
    }
    // Through the base pointer the non-virtual clear and setRowCount of QTableWidget run, so the
    // table has to cope with rows vanishing that way too.
    QTableWidget* t = table(true);
    fill(static_cast<ListTable*>(t), 5);
    t->clear();
    t->setRowCount(0);
    delete t;
}

TEST_F(ListTableTest, CellTextSelectionAndCopy)
{
    ListTable* t = table(true);
    // A plain click still toggles the row after this call, as checked further down, unlike in a
    // table on which set_checkable was never called.
    t->set_checkable(false);
    fill(t, 3);
    const QString full = QStringLiteral("安卓12 8核 4G 一段很长很长很长很长很长很长很长很长很长的配置文字");
    t->item(1, 1)->setText(full);
    const QRect cell = t->visualRect(t->model()->index(1, 1));
    const QRectF content = t->content_rect(QRectF(cell), 1, true);
    // The text must be too long for the cell, or the test could not tell the full text from the
    // visible part.
    ASSERT_GT(text_advance(t->cell_raw_font(t->model()->index(1, 1)), full), content.width());  // elided

    // Select All and Copy before any press: nothing selected, nothing copied.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Copy is accepted even with nothing selected, but leaves the clipboard alone. The known text
    // put there first makes an unwanted write visible.
    EXPECT_TRUE(key(t, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    key(t, QKeySequence::SelectAll);
    EXPECT_FALSE(t->selection().has_selection());

    // From the text's start past the cell's end: the full text is selected
    // beyond the elided part.
    const QPoint start(qRound(content.left()) + 1, cell.center().y());
    drag(t, start, QPoint(cell.right() + 200, cell.center().y()));
    EXPECT_EQ(t->selection_index(), QPersistentModelIndex(t->model()->index(1, 1)));
    EXPECT_EQ(t->selection().text, full);
    EXPECT_EQ(t->selection().selected_text(), full);
    EXPECT_EQ(t->item(1, 0)->checkState(), Qt::Unchecked);  // a drag is no click
    const QColor highlight = t->palette().color(QPalette::Highlight);
    EXPECT_GT(count_near(viewport_image(t), highlight, 8, cell), 20);
    EXPECT_EQ(count_near(viewport_image(t), highlight, 8, t->visualRect(t->model()->index(0, 1))), 0);

    EXPECT_TRUE(key(t, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), full);

    // A part of the text, then Select All in the pressed cell.
    const double cut = text_advance(t->cell_raw_font(t->model()->index(1, 1)), full.left(4));
    // The end lies after the fourth character and 12 px lower; the height must not matter to which
    // characters are selected.
    drag(t, start - QPoint(1, 0), QPoint(qRound(content.left() + cut), cell.center().y() + 12));
    EXPECT_EQ(t->selection().selected_text(), full.left(4));
    EXPECT_EQ(t->item(1, 0)->checkState(), Qt::Unchecked);  // released over the same cell
    EXPECT_TRUE(key(t, QKeySequence::SelectAll));
    EXPECT_EQ(t->selection().selected_text(), full);

    // A plain click toggles and selects nothing.
    drag(t, start, start);
    // Press and release at one point also drop the selection left by the step before.
    EXPECT_FALSE(t->selection().has_selection());
    EXPECT_EQ(t->item(1, 0)->checkState(), Qt::Checked);

    // Removing rows or resetting forgets the selection and the hover.
    drag(t, start, QPoint(cell.right(), cell.center().y()));
    ASSERT_TRUE(t->selection().has_selection());
    hover(t, 2);
    // The selection is in row 1, which stays, yet removing row 2 clears it as well. The hovered
    // row is the removed one, so it goes back to -1.
    t->removeRow(2);
    EXPECT_FALSE(t->selection().has_selection());
    EXPECT_FALSE(t->selection_index().isValid());
    EXPECT_EQ(t->hovered_row(), -1);
    // Row 1 has not moved, so the cell rectangle and start point taken earlier still apply.
    drag(t, start, QPoint(cell.right(), cell.center().y()));
    ASSERT_TRUE(t->selection().has_selection());
    t->setRowCount(0);
    EXPECT_FALSE(t->selection().has_selection());
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    EXPECT_TRUE(key(t, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}
