#pragma once

#include "ui/components/line_label.h"

namespace orvane::ui::components {

// A header or row cell of the share table: a selectable line label whose text
// is fitted into a fractional rectangle, always elided, vertically centred
// with its baseline on a whole pixel row of the window.
class ShareCell : public LineLabel {
    Q_OBJECT
public:
    ShareCell(const QString& text, QWidget* parent);
    ~ShareCell() override;

    // Where the text goes, in the cell's own coordinates.
    QRectF text_rect;

    // Puts the cell on `rect` (parent coordinates): integer geometry around
    // it, the exact rectangle as `text_rect`.
    void place(const QRectF& rect);
    // The boundary of the full text under `point` (cell coordinates).
    int boundary_under(const QPoint& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shown_text() const;
    double text_x(const QString& shown) const;
};

}  // namespace orvane::ui::components
