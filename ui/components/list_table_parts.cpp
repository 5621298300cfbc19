/*
 * Supplies the drawing and setup that ListTable hands out: a delegate for body cells, a header
 * view, and a function that configures the widget. Both painters ask the table for the content
 * rectangle, elide the text to its width and draw raw glyph runs. The delegate also asks for the
 * cell's font, check state and mouse selection, so it holds no state besides the table pointer.
 * Body cells paint in a fixed order: white ground, plate, text, then selection.
 */
#include "ui/components/list_table_parts.h"

#include "ui/components/design_px.h"
#include "ui/components/list_table.h"
#include "ui/components/style_sheet.h"
#include "ui/components/raw_text.h"
#include "ui/components/text_selection.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QScrollBar>
#include <QTableWidget>

#include <cmath>

namespace orvane::ui::components {

namespace {

// Grey shades of the kit's own text; anything else a page sets is its own.
bool kit_text_colour(const QColor& colour)
{
    // The delegate darkens these shades on a checked row; a colour outside the list keeps its
    // value there.
    for (const char* name : {"#111111", "#6b6b6b", "#9a9a9a", "#c8c8c8"})
        if (colour == QColor(name))
            return true;
    return false;
}

// The foreground role may hold a plain colour or a brush; QTableWidgetItem::setForeground stores a
// brush.
QColor colour_of(const QVariant& value)
{
    if (value.userType() == QMetaType::QColor)
        return value.value<QColor>();
    return value.value<QBrush>().color();
}

}  // namespace

// Right is tested before centre, and anything else falls to the left edge. For content from 100 to
// 200 and an advance of 40, the text starts at 160, 130 or 100.
double aligned_text_x(const QRectF& content, Qt::Alignment alignment, double advance)
{
    if (alignment & Qt::AlignRight)
        return content.right() - advance;
    if (alignment & Qt::AlignHCenter)
        return content.center().x() - advance * 0.5;
    return content.left();
}

// --- ListTableDelegate ---------------------------------------------------

ListTableDelegate::ListTableDelegate(ListTable* table) : QStyledItemDelegate(table), table_(table) {}

ListTableDelegate::~ListTableDelegate() = default;

void ListTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int column = index.column();
    painter->save();
    painter->setClipRect(option.rect, Qt::ReplaceClip);
    // The plate has rounded corners, so the cell needs a ground of its own beneath it.
    painter->fillRect(option.rect, Qt::white);
    table_->paint_plate(*painter, row, option.rect.top());

    const QRectF content = table_->content_rect(QRectF(option.rect), column, true);
    const QRawFont raw = table_->cell_raw_font(index);
    const QString shown = elide_text(raw, index.data(Qt::DisplayRole).toString(), content.width());

    // Rounding each metric separately makes the line a whole number of pixels, and with it the
    // baseline.
    const double ascent = qRound(raw.ascent());
    const double line = qRound(raw.leading()) + ascent + qRound(raw.descent());
    // The row's top is already rounded, so row_fraction restores the lost part before the offset
    // is rounded once. With paddings summing to 11, a fraction of 0.4, a line height of 18 and a
    // line of 16, the offset is 12.4, rounded to 12; an ascent of 13 puts the baseline 25 below
    // the top.
    const double baseline =
        option.rect.top() +
        qRound(scale_design_px(8) + scale_design_px(1) + table_->row_fraction(row) +
               (table_->line_height() - line) * 0.5) +
        ascent;

    const QVariant foreground = index.data(Qt::ForegroundRole);
    QColor colour("#6b6b6b");
    bool custom = false;
    if (foreground.isValid()) {
        colour = colour_of(foreground);
        custom = !kit_text_colour(colour);
    }
    if (table_->row_checked(row) && !custom)
        colour = QColor("#111111");

    // Keeps glyphs and the selection out of the padding; the intersection stays inside the cell
    // clip set above.
    painter->setClipRect(content, Qt::IntersectClip);
    const QPointF origin(table_->cell_text_x(index, content, text_advance(raw, shown)), baseline);
    draw_raw_text(*painter, raw, shown, origin, colour);
    if (table_->selection_index() == index)
        paint_text_selection(table_->selection(), *painter, raw, shown, origin, table_->palette());
    painter->restore();
}

