#pragma once

#include "ui/components/text_selection.h"

#include <QLabel>
#include <QRawFont>

namespace orvane::ui::components {

// The kit's one-line plain-text label. It draws its text as raw glyph runs
// with the baseline on a whole pixel row of its window, can elide, and, when
// `selectable`, lets the user drag-select part of the text and copy it with
// the Copy key or the context menu's "复制". Of all
// selectable labels in the process only the one pressed last keeps a
// selection.
class LineLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineLabel(const QString& text = QString(), QWidget* parent = nullptr);
    ~LineLabel() override;

    // Mouse selection on; owners set it right after construction.
    bool selectable = false;

    // The raw font of the current font, cached; its pixel size follows the font.
    const QRawFont& raw_font() const;
    // Content margins, 2 x margin and one line of the raw font, for any text.
    int line_height_hint() const;

    // Elides the painted text to the label's width; the label may then be
    // shrunk below its text by layouts.
    void set_elide(bool on);
    bool elide() const { return elide_; }

    // Selects [anchor, cursor) of the current text (ends clamped) without
    // making this the active label.
    void set_selection(int anchor, int cursor);
    // The boundary of the current text under `point` (only x counts).
    int boundary_at(const QPoint& point);
    const TextSelection& selection() const { return selection_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QRectF text_rect() const;
    QString shown_text(const QRectF& rect) const;
    double origin_x(const QRectF& rect, const QString& shown) const;
    double baseline(const QRectF& rect) const;

    TextSelection selection_;
    bool elide_ = false;
    mutable QRawFont cached_raw_font_;
    double text_origin_x_ = 0;  // measured at the last press
};

}  // namespace orvane::ui::components
