/*
 * Draws a widget's drop shadow in two ways, chosen by the painter's transform. When the painter at
 * most translates, Qt's own effect does the work. When it scales, the effect takes a picture of
 * the source in logical coordinates, builds the shadow from it, and then draws the widget on top
 * through the same painter.
 */
#include "ui/components/drop_shadow_effect.h"

#include "ui/components/effect_clip.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <QtWidgets/private/qgraphicseffect_p.h>

// Qt's own blur (QtWidgets, used by its pixmap filters): blurs `image` and
// draws it with `painter`; `alpha_only` keeps only the alpha channel.
Q_DECL_IMPORT void qt_blurImage(QPainter* painter, QImage& image, qreal radius, bool quality, bool alpha_only,
                                int transposed);

namespace orvane::ui::components {

bool painter_scales(const QPainter& painter)
{
    return painter.worldTransform().type() > QTransform::TxTranslate;
}

QWidget* effect_source_widget(const QGraphicsEffect& effect)
{
    const auto* d = static_cast<const QGraphicsEffectPrivate*>(QObjectPrivate::get(&effect));
    return d->source ? const_cast<QWidget*>(d->source->widget()) : nullptr;
}

void draw_source_widget(QWidget& widget, QPainter& painter)
{
    // No background: the effect's picture of a widget is the widget alone.
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

void draw_drop_shadow(QPainter& painter, const QPointF& position, const QPixmap& source, const QColor& color,
                      double blur, const QPointF& offset)
{
    if (source.isNull())
        return;
    // As Qt's drop-shadow filter makes it, without drawing the source.
    QImage shape(source.size(), QImage::Format_ARGB32_Premultiplied);
    // With the source's pixel ratio on both images, the offset and the final position stay in
    // logical pixels.
    shape.setDevicePixelRatio(source.devicePixelRatioF());
    shape.fill(0);
    {
        // The inner blocks end each painter before its image is used by the next step.
        QPainter p(&shape);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(offset, source);
    }
    QImage blurred(shape.size(), QImage::Format_ARGB32_Premultiplied);
    blurred.setDevicePixelRatio(source.devicePixelRatioF());
    blurred.fill(0);
    {
        QPainter p(&blurred);
        qt_blurImage(&p, shape, blur, false, true, 0);
    }
    {
        QPainter p(&blurred);
        // SourceIn keeps the blurred alpha and replaces the colour, so the shadow takes its
        // opacity from both.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(blurred.rect(), color);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(position, blurred);
    painter.restore();
}

void DropShadowEffect::draw(QPainter* painter)
{
    if (!painter)
        return;
    // Must stay alive until the method returns, because its destructor puts the previous clip
    // back.
    const EffectClipScope clip(*painter, *this, boundingRect());
    if (clip.empty())
        return;
    if (!painter_scales(*painter)) {
        QGraphicsDropShadowEffect::draw(painter);
        return;
    }
    QPoint position;
    // The padding gives the picture room for the shadow's reach; without it the blur would be cut
    // off at the widget's edge.
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &position, PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    draw_drop_shadow(*painter, position, source, color(), blurRadius(), offset());
    if (QWidget* widget = effect_source_widget(*this))
        draw_source_widget(*widget, *painter);
    else
        drawSource(painter);
}

}  // namespace orvane::ui::components
