/*
 * Places a line of text at a fractional position inside a whole-pixel widget. place() splits the
 * rectangle into integer geometry and a local text_rect; painting and hit testing both derive the
 * text start from text_x(), so they agree on where the text begins.
 */
#include "ui/components/share_cell.h"

#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>

namespace orvane::ui::components {

ShareCell::ShareCell(const QString& text, QWidget* parent) : LineLabel(text, parent)
{
    selectable = true;
}

ShareCell::~ShareCell() = default;

void ShareCell::place(const QRectF& rect)
{
    // The aligned rectangle is the smallest integer one around `rect`: x 10.3 and width 50.5 give
    // geometry 10 to 61 and a text_rect starting at 0.3.
    const QRect aligned = rect.toAlignedRect();
    setGeometry(aligned);
    text_rect = rect.translated(-aligned.topLeft());
    update();
}

QString ShareCell::shown_text() const
{
    return elide_text(raw_font(), text(), text_rect.width());
}

// Takes the text as painted, because right and centre alignment depend on the elided width.
double ShareCell::text_x(const QString& shown) const
{
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignRight)
        return text_rect.right() - text_advance(raw_font(), shown);
    if (align & Qt::AlignHCenter)
        return text_rect.left() + (text_rect.width() - text_advance(raw_font(), shown)) * 0.5;
    return text_rect.left();
}

int ShareCell::boundary_under(const QPoint& point) const
{
    // Measured over the full text, even where the painted one is elided.
    TextSelection probe;
    return probe.locate(text(), raw_font(), point.x() - text_x(shown_text()));
}

void ShareCell::paintEvent(QPaintEvent*)
{
    const QRawFont raw = ui_raw_font(font(), this);
    const QString shown = shown_text();
    const int t = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    const int oy = mapTo(window(), QPoint(0, 0)).y();
    // `top` is in window coordinates so that rounding lands on a window pixel row; subtracting
    // `oy` returns the baseline to cell coordinates.
    const double top = text_rect.top() + oy + (text_rect.height() - t) * 0.5;
    const QPointF origin(text_x(shown), qRound(top) + qRound(raw.ascent()) - oy);
    QPainter painter(this);
    painter.setClipRect(text_rect);
    draw_raw_text(painter, raw, shown, origin, palette().color(QPalette::WindowText));
    paint_text_selection(selection(), painter, raw, shown, origin, palette());
}

}  // namespace orvane::ui::components
