/*
 * Resolves a widget to its native window by following the window's graphics proxy, if any, to its
 * scene's nativeCanvasHost property.
 */
#include "app/application/host_window.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QVariant>
#include <QWidget>

namespace orvane::ui {

QWidget* host_window(QWidget* widget)
{
    if (!widget)
        return nullptr;
    QWidget* window = widget->window();
    QGraphicsProxyWidget* proxy = window->graphicsProxyWidget();
    if (!proxy)
        return window;
    QGraphicsScene* scene = proxy->scene();
    // A proxy outside any scene has no canvas to ask.
    if (!scene)
        return nullptr;
    return qobject_cast<QWidget*>(scene->property("nativeCanvasHost").value<QObject*>());
}

}  // namespace orvane::ui
