// The device table on real widgets: header, select-all summary, column
// layout, the day split of the remaining-time column, colours, selection.
#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/device_table.h"
#include "ui/components/list_select_all.h"
#include "ui/components/tests/kit_test_util.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMouseEvent>
#include <QtMath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Builds device tables in a host window and checks them mainly through what they paint: a table is
// grabbed as an image, and text is found by its colour or by the pixel columns that hold ink. Rows
// are filled with plain items first, and relayout_rows() then brings the layout and the select-all
// box up to date, so it has to follow changes made while signals are blocked. Text bands come from
// column_range() and the row positions, which ties the pixel checks to the table's own geometry.
// Mouse and key events are sent directly, without a real pointer.
class DeviceTableTest : public ::testing::Test {
protected:
    void SetUp() override { host = make_host(QSize(1000, 600)); }
    void TearDown() override { host->close(); }

    DeviceTable* table(int kind, int width = 900)
    {
        // The host is the parent and owns the table, so tests do not have to delete it.
        auto* t = new DeviceTable(host, kind);
        t->setGeometry(10, 10, width, 400);
        t->show();
        return t;
    }
    // With `with_first` false, column 0 has no item at all, which is a different case from an
    // unchecked one.
    static void fill(DeviceTable* t, const QStringList& days, bool with_first = true)
    {
        t->setRowCount(days.size());
        for (int row = 0; row < days.size(); ++row) {
            if (with_first) {
                auto* first = new QTableWidgetItem(QString::number(row + 1));
                first->setData(Qt::UserRole, QStringLiteral("dev-%1").arg(row));
                // Setting a check state, even Unchecked, gives the item the data that the
                // select-all summary reads.
                first->setCheckState(Qt::Unchecked);
                t->setItem(row, 0, first);
            }
            t->setItem(row, 1, new QTableWidgetItem(QStringLiteral("云手机 %1").arg(row)));
            t->setItem(row, 2, new QTableWidgetItem(QStringLiteral("AB12CD%1").arg(row)));
            t->setItem(row, 3, new QTableWidgetItem(QStringLiteral("标准版")));
            t->setItem(row, 4, new QTableWidgetItem(QStringLiteral("安卓12")));
            t->setItem(row, 5, new QTableWidgetItem(days[row]));
        }
        // Comes after all items are set, so that the layout and the select-all box see the
        // complete rows.
        t->relayout_rows();
    }
    // One cell's text range as drawn in the viewport image, inside the
    // plate's ring.
    static QRect text_band(DeviceTable* t, int row, int column)
    {
        const QRectF range = t->column_range(column);
        // The column range is fractional, so the band is widened to whole pixels: left 100.6 and
        // width 50.2 give x = 100 and width 52, which covers the end at 150.8. Five pixels are cut
        // off at the top and at the bottom.
        return QRect(qFloor(range.left()), t->rowViewportPosition(row) + 5, qCeil(range.width()) + 1,
                     t->plate_height(row) - 10);
    }
    static void send_mouse(DeviceTable* t, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        // Qt reports no button as the cause of a move; the held one is found only in `buttons`. A
        // release in turn names its button but passes an empty `buttons`. The event goes to the
        // viewport, where a scroll area takes its mouse input.
        QMouseEvent event(type, pos, t->viewport()->mapToGlobal(pos),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &event);
    }

    QPointer<QWidget> host;
};

// Ink columns (any pixel darker than `threshold`) inside `band`.
QVector<int> ink_columns(const QImage& image, const QRect& band, int threshold = 215)
{
    QVector<int> columns;
    for (int x = band.left(); x <= band.right() && x < image.width(); ++x)
        for (int y = band.top(); y <= band.bottom() && y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < threshold) {
                // One dark pixel is enough, and the break keeps each x from being added twice. The
                // result is therefore ascending and free of duplicates, which the gap search
                // relies on.
                columns.append(x);
                break;
            }
    return columns;
}

}  // namespace

TEST_F(DeviceTableTest, HeaderLabelsAndSelectAllBox)
{
    DeviceTable* t = table(0);
    const QStringList expected = {QString(), QStringLiteral("设备名称"), QStringLiteral("编号"),
                                  QStringLiteral("套餐名称"), QStringLiteral("配置"), QStringLiteral("剩余时间")};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t->model()->headerData(i, Qt::Horizontal).toString(), expected[i]);
    EXPECT_EQ(t->select_all_box->objectName(), QStringLiteral("purchaseRenewSelectAll"));
    EXPECT_TRUE(t->select_all_box->isVisible());
    // The box has to start within the first column, above the row checks it sums up.
    EXPECT_LT(t->select_all_box->x(), t->columnWidth(0));
    const QImage header = grab_image(t->horizontalHeader());
    const QRect label(qRound(t->column_range(1).left()), 0, 60, header.height());
    // Glyph edges are antialiased, so a few pixels near the colour count as proof. The second
    // count rules out the darker grey that body cells use.
    EXPECT_GT(count_near(header, QColor(QStringLiteral("#9a9a9a")), 12, label), 5);
    EXPECT_EQ(count_near(header, QColor(QStringLiteral("#6b6b6b")), 8, label), 0);
}

