#pragma once

#include <functional>

class QWidget;

namespace orvane::ui {

// Runs a change that moves or resizes video views under root, lets Qt finish
// the resulting layout at once, then has every D3dVideo under root publish
// its layout exactly once. Nested calls for root or a widget below it only
// run their change. GUI thread.
void publish_preview_layout(QWidget* root, const std::function<void()>& change);

// True while a preview-layout publication runs for an ancestor of the view
// (or the view itself): that publication has the view publish once when its
// change is done. GUI thread.
bool preview_layout_publication_covers(const QWidget* view);

}  // namespace orvane::ui
