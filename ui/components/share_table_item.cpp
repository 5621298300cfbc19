/*
 * Builds and reuses one table row. The constructor makes the cells first, then the buttons, then
 * applies the picked look, which needs both. update_row later swaps the record in place, and pick
 * and menu requests leave through callbacks, so the row changes its own state only when update_row
 * or set_picked is called. Positions come from layout_cells, which reads column_rects and y_offset
 * and does nothing until column_rects is filled.
 */
#include "ui/components/share_table_item.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/share_cell.h"
#include "ui/components/typography.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QVariant>

namespace orvane::ui::components {

namespace {

const char kRevoke[] = "revoke";

// Font kind of a column's cells: running number, device name, device number,
// then the rest.
int cell_kind(int column)
{
    switch (column) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    default: return 2;
    }
}

// The picked state wins over the kind. Kinds 1 and 2 share the default grey.
QColor cell_colour(int kind, bool picked)
{
    if (picked)
        return QColor("#111111");
    switch (kind) {
    case 0: return QColor("#c8c8c8");
    case 3: return QColor("#9a9a9a");
    default: return QColor("#6b6b6b");
    }
}

}  // namespace

// Every value other than 0 and 1 gives 6.
int share_column_count(int view_mode)
{
    return view_mode == 0 ? 10 : view_mode == 1 ? 8 : 6;
}

ShareTableItem::ShareTableItem(const ShareRow& row, int number, int view_mode, QWidget* parent,
                               PickCallback on_pick, const ActionCallback& on_action, MenuCallback on_menu)
    : ListRow(parent),
      row_(row),
      view_mode_(view_mode),
      on_pick_(std::move(on_pick)),
      on_action_(on_action),
      on_menu_(std::move(on_menu))
{
    setObjectName(QStringLiteral("shareRow"));
    setProperty("id", row_.id);
    setFrameStyle(0);
    if (view_mode_ != 2)
        setCursor(Qt::PointingHandCursor);

    const int n = share_column_count(view_mode_);
    for (int i = 0; i < n; ++i) {
        auto* cell = new ShareCell(cell_text(i, number), this);
        cell->setObjectName(QStringLiteral("shareCell"));
        cell->setProperty("column", i);
        // The last column is right-aligned only where it holds buttons: column 9 in mode 0 and
        // column 7 in mode 1. In mode 2 column 5 is ordinary text and stays left-aligned.
        if (i == 0)
            cell->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        else if (i == n - 1 && view_mode_ != 2)
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        else
            cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        cells_.append(cell);
    }
    build_buttons(true);
    set_picked(view_mode_ != 2 && row_.picked);
}

ShareTableItem::~ShareTableItem() = default;

QString ShareTableItem::cell_text(int column, int number) const
{
    if (column == 0)
        return QString::number(number);
    // Column 0 is the running number, so column c reads text c - 1. With 8 texts, columns 1 to 8
    // are filled from them and column 9 falls through to the placeholder below.
    if (column <= row_.cells.size())
        return row_.cells.at(column - 1);
    // The actions column stays blank for the buttons.
    return row_.actions.isEmpty() ? QStringLiteral("--") : QString();
}

// Appends to action_buttons_ without clearing it, so a rebuild has to empty the list first.
void ShareTableItem::build_buttons(bool apply_revoke_block)
{
    if (view_mode_ == 2)
        return;
    for (const ShareRowAction& action : row_.actions) {
        auto* button = new Button(action.text, ButtonText, this);
        button->setObjectName(QStringLiteral("shareAction"));
        button->setProperty("key", action.key);
        button->setProperty("id", row_.id);
        button->setProperty("secondary", action.secondary);
        button->set_font_size(12);
        button->set_text_color(QColor(action.secondary ? "#6b6b6b" : "#111111"));
        button->set_hover_underline(true);
        // The block reason serves twice: empty means enabled, and any text disables the button and
        // becomes its tooltip.
        if (apply_revoke_block && action.key == QLatin1String(kRevoke)) {
            button->setEnabled(row_.revoke_block.isEmpty());
            button->setToolTip(row_.revoke_block);
        }
        // Copied because `action` refers into row_.actions, which update_row replaces while the
        // button may live on.
        const QString key = action.key;
        // Reports the id the row shows at the time of the click.
        connect(button, &QPushButton::clicked, this, [this, key] {
            if (on_action_)
                on_action_(row_.id, key);
        });
        action_buttons_.append(button);
    }
}