TEST_F(DeviceTableTest, SelectAllSummarisesWithoutSignals)
{
    DeviceTable* t = table(0);
    // The spy shows that the box is updated silently: a toggled signal from the summary would look
    // like a click by the user.
    QSignalSpy toggled(t->select_all_box, &QAbstractButton::toggled);
    t->relayout_rows();
    // With no rows, "all rows are checked" would be true in the logical sense, yet the box has to
    // stay unchecked.
    EXPECT_FALSE(t->select_all_box->isChecked());  // empty
    fill(t, {QStringLiteral("5 天"), QStringLiteral("30 天")});
    EXPECT_FALSE(t->select_all_box->isChecked());
    {
        // The table's signals are blocked, so the changed checks go unannounced and
        // relayout_rows() alone has to find them.
        const QSignalBlocker quiet(t);
        for (int row = 0; row < 2; ++row)
            t->item(row, 0)->setCheckState(Qt::Checked);
    }
    t->relayout_rows();
    EXPECT_TRUE(t->select_all_box->isChecked());
    EXPECT_EQ(toggled.count(), 0);
    // The box never ticks rows itself.
    t->select_all_box->setChecked(false);
    // Unchecking the box from code changes the box only; the row keeps its check.
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);

    // A row without a column-0 item keeps the box unchecked and is not drawn checked.
    DeviceTable* bare = table(0);
    fill(bare, {QStringLiteral("5 天")}, false);
    EXPECT_FALSE(bare->select_all_box->isChecked());
    EXPECT_FALSE(bare->row_checked(0));
}

TEST_F(DeviceTableTest, ColumnLayoutAndSidewaysScrolling)
{
    DeviceTable* t = table(0, 900);
    // The expected widths are worked out in design pixels. The 32 taken off are the two outer
    // margins of 11 and the five gaps of 2 between six columns. The first list holds the minimum
    // widths, the second the weights for sharing out the rest.
    const QVector<double> widths = distribute_column_widths(t->viewport()->width() / 1.32 - 32,
                                                            {64, 0, 80, 48, 0, 46}, {0, 1.5, 1.1, 0.8, 1.8, 1.0});
    double x = scale_design_px(11);
    // The previous boundary starts at 0 and not at the margin, so the first header section
    // includes the left margin.
    int previous = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t->column_range(i).left(), x, 1e-9) << i;
        EXPECT_NEAR(t->column_range(i).width(), scale_design_px(widths[i]), 1e-9) << i;
        // Each column is followed by a gap of 2, the last one by the outer margin of 11.
        x += scale_design_px(widths[i]) + scale_design_px(i < 5 ? 2 : 11);
        // A section's width is the difference of two rounded boundaries, so rounding errors do not
        // add up. Boundaries at 10.4, 20.8 and 31.2 give widths of 10, 11 and 10, and the total is
        // still the rounded end.
        EXPECT_EQ(t->columnWidth(i), qRound(x) - previous) << i;
        previous = qRound(x);
    }
    EXPECT_EQ(t->horizontalHeader()->length(), qRound(x));
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0);

    // Under 270 design px: the minimums stay and the table scrolls sideways.
    DeviceTable* narrow = table(0, 300);
    fill(narrow, {QStringLiteral("5 天")});
    EXPECT_NEAR(narrow->column_range(0).width(), scale_design_px(64), 1e-9);
    EXPECT_NEAR(narrow->column_range(2).width(), scale_design_px(80), 1e-9);
    // This column has a minimum of 0 and lives on spare width alone, so it vanishes when there is
    // none.
    EXPECT_NEAR(narrow->column_range(1).width(), 0, 1e-9);
    ASSERT_GT(narrow->horizontalScrollBar()->maximum(), 0);
    const int box_x = narrow->select_all_box->x();
    narrow->horizontalScrollBar()->setValue(30);
    // The box is a separate widget over the header, so it has to be moved along by the scrolled
    // distance.
    EXPECT_EQ(narrow->select_all_box->x(), box_x - 30);
}

TEST_F(DeviceTableTest, DaysLineUpOnTheirDigits)
{
    DeviceTable* t = table(0);
    fill(t, {QStringLiteral("5 天"), QStringLiteral("30 天"), QStringLiteral("365 天"), QStringLiteral("永久")});
    const QImage image = grab_image(t->viewport());
    QVector<int> number_right;
    QVector<int> day_left;
    for (int row = 0; row < 3; ++row) {
        const QVector<int> ink = ink_columns(image, text_band(t, row, 5));
        ASSERT_FALSE(ink.isEmpty());
        // The widest gap splits the number from "天".
        int split = 1;
        // `split` is the index of the first ink column after the widest gap. For ink at 10, 11,
        // 12, 20, 21 the gap of 8 gives index 3, so the number ends at 12 and the day sign starts
        // at 20.
        for (int i = 1; i < ink.size(); ++i)
            if (ink[i] - ink[i - 1] > ink[split] - ink[split - 1])
                split = i;
        number_right.append(ink[split - 1]);
        day_left.append(ink[split]);
    }
    // One, two and three digits have to end at the same pixel, and the day sign has to start at
    // the same one. Centring each text as a whole would shift both.
    EXPECT_EQ(number_right[0], number_right[1]);
    EXPECT_EQ(number_right[1], number_right[2]);
    EXPECT_EQ(day_left[0], day_left[1]);
    EXPECT_EQ(day_left[1], day_left[2]);
    // Another text is drawn whole and centred in the column.
    const QVector<int> whole = ink_columns(image, text_band(t, 3, 5));
    ASSERT_FALSE(whole.isEmpty());
    // The last ink column is inclusive, hence + 1: ink from 10 to 19 has its centre at 15.
    EXPECT_NEAR((whole.first() + whole.last() + 1) * 0.5, t->column_range(5).center().x(), 2.0);
}

