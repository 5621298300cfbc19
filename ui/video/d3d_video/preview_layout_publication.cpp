#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QPointer>
#include <QWidget>

namespace orvane::ui {

namespace {

// The root of the running publication; GUI thread only.
QPointer<QWidget> g_active_root;

}  // namespace

bool preview_layout_publication_covers(const QWidget* view)
{
    const QWidget* root = g_active_root.data();
    return root && view && (root == view || root->isAncestorOf(view));
}

}  // namespace orvane::ui
