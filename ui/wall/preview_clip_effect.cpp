#include "ui/wall/preview_clip_effect.h"

#include "app/diagnostics/paint_timing.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/effect_clip.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

PreviewClipEffect::PreviewClipEffect(QObject* parent, int source_mode)
    : QGraphicsEffect(parent), source_mode_(source_mode)
{
}

PreviewClipEffect::~PreviewClipEffect() = default;

void PreviewClipEffect::set_radius(double radius)
{
    if (qFuzzyCompare(radius + 1, radius_ + 1))
        return;
    radius_ = radius;
    update();
}

void PreviewClipEffect::draw(QPainter* painter)
{
    const std::uint32_t paint = paint_timing().window_paint;
    QElapsedTimer clock;
    clock.start();

    QWidget* widget = components::effect_source_widget(*this);
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    if (!widget || bounds.isEmpty() || !painter->device()) {
        if (!widget)
            drawSource(painter);
        return;
    }
    // A painter on a pixmap never scales below its ratio 1: a canvas that
    // shrinks the window gets the source at its own size, scaled down when
    // drawn.
    const double scale = std::max(1.0, painter->device()->devicePixelRatioF() *
                                           std::sqrt(std::abs(painter->worldTransform().determinant())));
    const QSize pixels(qRound(bounds.width() * scale), qRound(bounds.height() * scale));
    if (pixels.isEmpty())
        return;
    QPixmap pixmap(pixels);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    // Under a scaling painter Qt clips the effect to the source's place
    // unscaled, which misses where a window canvas draws it.
    const components::EffectClipScope clip(*painter, *this, bounds);
    if (clip.empty())
        return;
    const qint64 prepare_ns = clock.nsecsElapsed();

    // Children too, also where they are not visible on screen; the widget's
    // own composition stays as it is.
    widget->render(&pixmap, -bounds.topLeft().toPoint(), QRegion(), QWidget::DrawChildren);
    const qint64 source_ns = clock.nsecsElapsed();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (source_mode_)
        painter->setCompositionMode(QPainter::CompositionMode_Source);
    QBrush brush(pixmap);
    brush.setTransform(QTransform::fromTranslate(bounds.left(), bounds.top()));
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawRoundedRect(bounds, radius_, radius_);
    painter->restore();
    const qint64 total_ns = clock.nsecsElapsed();

    if (paint == 0 || paint_timing().window_paint != paint)
        return;
    record_paint_segment(PaintSegmentPreviewClip, paint, std::uint64_t(total_ns));
    if (paint_segment_log())
        qInfo().noquote() << "[preview-clip-segments] window=" << paint << "prepare_us=" << prepare_ns / 1000
                          << "source_us=" << (source_ns - prepare_ns) / 1000
                          << "texture_us=" << (total_ns - source_ns) / 1000;
}

}  // namespace orvane::ui
