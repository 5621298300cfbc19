#pragma once

#include "ui/components/list_row.h"
#include "ui/components/share_row.h"

#include <QPoint>
#include <QRectF>
#include <QVector>

#include <functional>

namespace orvane::ui::components {

class Button;
class ShareCell;

// Column count of a share table view mode: 10, 8 or 6.
int share_column_count(int view_mode);

// One row of the share table: a list-row plate with a cell per column and,
// in modes 0 and 1, right-aligned text buttons in the last column. It only
// reports clicks through the table's callbacks; the table sets its state.
class ShareTableItem : public ListRow {
    Q_OBJECT
public:
    using PickCallback = std::function<void(bool picked)>;
    using ActionCallback = std::function<void(const QString& id, const QString& key)>;
    using MenuCallback = std::function<void(const QString& id, const QPoint& global_pos)>;

    ShareTableItem(const ShareRow& row, int number, int view_mode, QWidget* parent, PickCallback on_pick,
                   const ActionCallback& on_action, MenuCallback on_menu);
    ~ShareTableItem() override;

    // Reuse for another record: texts in place, buttons rebuilt only when the
    // actions changed (then with revoke allowed until the table's blocks run).
    void update_row(const ShareRow& row, int number);
    void set_picked(bool picked);
    // Places cells and buttons on `column_rects`, shifted down by `y_offset`.
    void layout_cells();
    // The cells that take part in the table's text selection.
    QVector<ShareCell*> text_cells() const;
    int view_mode() const { return view_mode_; }
    const ShareRow& row() const { return row_; }
    const QVector<ShareCell*>& cells() const { return cells_; }
    const QVector<Button*>& action_buttons() const { return action_buttons_; }

    // Set by the table before layout_cells: column rectangles in row
    // coordinates (x and width count) and the row's sub-pixel offset.
    QVector<QRectF> column_rects;
    double y_offset = 0;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString cell_text(int column, int number) const;
    void build_buttons(bool apply_revoke_block);

    ShareRow row_;
    int view_mode_;
    PickCallback on_pick_;
    ActionCallback on_action_;
    MenuCallback on_menu_;
    QVector<ShareCell*> cells_;
    QVector<Button*> action_buttons_;
};

}  // namespace orvane::ui::components