TEST_F(DeviceTableTest, ColoursFollowColumnCheckAndAlert)
{
    DeviceTable* t = table(1);
    fill(t, {QStringLiteral("3 天"), QStringLiteral("3 天")});
    // Both rows carry the alert, but only row 1 is checked, so comparing them shows which colour
    // wins.
    t->item(0, 5)->setData(DeviceTable::kAlertRole, true);
    t->item(1, 5)->setData(DeviceTable::kAlertRole, true);
    t->item(1, 0)->setCheckState(Qt::Checked);
    t->relayout_rows();
    const QImage image = grab_image(t->viewport());
    auto has = [&](int row, int column, const char* colour) {
        return count_near(image, QColor(QLatin1String(colour)), 14, text_band(t, row, column)) > 3;
    };
    EXPECT_TRUE(has(0, 0, "#c8c8c8"));
    EXPECT_TRUE(has(0, 1, "#6b6b6b"));
    EXPECT_TRUE(has(0, 2, "#9a9a9a"));
    EXPECT_TRUE(has(0, 3, "#6b6b6b"));
    EXPECT_TRUE(has(0, 5, "#b2463e"));
    // In a checked row the first five columns all turn dark, whatever grey they have when
    // unchecked.
    for (int column = 0; column < 5; ++column)
        EXPECT_TRUE(has(1, column, "#111111")) << column;
    // The alert colour has priority over the dark colour of a checked row in the remaining-time
    // column.
    EXPECT_TRUE(has(1, 5, "#b2463e"));
    EXPECT_FALSE(has(1, 5, "#111111"));

    // The kind 1 header: one pixel taller, with a light top line.
    DeviceTable* plain = table(0);
    EXPECT_EQ(t->horizontalHeader()->height(), plain->horizontalHeader()->height() + 1);
    const QImage header = grab_image(t->horizontalHeader());
    EXPECT_EQ(pixel(header, header.width() / 2, 0), QColor(QStringLiteral("#e8e8e8")));
    const QImage plain_header = grab_image(plain->horizontalHeader());
    EXPECT_EQ(pixel(plain_header, plain_header.width() / 2, 0), QColor(Qt::white));
}

TEST_F(DeviceTableTest, CellSelectionCopyAndReset)
{
    DeviceTable* t = table(0);
    fill(t, {QStringLiteral("5 天"), QStringLiteral("30 天")});
    const QRect band = text_band(t, 0, 1);
    const QPoint start(band.left() + 1, band.center().y());
    send_mouse(t, QEvent::MouseButtonPress, start, Qt::LeftButton);
    send_mouse(t, QEvent::MouseMove, start + QPoint(100, 0), Qt::LeftButton);
    // The pointer ends far to the right of the short text, so the selection has to stop at the
    // cell's last character.
    send_mouse(t, QEvent::MouseMove, start + QPoint(400, 0), Qt::LeftButton);
    send_mouse(t, QEvent::MouseButtonRelease, start + QPoint(400, 0), Qt::NoButton);
    EXPECT_EQ(t->selection().selected_text(), QStringLiteral("云手机 0"));
    // A known value is put on the clipboard first, so that text left from earlier cannot make the
    // copy check pass.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(t, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("云手机 0"));
    // The press origin of a day cell is its centred whole text.
    const QRect days = text_band(t, 1, 5);
    send_mouse(t, QEvent::MouseButtonPress, QPoint(days.left() + 1, days.center().y()), Qt::LeftButton);
    send_mouse(t, QEvent::MouseButtonRelease, QPoint(days.left() + 1, days.center().y()), Qt::NoButton);
    // The cell is drawn in two aligned parts but selected as one text. A press left of that text
    // puts the cursor at position 0.
    EXPECT_EQ(t->selection().text, QStringLiteral("30 天"));
    EXPECT_EQ(t->selection().cursor, 0);

    // The last press was in row 1, so removing that row takes away the cell the selection refers
    // to; the index and the selection must both be cleared.
    t->removeRow(1);
    EXPECT_FALSE(t->selection_index().isValid());
    EXPECT_FALSE(t->selection().has_selection());
    // A filled table goes cleanly (the sanitizer build checks it).
    delete t;
}
