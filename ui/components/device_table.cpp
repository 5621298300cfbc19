/*
 * Paints a six-column table with its own delegate and header, from column positions that keep
 * their fractions instead of Qt's whole-pixel cells. A resize recomputes those ranges in
 * apply_column_widths(). A change in column 0 reaches relayout_rows(), which sets the row heights
 * and derives the select-all box from the rows' check states. The delegate and the mouse press
 * both ask text_x() where a text starts, so that a selection lines up with the painted glyphs.
 * Removed rows or a model reset drop the selection and the hovered row.
 */
#include "ui/components/device_table.h"

#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/list_select_all.h"
#include "ui/components/list_table_parts.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/typography.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace orvane::ui::components {

namespace {

double s(double design) { return scale_design_px(design); }

// Widths are in design pixels and go with the weights to distribute_column_widths(); font_kind is
// handed to cell_font(), and colour is the text colour of an ordinary cell.
struct Column {
    const char* label;
    double min_width;
    double weight;
    int font_kind;
    const char* colour;
};

// The index here is the column number, and the code below tests for columns 0 and 5 by number, so
// a new order must be carried there too.
const Column kColumns[6] = {
    {"", 64, 0, 0, "#c8c8c8"},
    {"设备名称", 0, 1.5, 1, "#6b6b6b"},
    {"编号", 80, 1.1, 3, "#9a9a9a"},
    {"套餐名称", 48, 0.8, 2, "#6b6b6b"},
    {"配置", 0, 1.8, 2, "#6b6b6b"},
    {"剩余时间", 46, 1.0, 2, "#6b6b6b"},
};

// Column 0's ordinal moves left under the select-all box.
double ordinal_shift() { return s(10.76); }

// Two characters long: paint() cuts a matching text by exactly 2 to get the number.
const QString kDays = QStringLiteral(" 天");

QFont column_font(const QWidget* table, int column)
{
    return cell_font(table, kColumns[column].font_kind);
}

class DeviceTableDelegate : public QStyledItemDelegate {
public:
    explicit DeviceTableDelegate(DeviceTable* table) : QStyledItemDelegate(table), table_(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        const int column = index.column();
        const QRect cell = option.rect;
        painter->save();
        painter->setClipRect(cell);
        painter->fillRect(cell, Qt::white);

        const bool checked = table_->row_checked(row);
        const bool hovered = table_->isEnabled() && row == table_->hovered_row();
        const int scroll = table_->horizontalScrollBar()->value();
        // The plate spans the whole row from -scroll and is painted again for each cell. The clip
        // lets through just that cell's slice, so the slices join into one plate.
        paint_row_background(*painter,
                             QRectF(-scroll, cell.top(), table_->horizontalHeader()->length(), table_->plate_height(row)),
                             checked, hovered);

        const QRawFont raw = ui_raw_font(column_font(table_, column), table_);
        const QRectF range = table_->column_range(column).translated(-scroll, 0);
        const QString shown = elide_text(raw, index.data(Qt::DisplayRole).toString(), range.width());
        const double x = table_->text_x(column, text_advance(raw, shown));
        const double line = qRound(raw.descent()) + qRound(raw.ascent()) + qRound(raw.leading());
        // row_fraction() puts back what the row's top lost in rounding, so the text follows the
        // exact pitch until its own rounding.
        const double baseline =
            cell.top() +
            qRound(s(1) + table_->row_fraction(row) + s(8) + (ui_line_height(table_) - line) * 0.5) +
            qRound(raw.ascent());

        QColor colour(QLatin1String(kColumns[column].colour));
        // The alert colour is tested first, so a checked row still shows it.
        const bool alert = table_->kind() == 1 && column == 5 && index.data(DeviceTable::kAlertRole).toBool();
        if (alert)
            colour = QColor(QStringLiteral("#b2463e"));
        else if (checked)
            colour = QColor(QStringLiteral("#111111"));

        if (table_->kind() == 0 && column == 5 && shown.endsWith(kDays)) {
            // Numbers of up to three digits end on one x, "天" starts on one x.
            const QString number = shown.left(shown.size() - 2);
            // With digits 7 wide, a unit of 12, a gap of 5 and a centre at 100, right is 100 - 19
            // + 21 = 102: "7" starts at 95, "365" at 81 and the unit at 107.
            const double digits = 3 * text_advance(raw, QStringLiteral("0"));
            const double day = text_advance(raw, QStringLiteral("天"));
            const double right = range.center().x() - (s(4) + digits + day) * 0.5 + digits;
            draw_raw_text(*painter, raw, number, QPointF(right - text_advance(raw, number), baseline), colour);
            draw_raw_text(*painter, raw, QStringLiteral("天"), QPointF(right + s(4), baseline), colour);
        } else {
            draw_raw_text(*painter, raw, shown, QPointF(x, baseline), colour);
            if (table_->selection_index() == index)
                paint_text_selection(table_->selection(), *painter, raw, shown, QPointF(x, baseline),
                                     table_->palette());
        }
        painter->restore();
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }

