/*
 * Keeps a mouse or keyboard selection in one line of text and paints it. A press stores the text
 * and font and turns x into a boundary; later moves turn x into the cursor boundary by measuring
 * that stored copy, so the two ends index the same string. The direction of the drag is kept in
 * anchor and cursor, and readers sort the two when they need a range.
 */
#include "ui/components/text_selection.h"

#include "ui/components/raw_text.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTableView>

#include <algorithm>

namespace orvane::ui::components {

namespace {

// A boundary between the two halves of a surrogate pair.
bool inside_pair(const QString& text, int at)
{
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

}  // namespace

int TextSelection::begin(const QString& new_text, const QRawFont& new_font, double x, const QPoint& point)
{
    // Text and font go in first because boundary_at measures with them.
    text = new_text;
    font = new_font;
    press_point = point;
    anchor = cursor = boundary_at(x);
    dragging = false;
    return anchor;
}

void TextSelection::drag_to(double x, const QPoint& point)
{
    // Once set, dragging stays set until the next begin or clear, so a pointer that returns close
    // to the press still moves the cursor.
    if ((point - press_point).manhattanLength() >= QApplication::startDragDistance())
        dragging = true;
    if (dragging)
        cursor = boundary_at(x);
}

// Measures each prefix from the start and stops at the first character whose midpoint lies beyond
// x. With prefix advances 10 and 20 the midpoints are 5 and 15: x = 4 gives 0, x = 5 gives 1, x =
// 15 gives 2. An x left of the text gives 0, one past the last midpoint the text's length.
int TextSelection::boundary_at(double x) const
{
    const int n = text.size();
    double prev = 0;
    for (int i = 1; i <= n; ++i) {
        // A prefix ending between the halves of a pair is not measured; the pair counts as one
        // character with one midpoint.
        if (i < n && text.at(i - 1).isHighSurrogate())
            continue;
        const double w = text_advance(font, text.left(i));
        if ((w + prev) * 0.5 > x)
            return i > 1 && text.at(i - 1).isLowSurrogate() ? i - 2 : i - 1;
        prev = w;
    }
    return n;
}

int TextSelection::locate(const QString& new_text, const QRawFont& new_font, double x)
{
    // Only the text and font are replaced; anchor, cursor and dragging keep their values.
    text = new_text;
    font = new_font;
    return boundary_at(x);
}

void TextSelection::set_range(const QString& new_text, const QRawFont& new_font, int new_anchor, int new_cursor)
{
    text = new_text;
    font = new_font;
    const int n = text.size();
    anchor = std::clamp(new_anchor, 0, n);
    cursor = std::clamp(new_cursor, 0, n);
    // The smaller end steps back before a pair and the larger one past it;
    // an empty selection inside a pair collapses before it.
    const bool forward = anchor <= cursor;
    // References, so that moving the lower or upper end changes the right field and the direction
    // survives.
    int& lo = forward ? anchor : cursor;
    int& hi = forward ? cursor : anchor;
    const bool empty = lo == hi;
    // With a pair at indexes 1 and 2, the range 2 to 3 becomes 1 to 3, 0 to 2 becomes 0 to 3, and
    // an empty range at 2 becomes empty at 1.
    if (inside_pair(text, lo))
        --lo;
    if (empty)
        hi = lo;
    else if (inside_pair(text, hi))
        ++hi;
}

void TextSelection::select_all()
{
    anchor = 0;
    cursor = text.size();
}

void TextSelection::clear()
{
    text.clear();
    anchor = cursor = 0;
    dragging = false;
}

QString TextSelection::selected_text() const
{
    return text.mid(std::min(anchor, cursor), std::abs(cursor - anchor));
}

void TextSelection::copy_to_clipboard() const
{
    // Without this an empty selection would replace the clipboard's content with an empty string.
    if (!has_selection())
        return;
    QApplication::clipboard()->setText(selected_text(), QClipboard::Clipboard);
}

bool handle_cell_selection_pointer(QEvent* event, QTableView& table, TextSelection& selection, double text_origin_x,
                                   int& hovered_row)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        hovered_row = table.rowAt(mouse->pos().y());
        // A move event carries no button of its own; the held ones are in buttons().
        if (mouse->buttons() & Qt::LeftButton)
            selection.drag_to(mouse->pos().x() - text_origin_x, mouse->pos());
        table.viewport()->update();
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (selection.dragging) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::Leave:
        hovered_row = -1;
        table.viewport()->update();
        return false;
    default:
        return false;
    }
}

bool handle_selection_key(QKeyEvent* event, TextSelection& selection, bool may_select_all)
{
    if (event->matches(QKeySequence::Copy)) {
        selection.copy_to_clipboard();
    } else if (may_select_all && event->matches(QKeySequence::SelectAll)) {
        selection.select_all();
    } else {
        return false;
    }
    event->accept();
    return true;
}

// The advances come from the selection's own text while the glyphs come from `shown_text`, so the
// two must agree up to the selection's end for the highlight to line up.
void paint_text_selection(const TextSelection& selection, QPainter& painter, const QRawFont& font,
                          const QString& shown_text, const QPointF& origin, const QPalette& palette)
{
    if (!selection.has_selection())
        return;
    const int lo = std::min(selection.anchor, selection.cursor);
    const int hi = std::max(selection.anchor, selection.cursor);
    const double lo_advance = text_advance(font, selection.text.left(lo));
    const double left = origin.x() + lo_advance;
    // Both prefixes are measured from the line start: with advances 10 and 30 and an origin at 12,
    // the highlight starts at 22 and is 20 wide.
    const double width = text_advance(font, selection.text.left(hi)) - lo_advance;
    painter.save();
    painter.setClipRect(QRectF(left, origin.y() - font.ascent(), width, font.ascent() + font.descent()),
                        Qt::IntersectClip);
    painter.fillRect(painter.clipBoundingRect(), palette.brush(palette.currentColorGroup(), QPalette::Highlight));
    // The whole line is drawn again from the same origin and the clip cuts it to the selection, so
    // the glyphs land exactly on those already painted.
    draw_raw_text(painter, font, shown_text, origin, palette.color(palette.currentColorGroup(), QPalette::HighlightedText));
    painter.restore();
}

}  // namespace orvane::ui::components
