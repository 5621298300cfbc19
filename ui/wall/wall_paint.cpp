/*
 * Places and draws the wall's hand-painted single-line texts and its SVGs. Two helpers give line
 * height and baseline from rounded font metrics, while draw_text_in_rect works with the unrounded
 * ones. The drawing functions use the caller's painter and return early when there is nothing
 * valid to draw.
 */
#include "ui/wall/wall_paint.h"

#include "ui/components/raw_text.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace orvane::ui {

int rounded_line_height(const QRawFont& font)
{
    return qRound(font.ascent()) + qRound(font.descent()) + qRound(font.leading());
}

double centred_baseline(const QRawFont& font, double height)
{
    const int ascent = qRound(font.ascent());
    // With height 30, ascent 12, descent 3 and leading 0 this is 12 + round(7.5) = 20; halves
    // round away from zero.
    return ascent + std::round((height - qRound(font.leading()) - qRound(font.descent()) - ascent) * 0.5);
}

void draw_text_in_rect(QPainter& painter, const QRawFont& font, const QString& text, const QRectF& rect,
                       Qt::Alignment alignment, const QColor& colour)
{
    if (text.isEmpty() || !font.isValid() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const double advance = components::text_advance(font, text);
    const double line = font.ascent() + font.descent();
    double x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - advance;
    else if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - advance) / 2;
    double top = rect.top();
    if (alignment & Qt::AlignVCenter)
        top = rect.top() + (rect.height() - line) / 2;
    // A right-aligned line of advance 120 in a width of 100 starts 20 left of the rect, so the
    // clip cuts its beginning, not its end.
    const bool clip = advance > rect.width() || line > rect.height();
    painter.save();
    if (clip)
        painter.setClipRect(rect, Qt::IntersectClip);
    components::draw_raw_text(painter, font, text, QPointF(x, top + font.ascent()), colour);
    painter.restore();
}

void render_svg(QPainter& painter, QSvgRenderer& renderer, const QRectF& rect)
{
    if (!renderer.isValid() || rect.isEmpty())
        return;
    renderer.render(&painter, rect);
}

QPointF window_origin(const QWidget* widget)
{
    return QPointF(widget->mapTo(widget->window(), QPoint(0, 0)));
}

}  // namespace orvane::ui