    // Returning false turns off the base delegate's handling, which would toggle a checkable item
    // on a click; check states have to be set through the items.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }

private:
    DeviceTable* table_;
};

class DeviceTableHeader : public QHeaderView {
public:
    explicit DeviceTableHeader(DeviceTable* table) : QHeaderView(Qt::Horizontal, table), table_(table)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setHighlightSections(false);
        setSectionsClickable(false);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setStyleSheet(QStringLiteral("QHeaderView { background:white; border:0; }"
                                     "QHeaderView::section { background:white; border:0; }"));
        const QRawFont raw = ui_raw_font(make_ui_font(this, 11.5, kWeightNormal), this);
        const double line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
        // Kind 1 needs one more pixel for the line that paintSection() draws along the top.
        setFixedHeight(qRound(s(4) + s(8) + line + 2 * s(1) + s(2)) + (table->kind() == 1 ? 1 : 0));
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override
    {
        painter->save();
        painter->setClipRect(rect);
        painter->fillRect(rect, Qt::white);
        const bool lined = table_->kind() == 1;
        if (lined)
            painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), QColor(QStringLiteral("#e8e8e8")));
        if (section > 0) {
            const QRawFont raw = ui_raw_font(make_ui_font(this, 11.5, kWeightNormal), this);
            const double baseline =
                rect.top() + (lined ? 1 : 0) + qRound(raw.ascent()) + qRound(s(1) + s(8));
            draw_raw_text(*painter, raw, model()->headerData(section, Qt::Horizontal).toString(),
                          QPointF(table_->column_range(section).left() - offset(), baseline),
                          QColor(QStringLiteral("#9a9a9a")));
        }
        painter->restore();
    }

private:
    DeviceTable* table_;
};

}  // namespace

DeviceTable::DeviceTable(QWidget* parent, int kind) : QTableWidget(parent), kind_(kind)
{
    setColumnCount(6);
    QStringList labels;
    for (const Column& column : kColumns)
        labels.append(QString::fromUtf8(column.label));
    setHorizontalHeaderLabels(labels);
    setHorizontalHeader(new DeviceTableHeader(this));
    setItemDelegate(new DeviceTableDelegate(this));
    set_up_list_table(this);
    // Lets a section be as narrow as its computed width; a larger minimum would widen it and part
    // it from its range.
    horizontalHeader()->setMinimumSectionSize(0);

    // The box must exist before apply_column_widths() runs below, since that places it.
    select_all_box = new ListSelectAll(horizontalHeader()->viewport());
    select_all_box->setObjectName(QStringLiteral("purchaseRenewSelectAll"));
    select_all_box->setCursor(Qt::PointingHandCursor);

    // Check states sit in column 0, so a change there can alter the select-all box; elsewhere a
    // repaint is enough.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 0)
            relayout_rows();
        else
            viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &DeviceTable::place_select_all);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &DeviceTable::forget_selection);
    connect(model(), &QAbstractItemModel::modelReset, this, &DeviceTable::forget_selection);
    new ScrollRail(verticalScrollBar(), this);
    apply_column_widths();
}

DeviceTable::~DeviceTable()
{
    // The model outlives this part of the table and signals while it goes.
    disconnect(model(), nullptr, this, nullptr);
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
}

void DeviceTable::forget_selection()
{
    selection_.clear();
    selection_index_ = QPersistentModelIndex();
    hovered_row_ = -1;
    viewport()->update();
}

