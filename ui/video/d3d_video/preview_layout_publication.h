#pragma once

class QWidget;

namespace orvane::ui {

// True while a preview-layout publication runs for an ancestor of the view
// (or the view itself): that publication has the view publish once when its
// change is done. GUI thread.
bool preview_layout_publication_covers(const QWidget* view);

}  // namespace orvane::ui
