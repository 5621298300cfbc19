#pragma once

#include "ui/components/text_selection.h"

#include <QPersistentModelIndex>
#include <QTableWidget>
#include <QVector>

namespace orvane::ui::components {

class ListSelectAll;
class ScrollRail;

// The kit's table. Rows are rounded plates on a fractional pitch rather than
// grid cells; column widths are shared out by weight above per-column
// minimums. With `row_check` a row carries a check state in the check-state
// role of its column-0 item, shown by a check box in the first column or,
// after set_checkable, by the plate itself (a click toggles the row). The
// items hold the check state; every box and plate only shows it.
class ListTable : public QTableWidget {
    Q_OBJECT
public:
    // Horizontal header data roles: extra left and right inset of a column's
    // cell text, in design px (unset reads as 0).
    static constexpr int kLeftInsetRole = Qt::UserRole + 21;
    static constexpr int kRightInsetRole = Qt::UserRole + 22;

    ListTable(QWidget* parent, bool row_check);
    ~ListTable() override;

    // Minimum widths and weights in design px, one entry per column; the
    // columns are laid out for at least `min_total_width` and the table
    // scrolls sideways below it. Empty lists leave the widths alone.
    void set_columns(QVector<double> min_widths, QVector<double> weights, double min_total_width);
    // Plate mode: a click anywhere in a row toggles it; optionally a select-all
    // box replaces the header's first section. Call at most once.
    void set_checkable(bool with_select_all);
    // Design px between neighbouring columns' texts, and the check-box slot.
    void set_check_metrics(double column_gap, double check_size);
    void set_column_left_inset(int column, double inset);
    void set_column_right_inset(int column, double inset);
    // Row heights, check widgets and button weights; call after each fill.
    void relayout_rows();

    bool row_check() const { return row_check_; }
    bool click_to_check() const { return click_to_check_; }
    bool check_box_mode() const { return row_check_ && !click_to_check_; }
    ListSelectAll* select_all_box() const { return select_all_box_; }
    ScrollRail* scroll_rail() const { return rail_; }
    int hovered_row() const { return hovered_row_; }

    // Row geometry, in pixels: the fractional pitch, a row's plate height and
    // the fraction by which positions inside the row are shifted.
    double pitch() const { return pitch_; }
    double line_height() const { return line_height_; }
    int plate_height(int row) const;
    double row_fraction(int row) const;
    // The row's column-0 item is Checked (never in tables without row checks).
    bool row_checked(int row) const;
    // Space beside a column's text in pixels, the check-box slot included
    // (the insets of the header data roles are not).
    double left_padding(int column) const;
    double right_padding(int column) const;
    // Where a cell's text goes: `body` cells take both insets, the header
    // only the right one.
    QRectF content_rect(const QRectF& cell, int column, bool body) const;
    // A row's plate over the whole row, cut by the painter's clip.
    void paint_plate(QPainter& painter, int row, int top) const;
    // How a cell's text is set: its raw font (FontRole or the body font),
    // its horizontal alignment, and where a text of `advance` starts.
    QRawFont cell_raw_font(const QModelIndex& index) const;
    Qt::Alignment cell_alignment(const QModelIndex& index) const;
    double cell_text_x(const QModelIndex& index, const QRectF& content, double advance) const;

    // The mouse selection inside one cell's text.
    const TextSelection& selection() const { return selection_; }
    const QPersistentModelIndex& selection_index() const { return selection_index_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void refresh_metrics();
    void apply_column_widths();
    void update_check_widgets();
    void sync_row_widgets(int row);
    bool checkable_item(int row) const;
    void toggle_row(int row);
    void set_all_rows(bool checked);
    void forget_pointer();

    bool row_check_;
    bool click_to_check_ = false;
    ListSelectAll* select_all_box_ = nullptr;
    TextSelection selection_;
    QPersistentModelIndex selection_index_;
    double text_origin_x_ = 0;
    QVector<double> min_widths_;
    QVector<double> weights_;
    double min_total_width_ = 0;
    double column_gap_ = 9.0;
    double check_size_ = 14.0;
    int hovered_row_ = -1;
    double pitch_ = 0;
    double line_height_ = 0;
    double row_height_ = 0;
    ScrollRail* rail_ = nullptr;
};

}  // namespace orvane::ui::components
