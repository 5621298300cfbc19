#pragma once

#include "ui/components/text_selection.h"

#include <QPersistentModelIndex>
#include <QRectF>
#include <QTableWidget>

#include <array>

namespace orvane::ui::components {

class ListSelectAll;

// The table of rented devices on the renewal page (kind 0) and in the
// activation-code dialog (kind 1): six fixed columns (ordinal, name, id,
// package, configuration, remaining time), the list table's row plates and
// cell text selection, and a select-all box in the header. The page does all
// ticking: it puts the row's ordinal in the column-0 item's text, the device
// id in its Qt::UserRole data and the tick in its check state, and wires
// `select_all_box` itself; the table only shows those states.
class DeviceTable : public QTableWidget {
    Q_OBJECT
public:
    // Kind 1 only: a column-5 item whose data under this role is true stays red.
    static constexpr int kAlertRole = Qt::UserRole + 1;

    DeviceTable(QWidget* parent, int kind);
    ~DeviceTable() override;

    // Row heights, the select-all box's state and place; call after every
    // fill and after changing check states in bulk.
    void relayout_rows();

    int kind() const { return kind_; }
    // Per column, the x and width of its text range in unscrolled viewport
    // coordinates.
    QRectF column_range(int column) const { return column_ranges_[column]; }
    // The row's column-0 item is Checked.
    bool row_checked(int row) const;
    int hovered_row() const { return hovered_row_; }
    int plate_height(int row) const;
    double row_fraction(int row) const;
    // Where a cell's shown (elided) text of `advance` starts, scrolled.
    double text_x(int column, double advance) const;
    const TextSelection& selection() const { return selection_; }
    const QPersistentModelIndex& selection_index() const { return selection_index_; }

    // Pages connect its `toggled` themselves.
    ListSelectAll* select_all_box = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void apply_column_widths();
    void place_select_all();
    void forget_selection();

    int kind_;
    std::array<QRectF, 6> column_ranges_;
    TextSelection selection_;
    QPersistentModelIndex selection_index_;
    double text_origin_x_ = 0;
    int hovered_row_ = -1;
};

}  // namespace orvane::ui::components
