/*
 * Draws a widget faded, inside a clip that ends the work early when empty; Qt's own drawing serves
 * unless the painter scales and the source widget is known.
 */
#include "ui/components/opacity_effect.h"

#include "ui/components/drop_shadow_effect.h"
#include "ui/components/effect_clip.h"

#include <QPainter>

namespace orvane::ui::components {

OpacityEffect::OpacityEffect(QObject* parent) : QGraphicsOpacityEffect(parent) {}

OpacityEffect::~OpacityEffect() = default;

void OpacityEffect::draw(QPainter* painter)
{
    if (!painter)
        return;
    const EffectClipScope clip(*painter, *this, boundingRect());
    if (clip.empty())
        return;
    QWidget* widget = effect_source_widget(*this);
    if (!widget || !painter_scales(*painter)) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    painter->save();
    // Multiplies, so an outer fade still counts: 0.5 within 0.5 gives 0.25.
    painter->setOpacity(painter->opacity() * opacity());
    draw_source_widget(*widget, *painter);
    painter->restore();
}

}  // namespace orvane::ui::components
