/*
 * Runs a table whose rows are plates on a fractional pitch and whose check state lives in the
 * column-0 items. A click on a box or plate changes the item; itemChanged then updates the row's
 * widgets, the select-all box and the painting, with signals blocked so that nothing flows back.
 * Geometry starts in refresh_metrics, and the row heights, plates and check boxes are rounded from
 * the same pitch so that they line up. The delegate and header call back into the geometry and
 * text methods here, which lets painting and mouse selection share one set of positions.
 */
#include "ui/components/list_table.h"

#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/list_select_all.h"
#include "ui/components/list_table_parts.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace orvane::ui::components {

namespace {

const char kCheckHost[] = "listTableCheckHost";
// update_check_widgets and sync_row_widgets find a row's check box by this object name.
const char kPick[] = "listTablePick";

// Design px the columns keep beside their texts: 11 on the table's outer
// sides, 1 elsewhere.
constexpr double kOuterSide = 11;
constexpr double kInnerSide = 1;
// Pixels of the table's width per design px when the columns are shared out
// (exact, not floored to the design-pixel grid).
constexpr double kDesignScaleExact = 1.32;

}  // namespace

ListTable::ListTable(QWidget* parent, bool row_check) : QTableWidget(parent), row_check_(row_check)
{
    setHorizontalHeader(new ListTableHeader(this));
    setItemDelegate(new ListTableDelegate(this));

    set_up_list_table(this);
    // Measured after set_up_list_table, which gives the table its font.
    refresh_metrics();

    // Any change of an item lands here, whether it came from a box, a plate click or the owner's
    // code. An item that is in no table gives row -1, which sync_row_widgets ignores.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        sync_row_widgets(item->tableWidget() ? item->row() : -1);
        update_check_widgets();
        viewport()->update();
    });
    // Row heights depend on the row's index, so an insertion shifts the rounding of the rows after
    // it and the rows are laid out again.
    connect(model(), &QAbstractItemModel::rowsInserted, this, &ListTable::relayout_rows);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &ListTable::forget_pointer);
    connect(model(), &QAbstractItemModel::modelReset, this, &ListTable::forget_pointer);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &ListTable::update_check_widgets);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &ListTable::update_check_widgets);

    // The overlay rail stands in for the hidden vertical scroll bar.
    rail_ = new ScrollRail(verticalScrollBar(), this);
}

// Members such as selection_ are destroyed before the base classes, while connections to this
// object last until QObject's destructor. Cutting them here keeps a late signal from running a
// slot on destroyed members.
ListTable::~ListTable()
{
    // The model outlives this part of the table and signals while it goes.
    disconnect(model(), nullptr, this, nullptr);
    disconnect(horizontalHeader(), nullptr, this, nullptr);
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
}

void ListTable::refresh_metrics()
{
    pitch_ = list_row_pitch(this);
    line_height_ = ui_line_height(this);
    row_height_ = list_row_height(this);
}

// Rows went: no selection or hover may point into them.
void ListTable::forget_pointer()
{
    selection_.clear();
    selection_index_ = QPersistentModelIndex();
    hovered_row_ = -1;
    relayout_rows();
}

void ListTable::set_columns(QVector<double> min_widths, QVector<double> weights, double min_total_width)
{
    min_widths_ = std::move(min_widths);
    weights_ = std::move(weights);
    min_total_width_ = min_total_width;
    horizontalHeader()->setMinimumSectionSize(0);
    // Fixed mode stops the user from dragging sections, so the computed widths hold.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    apply_column_widths();
}

// Turns the viewport width into design px, takes off the side spaces, shares out the rest and adds
// the spaces back per column. With 3 columns and a viewport of 1320 px, 1320 / 1.32 = 1000, less
// 22 outside and 4 inside leaves 974 to distribute; the columns then add 12, 2 and 12, which is
// the same 26.
void ListTable::apply_column_widths()
{
    const int n = min_widths_.size();
    if (n == 0)
        return;
    const double available =
        std::max(min_total_width_, viewport()->width() / kDesignScaleExact) - 2 * kOuterSide - 2 * (n - 1) * kInnerSide;
    const QVector<double> widths = distribute_column_widths(available, min_widths_, weights_);
    // Widths from rounded running sums, so that rounding never drifts.
    double sum = 0;
    int previous = 0;
    for (int i = 0; i < n; ++i) {
        sum += widths[i] + (i == 0 ? kOuterSide : kInnerSide) + (i == n - 1 ? kOuterSide : kInnerSide);
        // Scaled ends of 33.4, 66.8 and 100.2 round to 33, 67 and 100, giving widths 33, 34 and
        // 33; rounding each 33.4 by itself would lose a pixel.
        const int end = qRound(scale_design_px(sum));
        setColumnWidth(i, end - previous);
        previous = end;
    }
}

