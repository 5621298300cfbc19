#include "ui/components/effect_clip.h"

#include <QGraphicsEffect>
#include <QPaintEngine>
#include <QPainter>
#include <QtGui/private/qpaintengine_p.h>
#include <QtWidgets/private/qgraphicseffect_p.h>
#include <QtWidgets/private/qwidget_p.h>

#include <optional>

namespace orvane::ui::components {

namespace {

// The region Qt paints of the effect's source widget in this paint, in the
// source's coordinates: the part of it (with its effect's reach) that its
// ancestors show, within what is being repainted, opaque siblings above it
// left out. None outside a widget's paint.
std::optional<QRegion> paint_region(const QGraphicsEffect& effect)
{
    const auto* d = static_cast<const QGraphicsEffectPrivate*>(QObjectPrivate::get(&effect));
    if (!d->source)
        return std::nullopt;
    auto* source = static_cast<QGraphicsEffectSourcePrivate*>(QObjectPrivate::get(d->source));
    if (!source->widget())
        return std::nullopt;
    const QWidgetPaintContext* context = static_cast<QWidgetEffectSourcePrivate*>(source)->context;
    if (!context)
        return std::nullopt;
    return context->rgn;
}

}  // namespace

EffectClipScope::EffectClipScope(QPainter& painter, const QGraphicsEffect& effect, const QRectF& bounds)
{
    const std::optional<QRegion> region = paint_region(effect);
    QPaintEngine* engine = painter.paintEngine();
    if (!region || !engine)
        return;
    // Mapped as Qt maps the clip of a widget painted through this painter,
    // so the effect meets its neighbours on the same pixels.
    const QRegion device = painter.deviceTransform().map(*region & bounds.toAlignedRect());
    if (device.isEmpty()) {
        // An empty system clip would clip nothing.
        empty_ = true;
        return;
    }
    engine_ = engine;
    QPaintEnginePrivate* d = QPaintEnginePrivate::get(engine_);
    base_ = d->baseSystemClip;
    transform_ = d->systemTransform;
    // In device pixels; the engine keeps it inside its system viewport (the
    // part of the device being repainted, and the clip of a painter that
    // renders the window's content).
    d->baseSystemClip = device;
    d->setSystemTransform(QTransform());
}

EffectClipScope::~EffectClipScope()
{
    if (!engine_)
        return;
    QPaintEnginePrivate* d = QPaintEnginePrivate::get(engine_);
    d->baseSystemClip = base_;
    d->setSystemTransform(transform_);
}

}  // namespace orvane::ui::components
