/*
 * Wraps each delivery on the application's thread in view-kind and hang-monitor bookkeeping and
 * timing, then uses paint deliveries to start two window fades. A paint in a suitable native
 * window posts the splash fade-out. With an update-ready event pending, the first paint of a main
 * window posts run_fade_in, whose animation ends in finish_fade_in, where that event is signalled.
 * Both fades are posted through zero-delay timers, so they start after the paint delivery has
 * returned. The fade state is plain members without locks, because notify passes deliveries on
 * other threads straight through.
 */
#include "app/application/orvane_application.h"

#include "app/application/host_window.h"
#include "app/application/test_seams.h"
#include "app/diagnostics/control_window_count.h"
#include "app/diagnostics/hang_monitor.h"
#include "app/diagnostics/preview_stage_table.h"
#include "app/platform/view_kind.h"
#include "ui/account/main_window.h"
#include "ui/control/control_window.h"
#include "ui/components/tip_controller.h"
#include "ui/shell/application_window.h"
#include "update/presentation.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPropertyAnimation>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <chrono>

namespace orvane::app {

namespace {

// Walks up the parents to the nearest control or application window. A control window overrides
// the receiver's own kind, while an application window only fills in for ViewKindNone; with
// neither above it, the receiver's own kind stands.
std::int32_t delivery_view_kind(QObject* receiver)
{
    std::int32_t kind = platform::view_kind_of(receiver);
    for (QObject* o = receiver; o; o = o->parent()) {
        if (qobject_cast<ui::ControlWindow*>(o))
            return platform::ViewKindControlWindow;
        if (qobject_cast<ui::ApplicationWindow*>(o))
            return kind == platform::ViewKindNone ? platform::ViewKindMainWindow : kind;
    }
    return kind;
}

QWidget* fade_target_of(QObject* receiver)
{
    if (auto* w = qobject_cast<ui::MainWindow*>(receiver))
        return w;
    if (auto* w = qobject_cast<ui::ApplicationWindow*>(receiver))
        return w;
    return nullptr;
}

int control_windows_open()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (dynamic_cast<ui::ControlWindow*>(w))
            ++count;
    }
    return count;
}

std::uint64_t steady_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

OrvaneApplication::OrvaneApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    ui::set_control_window_counter(&control_windows_open);
}

OrvaneApplication::~OrvaneApplication()
{
    delete_control_windows();
    // Guarded pointers, because deleting one window can destroy others in the list; their entries
    // then read null and are skipped.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows) {
        if (w && dynamic_cast<ui::ApplicationWindow*>(w.data())) {
            ORVANE_TRACE(QStringLiteral("delete application window"));
            delete w.data();
        }
    }
    fade_in_window_.clear();
    handoff_splash_.clear();
    update_ready_event_.clear();
    if (hang_monitor_) {
        ORVANE_TRACE(QStringLiteral("destroy hang monitor"));
        hang_monitor_.reset();
    }
    // The tooltip controller is a child of this object, and its balloon a
    // widget: it goes now, while QApplication still stands.
    ui::components::remove_tip_controller(this);
    // The counter walks the top-level widgets, so it is withdrawn before the QApplication base is
    // torn down.
    ui::set_control_window_counter(nullptr);
}

void OrvaneApplication::delete_control_windows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows) {
        if (w && dynamic_cast<ui::ControlWindow*>(w.data())) {
            ORVANE_TRACE(QStringLiteral("delete control window"));
            delete w.data();
        }
    }
}

void OrvaneApplication::set_hang_monitor(std::unique_ptr<platform::HangMonitor> monitor)
{
    hang_monitor_ = std::move(monitor);
}

