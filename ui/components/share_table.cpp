/*
 * Lays out the share list by hand: one set of column rectangles positions both the header cells
 * and the row items. set_rows() stores the data, reuses existing items by index and lets
 * build_rows() create the rest in batches, driven by a zero-interval timer while the table is
 * visible. items_ therefore matches the first part of rows_, index for index, and code that walks
 * rows_ must allow for items not built yet. relayout() is the common last step after data, size,
 * scroll or pick changes, and also refreshes the select-all box.
 */
#include "ui/components/share_table.h"

#include "ui/components/column_widths.h"
#include "ui/components/design_px.h"
#include "ui/components/list_select_all.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/share_cell.h"
#include "ui/components/share_table_item.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariant>

#include <cmath>

namespace orvane::ui::components {

namespace {

struct Column {
    const char* title;
    double min_width;  // design px
    double weight;     // 0: stays at its minimum
};

// share_column_count() has to agree with the length of these arrays, since build_header() and
// column_rects() index them up to that count.
const Column kOwnColumns[] = {
    {"", 64, 0},          {"设备名称", 0, 1.5}, {"编号", 80, 1.1},     {"套餐名称", 48, 0.8},
    {"配置", 0, 1.8},     {"剩余时间", 46, 1.0}, {"授权人", 80, 1.2},   {"授权时间", 46, 1.0},
    {"授权剩余", 46, 1.0}, {"操作", 150, 0},
};
const Column kReceivedColumns[] = {
    {"", 64, 0},      {"设备名称", 0, 1.5}, {"编号", 80, 1.1},   {"套餐名称", 48, 0.8},
    {"配置", 0, 1.8}, {"授权人", 80, 1.2},  {"剩余时间", 46, 1.0}, {"操作", 180, 0},
};
const Column kPreviewColumns[] = {
    {"序号", 28, 0},  {"设备名称", 0, 1.5}, {"编号", 80, 1.1},
    {"套餐名称", 48, 0.8}, {"配置", 0, 1.8}, {"剩余时间", 46, 1.0},
};

const Column* columns_of(int mode)
{
    return mode == 0 ? kOwnColumns : mode == 1 ? kReceivedColumns : kPreviewColumns;
}

// Design px the list needs at least, per mode.
double list_min_width(int mode)
{
    // For modes 1 and 2 this is the sum of column minimums, gaps and side margins: 498 + 7 * 2 +
    // 22 = 534 in mode 1. Changing a column minimum means updating it here too.
    return mode == 0 ? 612 : mode == 1 ? 534 : 234;
}

int list_min_width_px(int mode)
{
    return int(list_min_width(mode) * kDesignScale + 0.5);
}

int inset_of(int mode)
{
    // Real pixels, not design pixels; relayout() takes this off both sides of the list.
    return mode == 0 ? 8 : 0;
}

void make_white(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Rounds each metric separately, as ShareCell::paintEvent() does, so a header cell of this height
// matches the line it centres.
int line_of(const QWidget* widget, double size)
{
    const QRawFont raw = ui_raw_font(make_ui_font(widget, size, kWeightNormal), widget);
    return qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
}

// Lengths are design pixels; the constructor passes the sheet through scale_style_pixels() before
// applying it.
const char kScrollStyle[] =
    "QScrollArea { background:white; border:0; }"
    "QScrollBar:horizontal { background:transparent; height:6px; margin:0; }"
    "QScrollBar::handle:horizontal { background:#e4e4e4; border-radius:3px; min-width:0; }"
    "QScrollBar::handle:horizontal:hover { background:#c9c9c9; }"
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width:0; height:0; "
    "background:transparent; border:0; }"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background:transparent; }";

}  // namespace

ShareTable::ShareTable(QWidget* parent, int view_mode) : QWidget(parent), view_mode_(view_mode)
{
    setObjectName(QStringLiteral("shareTable"));
    setFocusPolicy(Qt::ClickFocus);
    make_white(this);
    setFont(make_ui_font(this, 12.5, kWeightNormal));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, content_top(), 0, 0);
    layout->setSpacing(0);

