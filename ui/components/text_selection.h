#pragma once

#include <QPoint>
#include <QRawFont>
#include <QString>

class QEvent;
class QKeyEvent;
class QPainter;
class QPalette;
class QPointF;
class QTableView;

namespace orvane::ui::components {

// A mouse selection inside one line of text. Boundaries are UTF-16 indexes
// from 0 to the text's length; the selection covers the code units from the
// smaller end up to, not including, the larger one. Kept by the line label
// and by the tables for the cell under selection.
struct TextSelection {
    QString text;        // the text the boundaries index
    QRawFont font;       // measures the advances
    QPoint press_point;  // where the left button went down, owner coordinates
    int anchor = 0;
    int cursor = 0;
    bool dragging = false;  // the drag threshold was passed since the press

    // Starts a selection at x (measured from the text origin); returns the
    // boundary there.
    int begin(const QString& text, const QRawFont& font, double x, const QPoint& press_point);
    // Moves the cursor to x once the pointer has moved the start-drag distance
    // (Manhattan length) away from the press.
    void drag_to(double x, const QPoint& point);
    // The boundary under x: the later one when x is exactly on a midpoint, never
    // inside a surrogate pair.
    int boundary_at(double x) const;
    int locate(const QString& text, const QRawFont& font, double x);
    // Both ends clamped to the text, and moved off the inside of a surrogate
    // pair so that the pair is wholly in or out.
    void set_range(const QString& text, const QRawFont& font, int anchor, int cursor);
    void select_all();
    void clear();
    bool has_selection() const { return anchor != cursor; }
    QString selected_text() const;
    // Puts a non-empty selection on the clipboard (never the X11 selection).
    void copy_to_clipboard() const;
};

// Copy and Select All keys on a selectable text: true (and the event
// accepted) when `event` is one of them. Copy is taken even with nothing
// selected; Select All only when `may_select_all`. The caller repaints.
bool handle_selection_key(QKeyEvent* event, TextSelection& selection, bool may_select_all);

// The pointer events after the press that every table with selectable cell
// text handles alike: a move tracks the hovered row and drags the selection
// (`text_origin_x` is where the pressed cell's text starts), leaving clears
// the hovered row, and the release that ends a drag is taken, for it is no
// click. True when the event is taken; the table repaints as needed.
bool handle_cell_selection_pointer(QEvent* event, QTableView& table, TextSelection& selection, double text_origin_x,
                                   int& hovered_row);

// Paints the highlight of `selection` over one line whose baseline starts at
// `origin`: the selected advances filled with the Highlight brush and the
// glyphs inside redrawn in the HighlightedText colour.
void paint_text_selection(const TextSelection& selection, QPainter& painter, const QRawFont& font,
                          const QString& shown_text, const QPointF& origin, const QPalette& palette);

}  // namespace orvane::ui::components
