/*
 * Paints a thin rounded ring over the control window and leaves out one rectangle, for which the
 * same ring is rendered into an image. Both paths use one fill function with the same radius and
 * colour, so the two parts meet without a visible seam.
 */
#include "ui/control/control_outline.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui {

void fill_rounded_ring(QPainter& painter, const QRectF& rect, double radius, const QColor& colour)
{
    QPainterPath ring;
    // Odd-even filling leaves the inner shape empty. Its radius shrinks by the ring's width, 15.12
    // to 14.22, which keeps the ring equally wide round the corners.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(rect, radius, radius);
    const double w = kControlRingWidth;
    ring.addRoundedRect(rect.adjusted(w, w, -w, -w), radius - w, radius - w);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(ring, colour);
    painter.restore();
}

ControlOutline::ControlOutline(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("controlWindowOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

ControlOutline::~ControlOutline() = default;

void ControlOutline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(excluded_)));
    fill_rounded_ring(painter, QRectF(rect()), kControlFrameRadius, kControlRingColour);
}

QImage render_outline_image(ControlOutline* outline, const QRect& rect, double ratio)
{
    outline->excluded_ = rect;
    QImage image(qRound(rect.width() * ratio), qRound(rect.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // An empty rectangle gives a null image, which can't be painted on.
    if (!image.isNull()) {
        QPainter painter(&image);
        // Moves the rectangle's corner to the image's origin, so the ring is drawn in the
        // outline's own coordinates.
        painter.translate(-rect.topLeft());
        fill_rounded_ring(painter, QRectF(outline->rect()), kControlFrameRadius, kControlRingColour);
    }
    outline->update();
    return image;
}

}  // namespace orvane::ui