QSize ListTableDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const double advance = text_advance(table_->cell_raw_font(index), index.data(Qt::DisplayRole).toString());
    const double padding = table_->left_padding(index.column()) + table_->right_padding(index.column());
    // The width is that of the full text, rounded up so that a fraction of a pixel does not cause
    // eliding. The height is nominal, since relayout_rows sets the actual one per row.
    return QSize(int(std::ceil(advance + padding)), qRound(table_->pitch()));
}

void ListTableDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

// The base class toggles a checkable item on a click or key press. Here the row's check box or
// ListTable::toggle_row does that, and a second toggle would cancel theirs.
bool ListTableDelegate::editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&)
{
    return false;
}

// --- ListTableHeader -----------------------------------------------------

ListTableHeader::ListTableHeader(ListTable* table) : QHeaderView(Qt::Horizontal, table), table_(table)
{
    setFont(make_ui_font(this, 11.5, kWeightNormal));
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHighlightSections(false);
    setStyleSheet(QStringLiteral("QHeaderView { background:white; border:0; }"
                                 "QHeaderView::section { background:white; border:0; padding:0; }"));
    // Measured after the font is set, since the fixed height below is built from its rounded line.
    const QRawFont raw = ui_raw_font(font(), this);
    const double line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    setFixedHeight(qRound(scale_design_px(4) + scale_design_px(8) + line + 2 * scale_design_px(1) +
                          scale_design_px(2)));
}

ListTableHeader::~ListTableHeader() = default;

void ListTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    painter->setClipRect(rect);
    painter->fillRect(rect, Qt::white);
    // The select-all box lies over section 0, so that section gets its white ground and no text.
    if (!(table_->select_all_box() && logicalIndex == 0)) {
        const QRectF content = table_->content_rect(QRectF(rect), logicalIndex, false);
        const QRawFont raw = ui_raw_font(font(), this);
        const QString shown = elide_text(
            raw, model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString(), content.width());
        const QVariant value = model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole);
        // A column without an alignment of its own uses the default set in the constructor, left.
        const Qt::Alignment alignment = value.isValid() ? Qt::Alignment(value.toInt()) : defaultAlignment();
        const double baseline =
            rect.top() + qRound(scale_design_px(1) + scale_design_px(8)) + qRound(raw.ascent());
        const double x = aligned_text_x(content, alignment, text_advance(raw, shown));
        draw_raw_text(*painter, raw, shown, QPointF(x, baseline), QColor("#9a9a9a"));
    }
    painter->restore();
}

QSize ListTableHeader::sectionSizeFromContents(int logicalIndex) const
{
    const QRawFont raw = ui_raw_font(font(), this);
    const double advance =
        text_advance(raw, model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString());
    const double padding = table_->left_padding(logicalIndex) + table_->right_padding(logicalIndex);
    // The header's height is fixed, so the contents decide the width alone.
    return QSize(int(std::ceil(advance + padding)), height());
}

void set_up_list_table(QTableWidget* table)
{
    table->setFont(make_ui_font(table, 12.5, kWeightNormal));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Item selection is off because ListTable keeps its own selection of text inside one cell.
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    // Hover needs mouse moves with no button held, which Qt delivers only with tracking on.
    table->setMouseTracking(true);
    table->viewport()->setMouseTracking(true);
    // paint_plate and ListTable::paintEvent subtract the scroll bar's value as pixels; scrolling
    // per item would make it a column count.
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The hidden bar still holds the scroll position, and the table's ScrollRail is built on it.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    // Written in design pixels; the horizontal bar is the only native one.
    table->setStyleSheet(scale_style_pixels(QStringLiteral(
        "QTableWidget { background:white; border:0; padding:0; }"
        "QScrollBar:horizontal { background:transparent; height:6px; margin:0; }"
        "QScrollBar::handle:horizontal { background:#e4e4e4; border-radius:3px; min-width:0; }"
        "QScrollBar::handle:horizontal:hover { background:#c9c9c9; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width:0; height:0; "
        "background:transparent; border:0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background:transparent; }")));
}

}  // namespace orvane::ui::components
