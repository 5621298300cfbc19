#pragma once

#include <QRectF>
#include <QRegion>
#include <QTransform>

class QGraphicsEffect;
class QPaintEngine;
class QPainter;

namespace orvane::ui::components {

// Clips a widget effect's drawing, for the scope's life, to what Qt is
// repainting of it: the part of `bounds` (the effect's reach, in its source's
// coordinates, where the effect's painter stands) that the source's
// ancestors show, within the region of this paint, mapped through the
// painter. Qt sets that clip itself in unscaled device pixels at the
// painter's origin, which misses where a window canvas's painter (scaling or
// moved) draws the source; drawn without it, an effect covers whatever lies
// around its source's visible part.
class EffectClipScope {
public:
    EffectClipScope(QPainter& painter, const QGraphicsEffect& effect, const QRectF& bounds);
    ~EffectClipScope();
    EffectClipScope(const EffectClipScope&) = delete;
    EffectClipScope& operator=(const EffectClipScope&) = delete;

    // Nothing of the effect shows here: it draws nothing.
    bool empty() const { return empty_; }

private:
    QPaintEngine* engine_ = nullptr;
    QRegion base_;
    QTransform transform_;
    bool empty_ = false;
};

}  // namespace orvane::ui::components