    // Text line plus vertical spacing; relayout() starts the header cells 1 + 8 design pixels down
    // within this height.
    header_height_ = qRound(line_of(this, 11.5) + scale_design_px(8) + scale_design_px(4) + 2 + scale_design_px(2));
    header_ = new QWidget(this);
    header_->setFixedHeight(header_height_);
    make_white(header_);
    head_ = new QWidget(header_);
    head_->setObjectName(QStringLiteral("shareHead"));
    build_header();
    layout->addWidget(header_, 0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("shareScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(scale_style_pixels(QString::fromUtf8(kScrollStyle)));
    list_host_ = new QWidget(scroll_);
    list_host_->setObjectName(QStringLiteral("shareListHost"));
    make_white(list_host_);
    list_host_->installEventFilter(this);
    scroll_->setWidget(list_host_);
    layout->addWidget(scroll_, 1);
    rail_ = new ScrollRail(scroll_->verticalScrollBar(), scroll_);

    // The header sits outside the scroll area, so it follows horizontal scrolling only because
    // relayout() shifts head_ by the scroll bar's value.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });

    build_timer_ = new QTimer(this);
    // With interval 0 the timer fires once pending events are handled, so input and painting get a
    // turn between batches.
    build_timer_->setInterval(0);
    connect(build_timer_, &QTimer::timeout, this, [this] { build_rows(); });
}

ShareTable::~ShareTable() = default;

void ShareTable::build_header()
{
    // Cells are recreated for the current mode, while the select-all box is created once and
    // afterwards just shown or hidden.
    qDeleteAll(header_cells_);
    header_cells_.clear();
    const Column* columns = columns_of(view_mode_);
    const int n = share_column_count(view_mode_);
    for (int i = 0; i < n; ++i) {
        auto* cell = new ShareCell(QString::fromUtf8(columns[i].title), head_);
        cell->setObjectName(QStringLiteral("shareHeadCell"));
        cell->setProperty("column", i);
        if (i == 0)
            cell->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        else if (i == n - 1 && view_mode_ != 2)
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        else
            cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        cell->setFont(make_ui_font(cell, 11.5, kWeightNormal));
        QPalette palette = cell->palette();
        palette.setColor(QPalette::All, QPalette::WindowText, QColor("#9a9a9a"));
        cell->setPalette(palette);
        // Children added to an already visible parent stay hidden until shown, which matters when
        // the mode changes later.
        cell->show();
        header_cells_.append(cell);
    }
    if (view_mode_ != 2 && !select_all_box_) {
        select_all_box_ = new ListSelectAll(head_);
        select_all_box_->setObjectName(QStringLiteral("shareSelectAll"));
        connect(select_all_box_, &QCheckBox::toggled, this, [this](bool on) { select_all_toggled(on); });
    }
    if (select_all_box_)
        select_all_box_->setVisible(view_mode_ != 2);
}

QVector<QRectF> ShareTable::column_rects(double width) const
{
    const Column* columns = columns_of(view_mode_);
    const int n = share_column_count(view_mode_);
    QVector<double> mins, weights;
    for (int i = 0; i < n; ++i) {
        mins.append(columns[i].min_width);
        weights.append(columns[i].weight);
    }
    // Works in design pixels: 11 of margin on each side and 2 between columns. A list 800 wide
    // with 10 columns leaves 800 - 22 - 18 = 760 to distribute.
    const double available = width / kDesignScale - 22 - 2 * (n - 1);
    const QVector<double> widths = distribute_column_widths(available, mins, weights);
    QVector<QRectF> rects;
    double x = scale_design_px(11);
    for (double design_width : widths) {
        const double w = scale_design_px(design_width);
        rects.append(QRectF(x, 0, w, 0));
        x += w + scale_design_px(2);
    }
    return rects;
}

void ShareTable::relayout()
{
    list_host_->setMinimumWidth(list_min_width_px(view_mode_));
    const int inset = inset_of(view_mode_);
    const int d = list_host_->width() - 2 * inset;
    const QVector<QRectF> columns = column_rects(d);

    head_->setGeometry(inset - scroll_->horizontalScrollBar()->value(), 0, d, header_height_);
    const double cell_top = scale_design_px(1) + scale_design_px(8);
    const int line = line_of(this, 11.5);
    for (int i = 0; i < header_cells_.size() && i < columns.size(); ++i)
        header_cells_[i]->place(QRectF(columns[i].x(), cell_top, columns[i].width(), line));

    if (select_all_box_) {
        select_all_box_->move(qRound(columns[0].x() - scale_design_px(10.75)),
                              (header_height_ - select_all_box_->height()) / 2);
        // Rows that can't be picked don't count. `any` keeps the box unchecked when there is
        // nothing to pick, where `all` alone would still be true.
        bool any = false, all = true;
        for (const ShareRow& row : rows_) {
            if (!row.pickable)
                continue;
            any = true;
            all = all && row.picked;
        }
        // Without blocked signals, setChecked() would run select_all_toggled() and overwrite the
        // picks of all pickable rows.
        const bool blocked = select_all_box_->blockSignals(true);
        select_all_box_->setChecked(any && all);
        select_all_box_->blockSignals(blocked);
        select_all_box_->raise();
    }

    // Positions add up unrounded so that errors don't accumulate; rounding both edges gives the
    // pixel height. With height 30.4 and gap 2, the second row starts at 32.4: top 32, height
    // round(62.8) - 32 = 31, y_offset 0.4.
    double y = 0.0;
    for (ShareTableItem* item : items_) {
        const double h = list_row_height(item);
        const int top = qRound(y);
        item->setGeometry(inset, top, d, qRound(y + h) - top);
        item->column_rects = columns;
        item->y_offset = y - top;
        item->layout_cells();
        y += h + scale_design_px(2);
    }

    // Counts rows_ rather than items_, so the scroll range is right before all rows are built.
    // qMax keeps the gap total at zero for an empty list.
    const int n = rows_.size();
    list_host_->setMinimumHeight(
        qRound(list_row_height(this) * n + scale_design_px(2) * qMax(n - 1, 0)));
    if (empty_view_)
        empty_view_->setGeometry(list_host_->rect());
}

// Must be called in row order, because cells are appended to text_cells_ as they come. Installing
// the filter again on a reused cell doesn't make it run twice.
void ShareTable::adopt_text_cells(ShareTableItem* item)
{
    for (ShareCell* cell : item->text_cells()) {
        text_cells_.append(cell);
        cell->installEventFilter(this);
    }
}

void ShareTable::build_rows()
{
    const int k = items_.size();
    // Continues after the items that exist: 20 rows starting from none are built as 8, 8 and 4.
    const int last = qMin(rows_.size(), k + 8);
    QVector<ShareTableItem*> built;
    for (int i = k; i < last; ++i) {
        // The pick callback captures the index, which stays valid because set_rows() reuses items
        // at the same position. The action handler is looked up at call time, so it may be set
        // after rows are built.
        auto* item = new ShareTableItem(
            rows_[i], i + 1, view_mode_, list_host_, [this, i](bool picked) { pick_row(i, picked); },
            [this](const QString& id, const QString& key) {
                if (action_handler_)
                    action_handler_(id, key);
            },
            [this](const QString& id, const QPoint& at) { open_row_menu(id, at); });
        items_.append(item);
        adopt_text_cells(item);
        built.append(item);
    }
    // New rows get their geometry before they are shown, so they don't flash at a default
    // position.
    relayout();
    for (ShareTableItem* item : built)
        item->show();
    updateGeometry();
    if (items_.size() >= rows_.size())
        build_timer_->stop();
    else
        build_timer_->start();
}

void ShareTable::pick_row(int index, bool picked)
{
    if (index < 0 || index >= rows_.size())
        return;
    rows_[index].picked = picked;
    if (index < items_.size())
        items_[index]->set_picked(picked);
    // Brings the select-all box in line with the new pick before the handler is told.
    relayout();
    updateGeometry();
    if (pick_handler_)
        pick_handler_(rows_[index].id, picked);
}

void ShareTable::select_all_toggled(bool on)
{
    // The handler may replace the rows; walk a copy of the ids.
    QVector<QString> told;
    for (int i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].pickable)
            continue;
        // The pick is stored even for rows without an item; build_rows() hands it over when it
        // creates them.
        rows_[i].picked = on;
        if (i < items_.size())
            items_[i]->set_picked(on);
        told.append(rows_[i].id);
    }
    if (pick_handler_) {
        // The copy keeps the running function alive if the handler installs another one.
        const PickHandler handler = pick_handler_;
        for (const QString& id : told)
            handler(id, on);
    }
    relayout();
    updateGeometry();
}