// Call it before the first fill: sync_row_widgets builds check-box hosts while check_box_mode()
// holds, and nothing here removes them.
void ListTable::set_checkable(bool with_select_all)
{
    click_to_check_ = true;
    column_gap_ = 2.0;
    if (with_select_all) {
        select_all_box_ = new ListSelectAll(horizontalHeader()->viewport());
        select_all_box_->setObjectName(QStringLiteral("listTableSelectAll"));
        select_all_box_->show();
        // The user's click gets through to set_all_rows; update_check_widgets blocks this signal
        // when it sets the box itself.
        connect(select_all_box_, &QAbstractButton::toggled, this, &ListTable::set_all_rows);
    }
    // A second connection would toggle the row twice per click and leave it as it was.
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int) { toggle_row(row); });
    relayout_rows();
}

// When both are used, call this after set_checkable, which sets the column gap to 2.
void ListTable::set_check_metrics(double column_gap, double check_size)
{
    column_gap_ = column_gap;
    check_size_ = check_size;
    update_check_widgets();
    horizontalHeader()->viewport()->update();
    viewport()->update();
}

void ListTable::set_column_left_inset(int column, double inset)
{
    model()->setHeaderData(column, Qt::Horizontal, inset, kLeftInsetRole);
    horizontalHeader()->viewport()->update();
    viewport()->update();
}

void ListTable::set_column_right_inset(int column, double inset)
{
    model()->setHeaderData(column, Qt::Horizontal, inset, kRightInsetRole);
    horizontalHeader()->viewport()->update();
    viewport()->update();
}

// A row's height is the distance between its rounded top and the next one's, so the error stays
// within half a pixel however long the table is. A pitch of 36.4 puts the tops at 0, 36, 73 and
// 109, giving heights 36, 37 and 36.
void ListTable::relayout_rows()
{
    refresh_metrics();
    for (int row = 0; row < rowCount(); ++row) {
        setRowHeight(row, qRound(pitch_ * row + pitch_) - qRound(pitch_ * row));
        sync_row_widgets(row);
    }
    update_check_widgets();
    viewport()->update();
}

// Rounds the plate's two edges, not its height, so neighbours can differ by a pixel. With pitch
// 36.4 and row height 34.3, row 0 spans 0 to 34 and row 1 spans 36 to 71, which is 35.
int ListTable::plate_height(int row) const
{
    return qRound(pitch_ * row + row_height_) - qRound(pitch_ * row);
}

// What rounding took from the row's top, between -0.5 and 0.5: with pitch 36.4 it is 0.4 for row 1
// and 72.8 - 73 = -0.2 for row 2. Text and check boxes add it back before their own rounding.
double ListTable::row_fraction(int row) const
{
    return pitch_ * row - qRound(pitch_ * row);
}

bool ListTable::row_checked(int row) const
{
    if (!row_check_)
        return false;
    const QTableWidgetItem* first = item(row, 0);
    return first && first->checkState() == Qt::Checked;
}

// Only items with a check state of their own take part in checking.
bool ListTable::checkable_item(int row) const
{
    const QTableWidgetItem* first = item(row, 0);
    // checkState() reads Unchecked for an item without a stored state, so the role's validity has
    // to be tested; writing to such an item would make it checkable.
    return first && (first->flags() & Qt::ItemIsEnabled) && first->data(Qt::CheckStateRole).isValid();
}

double ListTable::left_padding(int column) const
{
    // Neighbouring columns each contribute half the gap. In check-box mode with the default
    // metrics, column 0 gets 1 + 10 + 14 + 9 = 34 design px and the others get 4.5.
    double left = column == 0 ? scale_design_px(1) + scale_design_px(10) : scale_design_px(column_gap_) * 0.5;
    if (check_box_mode() && column == 0)
        left += scale_design_px(check_size_ + column_gap_);
    return left;
}

