#include "ui/video/d3d_video/preview_layout_publication.h"

#include "app/application/host_window.h"
#include "app/diagnostics/preview_stage_table.h"
#include "ui/video/d3d_video/d3d_video.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPointer>
#include <QWidget>

namespace orvane::ui {

namespace {

// The root of the running publication; GUI thread only.
QPointer<QWidget> g_active_root;

// Sends Qt's pending layout of root's window synchronously.
void flush_layout(QWidget* root)
{
    QWidget* window = root->window();
    if (QGraphicsProxyWidget* proxy = window->graphicsProxyWidget()) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(window, &request);
        if (QGraphicsScene* scene = proxy->scene())
            QCoreApplication::sendPostedEvents(scene, QEvent::MetaCall);
    } else if (QWidget* host = host_window(root)) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(host, &request);
    }
}

}  // namespace

bool preview_layout_publication_covers(const QWidget* view)
{
    const QWidget* root = g_active_root.data();
    return root && view && (root == view || root->isAncestorOf(view));
}

void publish_preview_layout(QWidget* root, const std::function<void()>& change)
{
    if (!root) {
        change();
        return;
    }
    if (g_active_root && (g_active_root == root || g_active_root->isAncestorOf(root))) {
        change();
        return;
    }
    const QPointer<QWidget> previous = g_active_root;
    const QPointer<QWidget> guard = root;
    g_active_root = root;
    {
        PreviewStageScope geometry(StageWallGeometry);
        change();
    }
    if (!guard) {
        // The change took the root away: nothing of it is left to publish.
        g_active_root = previous;
        return;
    }
    QList<QPointer<D3dVideo>> views;
    // D3dVideo has no meta-object of its own, so findChildren<D3dVideo*>
    // would return every widget: the type is checked for each.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<D3dVideo*>(child))
            views.append(view);
    }

    QElapsedTimer timer;
    timer.start();
    {
        PreviewStageScope flush(StageWallFlush);
        if (!views.isEmpty())
            flush_layout(root);
    }
    const qint64 flush_ns = timer.nsecsElapsed();
    g_active_root = previous;
    {
        PreviewStageScope publish(StageWallPublish);
        for (const QPointer<D3dVideo>& view : views)
            if (view)
                view->publish_layout();
    }
    if (!views.isEmpty())
        qInfo("[preview-layout-publication] views= %d qt_flush_us= %lld publish_us= %lld", int(views.size()),
              flush_ns / 1000, (timer.nsecsElapsed() - flush_ns) / 1000);
}

}  // namespace orvane::ui
