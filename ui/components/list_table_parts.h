#pragma once

#include <QHeaderView>
#include <QStyledItemDelegate>

class QTableWidget;

namespace orvane::ui::components {

class ListTable;

// Paints a list table's cells: its piece of the row plate, then the text.
class ListTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ListTableDelegate(ListTable* table);
    ~ListTableDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Never handled here, so the style's check indicator toggles nothing.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    ListTable* table_;
};

// The list table's header: grey labels on white, placed like the cells' text.
class ListTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit ListTableHeader(ListTable* table);
    ~ListTableHeader() override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    ListTable* table_;
};

// The settings and style sheet every kit table shares: the body font, no
// editing, selection or grid, per-pixel scrolling, the vertical bar and
// header hidden (an overlay rail replaces the bar), a thin horizontal bar.
void set_up_list_table(QTableWidget* table);

// Horizontal text position for an alignment inside `content`.
double aligned_text_x(const QRectF& content, Qt::Alignment alignment, double advance);

}  // namespace orvane::ui::components