// Hides the widget at once but delays its deletion, since the call may come from one of its own
// callbacks. While menu_depth_ is above zero it is queued in doomed_ instead of being scheduled
// for deletion.
void ShareTable::discard(QWidget* widget)
{
    widget->hide();
    if (menu_depth_ > 0)
        doomed_.append(widget);
    else
        widget->deleteLater();
}

void ShareTable::set_rows(const QVector<ShareRow>& rows)
{
    // Stops batch building and drops the raw cell pointers and selection anchor first, as they
    // refer to rows that may be discarded below.
    build_timer_->stop();
    text_cells_.clear();
    anchor_cell_ = -1;
    dragging_ = false;
    const QVector<ShareTableItem*> old = items_;
    items_.clear();
    rows_ = rows;
    if (empty_view_)
        empty_view_->setVisible(rows_.isEmpty());

    int reused = 0;
    if (!rows_.isEmpty()) {
        for (int i = 0; i < old.size() && i < rows_.size(); ++i) {
            ShareTableItem* item = old[i];
            // Reuse ends at the first item made for another view mode; that item and all after it
            // are discarded.
            if (!item || item->view_mode() != view_mode_)
                break;
            item->update_row(rows_[i], i + 1);
            items_.append(item);
            adopt_text_cells(item);
            reused = i + 1;
        }
    }
    for (int i = reused; i < old.size(); ++i)
        discard(old[i]);

    // With 5 reused items and 20 rows, this builds up to 13 now and the timer does the rest. A
    // hidden table leaves the building to showEvent().
    if (isVisible()) {
        build_rows();
    } else {
        relayout();
        updateGeometry();
    }
}