void DeviceTable::apply_column_widths()
{
    QVector<double> minimums;
    QVector<double> weights;
    for (const Column& column : kColumns) {
        minimums.append(column.min_width);
        weights.append(column.weight);
    }
    // Design pixels left for the columns: 22 is the margin of 11 at both ends, 10 the five gaps of
    // 2. A viewport of 1320 gives 1000 - 32 = 968.
    const double available = viewport()->width() / kDesignScale - 22 - 10;
    const QVector<double> widths = distribute_column_widths(available, minimums, weights);
    double x = s(11);
    int previous = 0;
    for (int i = 0; i < 6; ++i) {
        const double width = s(widths[i]);
        column_ranges_[i] = QRectF(x, 0, width, 0);
        x += width + (i < 5 ? s(2) : s(11));
        // Rounding the running edge, not the width, keeps errors from adding up: edges at 100.4,
        // 200.8 and 301.2 give sections of 100, 101 and 100. The exact positions stay in
        // column_ranges_ for painting.
        const int edge = qRound(x);
        setColumnWidth(i, edge - previous);
        previous = edge;
    }
    place_select_all();
    viewport()->update();
    // The header draws its labels from the same ranges, so it needs a repaint even if the section
    // widths came out unchanged.
    horizontalHeader()->viewport()->update();
}

void DeviceTable::place_select_all()
{
    select_all_box->move(qRound(column_ranges_[0].left() - s(10.75)) - horizontalScrollBar()->value(),
                         (horizontalHeader()->height() - select_all_box->height()) / 2);
    select_all_box->show();
}

void DeviceTable::relayout_rows()
{
    const double pitch = list_row_pitch(this);
    // An empty table leaves the box unchecked.
    bool all_checked = rowCount() > 0;
    for (int row = 0; row < rowCount(); ++row) {
        // Row edges are rounded, not heights: a pitch of 40.4 gives rows of 40, 41 and 40, ending
        // at 121 against an exact 121.2.
        setRowHeight(row, qRound(pitch * row + pitch) - qRound(pitch * row));
        all_checked = all_checked && row_checked(row);
    }
    {
        // The box just mirrors the rows here; with its signals on, listeners could take this for a
        // click on it.
        const QSignalBlocker quiet(select_all_box);
        select_all_box->setChecked(all_checked);
    }
    place_select_all();
    viewport()->update();
}

bool DeviceTable::row_checked(int row) const
{
    const QTableWidgetItem* first = item(row, 0);
    return first && first->checkState() == Qt::Checked;
}

// Measured from the row's rounded top to the plate's rounded bottom: with a pitch of 40.4 and a
// row height of 38.3, row 1 gives 79 - 40 = 39 and row 2 gives 119 - 81 = 38.
int DeviceTable::plate_height(int row) const
{
    const double pitch = list_row_pitch(this);
    return qRound(pitch * row + list_row_height(this)) - qRound(pitch * row);
}

// Can be negative: at a pitch of 40.4 row 1 gives 0.4, while row 2, whose top 80.8 rounds to 81,
// gives -0.2.
double DeviceTable::row_fraction(int row) const
{
    const double pitch = list_row_pitch(this);
    return pitch * row - qRound(pitch * row);
}

// The result is in viewport coordinates, with scrolling already taken off. The advance must be
// that of the elided text, as the centred columns place the text by it.
double DeviceTable::text_x(int column, double advance) const
{
    const QRectF range = column_ranges_[column].translated(-horizontalScrollBar()->value(), 0);
    if (column == 0)
        return range.center().x() - advance * 0.5 - ordinal_shift();
    if (column == 5 && kind_ == 0)
        return range.center().x() - advance * 0.5;
    return range.left();
}

void DeviceTable::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    apply_column_widths();
}

bool DeviceTable::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        selection_index_ = indexAt(mouse->pos());
        if (selection_index_.isValid()) {
            const int column = selection_index_.column();
            const QRawFont raw = ui_raw_font(column_font(this, column), this);
            // Selection runs over the whole text; the origin is that of the
            // shown text as the column places it (the day split aside).
            const QString text = selection_index_.data(Qt::DisplayRole).toString();
            const QString shown = elide_text(raw, text, column_ranges_[column].width());
            text_origin_x_ = text_x(column, text_advance(raw, shown));
            // The press is given relative to the text's start, and text_origin_x_ is kept for the
            // pointer events that follow. The event then still goes to the base class.
            selection_.begin(text, raw, mouse->pos().x() - text_origin_x_, mouse->pos());
            viewport()->update();
        }
        break;
    }
    default:
        // True means the helper used the event up, and the base class does not see it.
        if (handle_cell_selection_pointer(event, *this, selection_, text_origin_x_, hovered_row_))
            return true;
        break;
    }
    return QTableWidget::viewportEvent(event);
}

void DeviceTable::keyPressEvent(QKeyEvent* event)
{
    // The selection is offered the key first; a key it takes is followed by a repaint and does not
    // reach the table.
    if (handle_selection_key(event, selection_, selection_index_.isValid())) {
        viewport()->update();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

}  // namespace orvane::ui::components