bool OrvaneApplication::notify(QObject* receiver, QEvent* event)
{
    if (!receiver || !event || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);

    const std::int32_t kind = delivery_view_kind(receiver);
    // The previous values are kept and put back at the end because deliveries nest: a handler that
    // sends an event or runs its own loop re-enters notify, and the outer delivery must show as
    // current again afterwards.
    const std::int32_t previous_kind = platform::exchange_view_kind(kind);
    const QEvent::Type type = event->type();

    platform::HangMonitor* monitor = hang_monitor_.get();
    std::int32_t previous_monitor_type = 0;
    std::int32_t previous_monitor_kind = 0;
    if (monitor) {
        previous_monitor_type = monitor->swap_event_type(static_cast<std::int32_t>(type));
        previous_monitor_kind = monitor->swap_view_kind(kind);
    }

    // Everything needed after delivery is taken now: the receiver may delete
    // itself while handling the event.
    const char* class_name = receiver->metaObject()->className();
    const QString object_name = receiver->objectName();
    QWidget* fade_target = fade_target_of(receiver);
    // Stays null unless an update-ready event is pending, which turns off every fade-in step below
    // on an ordinary start.
    QPointer<QWidget> fade_guard;
    if (fade_target && !update_ready_event_.isEmpty())
        fade_guard = fade_target;
    QPointer<QWidget> paint_guard;
    if (type == QEvent::Paint && handoff_splash_ && !handoff_fade_posted_ && receiver->isWidgetType())
        paint_guard = static_cast<QWidget*>(receiver);

    QElapsedTimer clock;
    bool result = false;
    if (fade_guard && type == QEvent::Show) {
        // Set before delivery, so the window does not appear at full opacity ahead of its fade-in.
        fade_target->setWindowOpacity(0.0);
        clock.start();
        result = QApplication::notify(receiver, event);
    } else {
        clock.start();
        if (type == QEvent::UpdateRequest && qobject_cast<ui::ControlWindow*>(receiver)) {
            // Read before and after delivery: the sample is booked only when the value is non-zero
            // and unchanged, so a repaint during which the current window changes is not counted.
            const std::int32_t window = ui::preview_stage_table().current_window;
            const std::uint64_t start = window != 0 ? steady_ns() : 0;
            result = QApplication::notify(receiver, event);
            if (window != 0 && window == ui::preview_stage_table().current_window)
                ui::add_preview_stage_sample(ui::StageControlRepaintAndSubmit, steady_ns() - start);
        } else {
            result = QApplication::notify(receiver, event);
        }
    }

    if (paint_guard)
        maybe_trigger_splash_fade(paint_guard.data());

    if (fade_guard && type == QEvent::Paint && !update_ready_event_.isEmpty()) {
        // fade_in_window_ keeps naming the window while its fade runs, so repeated paints of the
        // same window post nothing more.
        if (fade_in_window_ != fade_guard) {
            fade_in_window_ = fade_guard;
            fading_window_ = fade_guard;
            QTimer::singleShot(0, this, [this, fade_guard] { run_fade_in(fade_guard); });
        } else if (fading_window_ != fade_guard && fade_guard->windowOpacity() < 1.0) {
            // Its confirmation failed earlier and it was shown again: no
            // fade-in will follow, so it must not stay transparent.
            fade_guard->setWindowOpacity(1.0);
        }
    }

    // The time includes nested deliveries, so one slow inner event can be logged again by the
    // outer one. Exactly 300 ms stays quiet; 301 ms is logged.
    if (is_slow_ui_event(clock.elapsed())) {
        qWarning().noquote() << "[watchdog] slow UI event receiver=" << class_name << "name=" << object_name
                             << "type=" << static_cast<int>(type) << "elapsed-ms=" << clock.elapsed();
    }

    if (monitor) {
        monitor->swap_event_type(previous_monitor_type);
        monitor->swap_view_kind(previous_monitor_kind);
    }
    platform::exchange_view_kind(previous_kind);
    return result;
}

void OrvaneApplication::maybe_trigger_splash_fade(QWidget* painted)
{
    if (!handoff_splash_ || handoff_fade_posted_)
        return;
    // A paint inside a window canvas counts for the canvas's host, and a paint of the splash
    // itself counts for nothing.
    QWidget* trigger = ui::host_window(painted);
    if (!trigger || trigger == handoff_splash_ || !trigger->isVisible())
        return;
    // Popups and tooltips also paint as windows of their own, but they must not end the splash.
    const Qt::WindowType window_type = trigger->windowType();
    if (window_type != Qt::Window && window_type != Qt::Dialog)
        return;
    // Set before the timer fires, so further paints in the meantime cannot post a second fade-out.
    handoff_fade_posted_ = true;
    QPointer<QWidget> guard(trigger);
    QTimer::singleShot(0, this, [this, guard] {
        if (!handoff_splash_)
            return;
        if (guard && guard->isVisible()) {
            ui::fade_out_window(handoff_splash_.data(), [this] { handoff_splash_.clear(); });
        } else {
            // The trigger was destroyed or hidden before its turn came; clearing the flag lets a
            // later paint try again.
            handoff_fade_posted_ = false;
        }
    });
}

void OrvaneApplication::run_fade_in(QPointer<QWidget> window)
{
    // Between the post and this turn the window may have been destroyed or another one may have
    // taken its place. fading_window_ is released only if it still names this window.
    if (!window || fade_in_window_ != window) {
        if (fading_window_ == window)
            fading_window_.clear();
        return;
    }
    qInfo().noquote() << "[update] new client first paint done, fading in main window";
    // The window owns the animation, so destroying the window in mid-fade ends it too; a completed
    // run deletes itself through DeleteWhenStopped.
    auto* animation = new QPropertyAnimation(window.data(), "windowOpacity", window.data());
    animation->setDuration(240);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QPropertyAnimation::finished, this, [this, window] { finish_fade_in(window); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OrvaneApplication::finish_fade_in(QPointer<QWidget> window)
{
    if (fading_window_ == window)
        fading_window_.clear();
    if (!window || fade_in_window_ != window)
        return;
    // A window hidden during the fade has nothing on screen to confirm. Forgetting it while
    // update_ready_event_ stays pending lets its next show and paint run the whole fade again.
    if (!window->isVisible()) {
        fade_in_window_.clear();
        return;
    }
    // The order matters: the event is signalled only after flush_presentation has reported
    // success.
    const bool signalled = !ORVANE_SEAM(SignalFailed) && update::flush_presentation() &&
                           update::signal_named_event(update_ready_event_);
    if (signalled) {
        update_ready_event_.clear();
        fade_in_window_.clear();
        qInfo().noquote() << "[update] new client fade-in presented, closing restart animation";
    } else {
        // The event name and fade_in_window_ are both kept here, so the same window gets no second
        // fade-in; notify restores its opacity if it is shown again.
        qWarning().noquote() << "[update] cannot confirm new client fade-in presentation";
    }
}

}  // namespace orvane::app