// Rebuilds just the header. Existing row items keep their old mode until the next set_rows(),
// whose mode check discards them.
void ShareTable::set_view_mode(int view_mode)
{
    if (view_mode == view_mode_)
        return;
    view_mode_ = view_mode;
    layout()->setContentsMargins(0, content_top(), 0, 0);
    build_header();
    relayout();
    updateGeometry();
    update();
}

void ShareTable::set_pick_handler(PickHandler handler)
{
    pick_handler_ = std::move(handler);
}

void ShareTable::set_action_handler(ActionHandler handler)
{
    action_handler_ = std::move(handler);
}

void ShareTable::set_batch_action_handler(ActionHandler handler)
{
    batch_action_handler_ = std::move(handler);
}

// setParent() hides the widget, so visibility is set again from the current rows. Null clears the
// stored pointer.
void ShareTable::set_empty_view(QWidget* widget)
{
    empty_view_ = widget;
    if (!widget)
        return;
    widget->setParent(list_host_);
    widget->setGeometry(list_host_->rect());
    widget->setVisible(rows_.isEmpty());
}

// Returns the first match if ids repeat, or -1 if there is none.
int ShareTable::row_index(const QString& id) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id)
            return i;
    }
    return -1;
}

// Width 0 states no preference. The height covers all rows, built or not, so it doesn't grow with
// each batch.
QSize ShareTable::sizeHint() const
{
    const int n = rows_.size();
    return QSize(0, content_top() + header_height_ +
                        qRound(list_row_height(this) * n + scale_design_px(2) * qMax(n - 1, 0)));
}

// The header alone is the minimum, as the list below can scroll.
QSize ShareTable::minimumSizeHint() const
{
    return QSize(0, content_top() + header_height_);
}

void ShareTable::paintEvent(QPaintEvent*)
{
    if (view_mode_ != 0)
        return;
    // The rule in the layout's one-pixel top margin.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), QColor("#e8e8e8"));
}

void ShareTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ShareTable::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Picks up building that set_rows() put off or hideEvent() interrupted.
    if (items_.size() < rows_.size())
        build_rows();
}

void ShareTable::hideEvent(QHideEvent* event)
{
    // Items built so far are kept; showEvent() continues after them.
    build_timer_->stop();
    QWidget::hideEvent(event);
}

}  // namespace orvane::ui::components