double ListTable::right_padding(int column) const
{
    return column == columnCount() - 1 ? scale_design_px(1) + scale_design_px(10) : scale_design_px(column_gap_) * 0.5;
}

QRectF ListTable::content_rect(const QRectF& cell, int column, bool body) const
{
    double left = cell.left() + left_padding(column);
    double right = cell.right() - right_padding(column);
    right -= scale_design_px(model()->headerData(column, Qt::Horizontal, kRightInsetRole).toDouble());
    if (body)
        left += scale_design_px(model()->headerData(column, Qt::Horizontal, kLeftInsetRole).toDouble());
    return QRectF(QPointF(left, cell.top()), QPointF(right, cell.bottom()));
}

// Draws the full-row plate in viewport coordinates whichever cell is being painted, so the pieces
// join and the rounded corners fall at the row's ends. With columns of 1200 px, a viewport of 800
// and a scroll of 100, it runs from -100 to 1100; with columns of 600 and no scroll, it runs from
// 0 to 800.
void ListTable::paint_plate(QPainter& painter, int row, int top) const
{
    const int scroll = horizontalScrollBar()->value();
    const double width = std::max(horizontalHeader()->length(), viewport()->width() + scroll);
    const bool hovered = isEnabled() && row == hovered_row_;
    paint_row_background(painter, QRectF(-scroll, top, width, plate_height(row)), row_checked(row), hovered);
}

QRawFont ListTable::cell_raw_font(const QModelIndex& index) const
{
    const QVariant font = index.data(Qt::FontRole);
    return ui_raw_font(font.isValid() ? font.value<QFont>() : cell_font(this, 1), this);
}

Qt::Alignment ListTable::cell_alignment(const QModelIndex& index) const
{
    if (click_to_check_ && index.column() == 0)
        return Qt::AlignHCenter;
    // An unset role gives 0, which aligned_text_x treats as left.
    return Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
}

double ListTable::cell_text_x(const QModelIndex& index, const QRectF& content, double advance) const
{
    double x = aligned_text_x(content, cell_alignment(index), advance);
    // Column 0 moves left under the select-all box.
    if (select_all_box_ && index.column() == 0)
        x -= scale_design_px(10.76);
    return x;
}

void ListTable::paintEvent(QPaintEvent* event)
{
    QTableWidget::paintEvent(event);
    // Columns narrower than the viewport: the plates go on to its right edge.
    const int end = horizontalHeader()->length() - horizontalScrollBar()->value();
    const int width = viewport()->width();
    const int height = viewport()->height();
    if (end >= width)
        return;
    const int left = std::max(end, 0);
    QPainter painter(viewport());
    painter.setClipRegion(event->region() & QRect(left, 0, width - left, height));
    // rowAt gives -1 when no row is at the top edge; the loop then starts at row 0.
    for (int row = std::max(rowAt(0), 0); row < rowCount(); ++row) {
        const int top = rowViewportPosition(row);
        if (top >= height)
            break;
        if (top + plate_height(row) > 0)
            paint_plate(painter, row, top);
    }
}

void ListTable::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    // The shares depend on the viewport's width, so they are worked out again on each resize.
    apply_column_widths();
    update_check_widgets();
}

bool ListTable::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // A persistent index follows its cell when rows are inserted above it.
        selection_index_ = indexAt(mouse->pos());
        if (selection_index_.isValid()) {
            const QModelIndex index = selection_index_;
            const QRectF content = content_rect(QRectF(visualRect(index)), index.column(), true);
            const QRawFont raw = cell_raw_font(index);
            // Selection runs over the whole text, not the elided one.
            const QString text = index.data(Qt::DisplayRole).toString();
            text_origin_x_ = cell_text_x(index, content, text_advance(raw, text));
            // The selection works in x from the text's start: a press at 130 on text that begins
            // at 100 is passed as 30.
            selection_.begin(text, raw, mouse->pos().x() - text_origin_x_, mouse->pos());
            viewport()->update();
        }
        break;
    }
    default:
        if (handle_cell_selection_pointer(event, *this, selection_, text_origin_x_, hovered_row_))
            return true;
        break;
    }
    // The left press goes on to the base class as well, which needs it to emit the cellClicked
    // that toggles rows.
    return QTableWidget::viewportEvent(event);
}

