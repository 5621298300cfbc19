// Pinned control windows above the client's ordinary windows, below its
// dialogs and pop-ups.
#include "ui/shell/application_window.h"

#include "ui/control/control_window.h"
#include "ui/shell/pinned_stacking.h"
#include "ui/video/window_occlusion.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace orvane::ui {

namespace {

// The native window a shown, not minimised top-level widget stands in; 0
// for anything else (also a window drawn inside a graphics scene).
sys::WindowStack::Handle stacking_handle(const QWidget* widget)
{
    // Visibility is checked first so that a hidden or minimised window takes no part in the
    // ordering.
    if (!widget || !widget->isWindow() || !widget->isVisible() || widget->isMinimized() ||
        widget->graphicsProxyWidget())
        return 0;
    // internalWinId() doesn't create a native window the way winId() would; it gives 0 if there is
    // none, which the caller skips.
    return sys::WindowStack::Handle(widget->internalWinId());
}

bool is_overlay(const QWidget* widget)
{
    return qobject_cast<const QDialog*>(widget) || widget->windowType() == Qt::Popup;
}

}  // namespace

// Watches for events that can change the stacking order and asks for a restack when they concern
// one of the client's own windows. It only observes: the event goes on to the base class in each
// case.
bool ApplicationWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Events caused by the restack itself are ignored, or each restack would ask for the next one.
    if (restacking_ || (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::ZOrderChange) ||
        !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow())
        return QMainWindow::eventFilter(watched, event);
    bool ours = widget == this || widget == cloud_disk_window_.data() || is_overlay(widget);
    for (const QPointer<ControlWindow>& window : control_windows_)
        ours = ours || (window && window.data() == widget);
    if (ours)
        schedule_restack();
    return QMainWindow::eventFilter(watched, event);
}

// Gathers requests: three windows shown in one turn of the event loop lead to one restack, after
// their own handling is done.
void ApplicationWindow::schedule_restack()
{
    if (restack_scheduled_ || restacking_)
        return;
    restack_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a request made after this point can be scheduled again.
        restack_scheduled_ = false;
        restack_windows();
    });
}

// Sorts the visible windows into ordinary, pinned and overlay lists and hands them to the stacking
// code. Handles of 0 are left out.
void ApplicationWindow::restack_windows()
{
    StackingLists lists;
    const auto add = [](QVector<sys::WindowStack::Handle>& list, const QWidget* widget) {
        if (const sys::WindowStack::Handle handle = stacking_handle(widget))
            list << handle;
    };
    add(lists.ordinary, this);
    add(lists.ordinary, cloud_disk_window_.data());
    for (const QPointer<ControlWindow>& window : control_windows_) {
        if (window)
            add(window->pinned() ? lists.pinned : lists.ordinary, window.data());
    }
    // With nothing pinned, the order is left to the system.
    if (lists.pinned.isEmpty())
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (is_overlay(widget))
            add(lists.overlays, widget);
    }
    restacking_ = true;
    // A stack set in `window_stack_` takes the place of the desktop's.
    restack_pinned_windows(window_stack_ ? *window_stack_ : desktop_window_stack(), lists);
    restacking_ = false;
}

}  // namespace orvane::ui
