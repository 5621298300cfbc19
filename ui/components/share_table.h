#pragma once

#include "ui/components/share_row.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QVector>
#include <QWidget>

#include <functional>

class QScrollArea;
class QTimer;

namespace orvane::ui::components {

class ListSelectAll;
class ScrollRail;
class ShareCell;
class ShareTableItem;

// The list of device share grants: a hand-laid header strip over a scroll
// area of share rows, in three view modes (0: own devices, 1: received
// grants, 2: read-only preview). Rows are built eight per event-loop turn and
// reused in order on refresh; rows can be picked, carry text buttons and a
// right-click menu, and cell text can be selected across cells and rows.
// Everything the user does comes back through the three handlers.
class ShareTable : public QWidget {
    Q_OBJECT
public:
    using PickHandler = std::function<void(const QString& id, bool picked)>;
    using ActionHandler = std::function<void(const QString& id, const QString& key)>;

    ShareTable(QWidget* parent, int view_mode);
    ~ShareTable() override;

    void set_rows(const QVector<ShareRow>& rows);
    void set_view_mode(int view_mode);
    void set_pick_handler(PickHandler handler);
    void set_action_handler(ActionHandler handler);
    void set_batch_action_handler(ActionHandler handler);
    void set_row_notes(const QHash<QString, QString>& notes);
    void set_revoke_blocks(const QHash<QString, QString>& reasons);
    // Shown over the list while there are no rows; the table takes it.
    void set_empty_view(QWidget* widget);

    // The row menu of `id` at `global_pos`; returns once it closed.
    void open_row_menu(const QString& id, const QPoint& global_pos);
    // The selected text of all cells: cells of a row joined by tabs, rows by
    // line feeds.
    QString selection_text() const;

    int view_mode() const { return view_mode_; }
    const QVector<ShareRow>& rows() const { return rows_; }
    const QVector<ShareTableItem*>& items() const { return items_; }
    const QVector<ShareCell*>& header_cells() const { return header_cells_; }
    ListSelectAll* select_all_box() const { return select_all_box_; }
    QWidget* header() const { return header_; }
    QWidget* head() const { return head_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QWidget* list_host() const { return list_host_; }
    int header_height() const { return header_height_; }
    // Column rectangles for a list width in pixels (x and width count).
    QVector<QRectF> column_rects(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build_header();
    void relayout();
    void build_rows();
    void pick_row(int index, bool picked);
    void select_all_toggled(bool on);
    void adopt_text_cells(ShareTableItem* item);
    int row_index(const QString& id) const;
    int content_top() const { return view_mode_ == 0 ? 1 : 0; }
    // Cross-cell selection.
    int text_cell_index(QObject* watched) const;
    bool text_cell_event(int index, QEvent* event);
    void extend_selection(const QPoint& global_pos);
    void clear_selection();
    bool copy_key(QKeyEvent* event);
    void discard(QWidget* widget);

    ListSelectAll* select_all_box_ = nullptr;
    QVector<ShareCell*> text_cells_;
    int anchor_cell_ = -1;
    int anchor_boundary_ = 0;
    QPoint press_global_;
    bool dragging_ = false;
    int view_mode_;
    QWidget* header_ = nullptr;
    QWidget* head_ = nullptr;
    QVector<ShareCell*> header_cells_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_host_ = nullptr;
    QPointer<QWidget> empty_view_;
    ScrollRail* rail_ = nullptr;
    int header_height_ = 0;
    QVector<ShareRow> rows_;
    QVector<ShareTableItem*> items_;
    QTimer* build_timer_ = nullptr;
    PickHandler pick_handler_;
    ActionHandler action_handler_;
    ActionHandler batch_action_handler_;
    // While a menu runs, rows that go wait here, since the menu's row may be
    // on the stack below it.
    int menu_depth_ = 0;
    QVector<QPointer<QWidget>> doomed_;
};

}  // namespace orvane::ui::components
