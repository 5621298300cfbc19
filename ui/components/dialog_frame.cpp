/*
 * Turns a plain dialog into a frameless one with its own title bar, then keeps the frame fitted
 * through an event filter. The setup function reserves room in the dialog's layout, creates bar,
 * ring and watcher as objects tied to the dialog, and fits them once. After that each resize or
 * state change of the dialog runs the same fitting from the watcher.
 */
#include "ui/components/dialog_frame.h"

#include "ui/components/window_frame.h"
#include "ui/components/window_title_bar.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace orvane::ui {

namespace {

constexpr int kTitleHeight = 53;

void place_bar(WindowTitleBar* bar)
{
    if (!bar || !bar->parentWidget())
        return;
    bar->setGeometry(0, 0, bar->parentWidget()->width(), kTitleHeight);
    bar->raise();
}

}  // namespace

DialogFrameWatcher::DialogFrameWatcher(QWidget* dialog, WindowBorderRing* ring, WindowTitleBar* bar)
    : QObject(dialog), dialog_(dialog), ring_(ring), bar_(bar)
{
    if (dialog)
        dialog->installEventFilter(this);
}

bool DialogFrameWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dialog_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange)) {
        place_bar(bar_);
        update_window_frame(dialog_, ring_, dialog_->isMaximized());
    }
    return QObject::eventFilter(watched, event);
}

DialogFrameWatcher* apply_dialog_frame(QWidget* dialog, const QString& title, bool full)
{
    if (!dialog)
        return nullptr;
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    set_window_background(dialog, Qt::white);
    if (QLayout* layout = dialog->layout()) {
        QMargins margins = layout->contentsMargins();
        // Added to the layout's own margin, so a top margin of 11 becomes 64. Activating the
        // layout makes the size hint read further down include the bar's height.
        margins.setTop(margins.top() + kTitleHeight);
        layout->setContentsMargins(margins);
        layout->activate();
    }
    QPointer<QWidget> target(dialog);
    auto toggle = [target] {
        if (!target)
            return;
        if (target->isMaximized())
            target->showNormal();
        else
            target->showMaximized();
    };
    auto* bar = new WindowTitleBar(title, toggle, dialog, full);
    bar->setGeometry(0, 0, dialog->width(), kTitleHeight);
    bar->raise();
    WindowBorderRing* ring = create_border_ring(dialog, 1.0);
    auto* watcher = new DialogFrameWatcher(dialog, ring, bar);
    dialog->resize(dialog->size().expandedTo(dialog->sizeHint()));
    // Needed besides the watcher: a resize to the same size sends no event, and a hidden dialog
    // gets its resize event only when shown.
    update_window_frame(dialog, ring, false);
    return watcher;
}

}  // namespace orvane::ui