void ListTable::keyPressEvent(QKeyEvent* event)
{
    if (handle_selection_key(event, selection_, selection_index_.isValid())) {
        viewport()->update();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// Brings the boxes in line with the items and the current geometry. With a select-all box there
// are no row boxes to place, so it returns after that one.
void ListTable::update_check_widgets()
{
    if (select_all_box_) {
        QHeaderView* header = horizontalHeader();
        select_all_box_->move(header->sectionViewportPosition(0), (header->height() - select_all_box_->height()) / 2);
        int checkable = 0;
        bool all_checked = true;
        for (int row = 0; row < rowCount(); ++row) {
            if (!checkable_item(row))
                continue;
            ++checkable;
            all_checked = all_checked && item(row, 0)->checkState() == Qt::Checked;
        }
        // Without the blocker, unticking one row of five would untick the select-all box, and its
        // toggled signal would then clear the other four.
        const QSignalBlocker quiet(select_all_box_);
        // Rows that cannot be checked do not count: two checked rows and a disabled one show a
        // tick, while a table with no checkable row shows none.
        select_all_box_->setChecked(checkable > 0 && all_checked);
        return;
    }
    if (!check_box_mode())
        return;
    const double side = scale_design_px(14);
    for (int row = 0; row < rowCount(); ++row) {
        QWidget* host = cellWidget(row, 0);
        auto* pick = host ? host->findChild<CheckBox*>(kPick) : nullptr;
        if (!pick)
            continue;
        // Uses the same top padding and row fraction as the delegate's text, so box and text share
        // a centre line. A slot wider than 14 centres the box: a check size of 20 moves it right
        // by 3 design px.
        const QRectF exact(scale_design_px(1) + scale_design_px(10) + scale_design_px(check_size_ - 14) * 0.5,
                           row_fraction(row) + scale_design_px(1) + scale_design_px(8) + (line_height_ - side) * 0.5,
                           side, side);
        pick->set_indicator_rect(place_fractional(*pick, exact));
    }
}

void ListTable::sync_row_widgets(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    QTableWidgetItem* first = item(row, 0);
    if (check_box_mode() && first) {
        QWidget* host = cellWidget(row, 0);
        if (!host) {
            host = new QWidget(viewport());
            host->setObjectName(kCheckHost);
            auto* pick = new CheckBox(host, 12.5);
            pick->setObjectName(kPick);
            pick->setCursor(Qt::PointingHandCursor);
            // Rows can move after the box is made, so the lambda holds a persistent index; a plain
            // row number would go stale and check the wrong row.
            const QPersistentModelIndex where(model()->index(row, 0));
            connect(pick, &QAbstractButton::toggled, this, [this, where](bool checked) {
                if (!where.isValid())
                    return;
                if (QTableWidgetItem* target = item(where.row(), 0))
                    target->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            });
            setCellWidget(row, 0, host);
            // The host stays transparent so that the plate painted beneath it shows through.
            host->setAutoFillBackground(false);
        }
        // A column-0 widget put there by the owner has no such child and is left alone.
        if (auto* pick = host->findChild<CheckBox*>(kPick)) {
            // The box mirrors the item here; its toggled signal would write back into the item
            // being read.
            const QSignalBlocker quiet(pick);
            pick->setEnabled(first->flags() & Qt::ItemIsEnabled);
            pick->setChecked(row_checked(row));
        }
    }
    const int weight = row_checked(row) ? kWeightSemiBold : kWeightNormal;
    for (int column = 0; column < columnCount(); ++column)
        if (auto* button = qobject_cast<Button*>(cellWidget(row, column)))
            if (button->look().weight != weight)
                button->set_font_weight(weight);
}

void ListTable::toggle_row(int row)
{
    if (!checkable_item(row))
        return;
    QTableWidgetItem* first = item(row, 0);
    // A partially checked item becomes Checked. The change emits itemChanged, which refreshes the
    // widgets and the plate.
    first->setCheckState(first->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void ListTable::set_all_rows(bool checked)
{
    // Each change runs update_check_widgets, so while three unchecked rows are being checked the
    // select-all box goes off, off and then on. The loop relies on the `checked` argument and must
    // not read the box.
    for (int row = 0; row < rowCount(); ++row)
        if (checkable_item(row))
            item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace orvane::ui::components
