/*
 * Draws a white speech bubble with a tail near its lower right corner, then lets QLabel paint its
 * text over it. The style sheet gives the label a transparent background, so the drawn shape shows
 * behind the words.
 */
#include "ui/wall/batch_paste_bubble.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui::components {

BatchPasteBubble::BatchPasteBubble(QWidget* parent) : BatchPasteBubble(QString(), parent) {}

BatchPasteBubble::BatchPasteBubble(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The counts it shows are plain text.
    setTextFormat(Qt::PlainText);
    // The bottom margin is 7 more than the top one because the body in paintEvent ends 7.5 px
    // above the lower edge and leaves that strip to the tail.
    setContentsMargins(13, 9, 13, 16);
    setStyleSheet(QStringLiteral("color:#b2463e;background:transparent;border:0;"));
}

BatchPasteBubble::~BatchPasteBubble() = default;

void BatchPasteBubble::paintEvent(QPaintEvent* event)
{
    if (width() <= 0 || height() <= 0)
        return;
    {
        const double w = width();
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -7.5);
        QPainterPath bubble;
        bubble.addRoundedRect(body, 11, 11);
        QPainterPath tail;
        tail.moveTo(w - 42, body.bottom() - 1);
        tail.lineTo(w - 34, height() - 0.5);
        tail.lineTo(w - 26, body.bottom() - 1);
        tail.closeSubpath();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(QColor(0xe8, 0xcf, 0xcc), 1);
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::white);
        painter.drawPath(bubble.united(tail));
    }
    QLabel::paintEvent(event);
}

}  // namespace orvane::ui::components