void ShareTableItem::update_row(const ShareRow& row, int number)
{
    // Must be compared before row_ is overwritten; afterwards both sides would be the same list.
    const bool same_actions = row.actions == row_.actions;
    row_ = row;
    setProperty("id", row_.id);
    for (int i = 0; i < cells_.size(); ++i)
        cells_[i]->setText(cell_text(i, number));
    if (!same_actions) {
        for (Button* button : action_buttons_) {
            // Detaching takes the old button out of the row's children at once, so a search by
            // object name no longer finds it. Deletion waits for the event loop because the
            // button's own click may still be running.
            button->hide();
            button->setParent(nullptr);
            button->deleteLater();
        }
        action_buttons_.clear();
        build_buttons(false);
        // Children added to a parent that is already visible stay hidden until shown.
        for (Button* button : action_buttons_)
            button->show();
    }
    for (Button* button : action_buttons_)
        button->setProperty("id", row_.id);
    // Lays out only when the picked state changes; otherwise rebuilt buttons wait for the next
    // layout_cells.
    set_picked(view_mode_ != 2 && row_.picked);
}

void ShareTableItem::set_picked(bool picked)
{
    row_.picked = picked;
    // The dynamic property records what was last applied to the widgets, apart from row_.picked,
    // which update_row may already have overwritten. An invalid value means nothing was applied
    // yet, so a first false still sets fonts and colours.
    const QVariant applied = property("picked");
    if (applied.isValid() && applied.toBool() == picked)
        return;
    setProperty("picked", picked);
    set_selected(picked);
    for (int i = 0; i < cells_.size(); ++i) {
        ShareCell* cell = cells_[i];
        const int kind = cell_kind(i);
        cell->setFont(cell_font(cell, kind));
        QPalette palette = cell->palette();
        palette.setColor(QPalette::All, QPalette::WindowText, cell_colour(kind, picked));
        cell->setPalette(palette);
    }
    for (Button* button : action_buttons_)
        button->set_font_weight(kWeightNormal);
    layout_cells();
}

void ShareTableItem::layout_cells()
{
    if (column_rects.isEmpty())
        return;
    const double y0 = y_offset + scale_design_px(1) + scale_design_px(8);
    const double h = ui_line_height(this);
    // Guards against a rectangle list shorter or longer than the cells; the last usable column
    // also gives the buttons' right edge.
    const int n = qMin(cells_.size(), column_rects.size());
    for (int i = 0; i < n; ++i) {
        const QRectF& column = column_rects.at(i);
        double x = column.x();
        // The running number sits centred a little left of its column.
        if (i == 0 && view_mode_ != 2)
            x -= scale_design_px(10.76);
        cells_[i]->place(QRectF(x, y0, column.width(), h));
    }
    const double gap = scale_design_px(view_mode_ == 0 ? 10 : 12);
    double r = column_rects.at(n - 1).x() + column_rects.at(n - 1).width();
    // Runs from the right so that the last action ends at the column edge. With r = 500, a gap of
    // 10 and widths 30 and 40, the second button takes 460 to 500 and the first 420 to 450.
    for (int i = action_buttons_.size() - 1; i >= 0; --i) {
        Button* button = action_buttons_[i];
        const double w = text_advance(ui_raw_font(make_ui_font(button, 12, kWeightNormal), button), button->text());
        button->set_geometry_f(QRectF(r - w, y0, w, h));
        r -= w + gap;
    }
}

// Leaves out the running number and, except in mode 2, the actions column: mode 0 yields cells 1
// to 8, mode 2 cells 1 to 5.
QVector<ShareCell*> ShareTableItem::text_cells() const
{
    QVector<ShareCell*> result;
    const int end = view_mode_ == 2 ? cells_.size() : cells_.size() - 1;
    for (int i = 1; i < end; ++i)
        result.append(cells_[i]);
    return result;
}

void ShareTableItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && view_mode_ != 2 &&
        row_.pickable) {
        event->accept();
        // Only proposes the opposite state. row_.picked changes when set_picked or update_row is
        // called.
        if (on_pick_)
            on_pick_(!row_.picked);
        return;
    }
    ListRow::mouseReleaseEvent(event);
}

void ShareTableItem::contextMenuEvent(QContextMenuEvent* event)
{
    if (view_mode_ == 2 || !row_.pickable || !on_menu_) {
        ListRow::contextMenuEvent(event);
        return;
    }
    event->accept();
    // Last: the menu runs a nested loop.
    on_menu_(row_.id, event->globalPos());
}

}  // namespace orvane::ui::components
