#pragma once

#include <QGraphicsDropShadowEffect>

class QGraphicsEffect;
class QPainter;
class QPixmap;
class QWidget;

namespace orvane::ui::components {

// Qt's widget effects draw from a picture of the widget taken in device
// pixels. Under a painter that scales (a window canvas drawing its content
// below or above its design size) that picture holds the widget unscaled, so
// the widget comes out at the wrong size and cut off. These draw the shadow
// from a picture in the widget's own pixels through the scaling painter, and
// the widget itself straight through that painter; under a painter that only
// moves they are Qt's own. Either way they clip themselves to what Qt
// repaints of their source (effect_clip.h).

// True when the painter's world transform does more than translate.
bool painter_scales(const QPainter& painter);

// The widget an effect is set on; null while it is on none.
QWidget* effect_source_widget(const QGraphicsEffect& effect);

// Draws an effect's source widget, children included, through the effect's
// painter inside a canvas. Qt's own drawSource there places the widget twice
// its offset from where the painter already stands (it moves the painter to
// the widget, then redirects the widget by that offset again), so the widget
// lands outside its clip and is not drawn; rendered through the painter, as Qt
// does for any painter other than the effect's own, it lands in place, at the
// painter's opacity.
void draw_source_widget(QWidget& widget, QPainter& painter);

// The shadow of `source` (a picture of the widget in its own pixels, drawn at
// `position`): its alpha blurred by `blur`, filled with `color`, moved by
// `offset`. Only the shadow is drawn.
void draw_drop_shadow(QPainter& painter, const QPointF& position, const QPixmap& source, const QColor& color,
                      double blur, const QPointF& offset);

class DropShadowEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override;
};

}  // namespace orvane::ui::components
