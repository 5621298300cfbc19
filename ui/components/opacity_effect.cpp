#include "ui/components/opacity_effect.h"

#include "ui/components/drop_shadow_effect.h"

#include <QPainter>

namespace orvane::ui::components {

OpacityEffect::OpacityEffect(QObject* parent) : QGraphicsOpacityEffect(parent) {}

OpacityEffect::~OpacityEffect() = default;

void OpacityEffect::draw(QPainter* painter)
{
    if (!painter || !painter_scales(*painter)) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    QWidget* widget = effect_source_widget(*this);
    if (!widget) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    painter->save();
    EffectClipScope clip(*painter, boundingRect());
    painter->setOpacity(painter->opacity() * opacity());
    draw_source_widget(*widget, *painter);
    painter->restore();
}

}  // namespace orvane::ui::components
