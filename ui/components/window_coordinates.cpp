/*
 * Finds where a widget really appears on screen, even when its top-level widget is drawn scaled
 * through a graphics scene. The first function maps widget to top level, to scene, to viewport, to
 * the view's window; the second adds the native window's global origin.
 */
#include "ui/components/window_coordinates.h"

#include "app/application/host_window.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QWidget>

namespace orvane::ui {

QRectF map_rect_to_window(const QWidget* widget)
{
    if (!widget)
        return {};
    const QWidget* top = widget->window();
    const QRectF r(QPointF(widget->mapTo(top, QPoint(0, 0))), QSizeF(widget->size()));
    const QGraphicsProxyWidget* proxy = top->graphicsProxyWidget();
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return r;
    // The first view decides the result, even if the scene has several.
    const QGraphicsView* view = proxy->scene()->views().first();
    const QRectF in_scene = proxy->mapRectToScene(r);
    const QRectF in_viewport = view->viewportTransform().mapRect(in_scene);
    const QPoint viewport_origin = view->viewport()->mapTo(view->window(), QPoint(0, 0));
    return in_viewport.translated(viewport_origin);
}

QRectF map_rect_to_screen(QWidget* widget)
{
    // A null widget gives an empty rectangle here and no native window below, so it comes back
    // unmoved.
    QRectF r = map_rect_to_window(widget);
    if (QWidget* native = widget ? host_window(widget->window()) : nullptr)
        r.translate(native->mapToGlobal(QPoint(0, 0)));
    return r;
}

}  // namespace orvane::ui
