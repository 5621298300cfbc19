/*
 * Settles which process is the primary client by means of a named mutex, and lets later starts
 * wake it through a named event. The constructor does the deciding and leaves the state at Failed
 * on every early error return. A secondary then calls activate_existing, which sets the event; the
 * primary calls listen, whose notifier runs the callback. The destructor undoes this in a fixed
 * order.
 */
#include "app/platform/single_instance.h"

#include "sys/event_notifier.h"
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "sys/win_error.h"
#include "sys/window_marker.h"

namespace orvane::platform {

SingleInstance::SingleInstance(const QString& instance_name, const QString& client_ready_event_name)
{
    window_property_name_ = instance_name + QStringLiteral(".Window");

    std::uint32_t error = 0;
    bool event_existed = false;
    // Created before the mutex, so a process that goes on to become primary or secondary already
    // holds the event. Auto-reset lets one signal release one wait.
    activation_event_ = sys::NamedEvent::create((instance_name + QStringLiteral(".Activate")).toStdString(),
                                                /*manual_reset=*/false, /*initially_set=*/false, &event_existed,
                                                &error);
    if (!activation_event_) {
        error_code_ = error;
        return;
    }

    bool mutex_existed = false;
    auto mutex = sys::NamedMutex::create(instance_name.toStdString(), &mutex_existed, &error);
    if (!mutex) {
        error_code_ = error;
        return;
    }
    instance_mutex_ = std::shared_ptr<sys::NamedMutex>(std::move(mutex));

    if (!client_ready_event_name.isEmpty()) {
        // Started by the updater: its ready event must exist and still be unset.
        auto ready = sys::NamedEvent::open(client_ready_event_name.toStdString(), &error);
        if (!ready) {
            error_code_ = error;
            return;
        }
        if (ready->is_set()) {
            error_code_ = sys::kInvalidParameter;
            return;
        }
    } else if (mutex_existed) {
        // On a normal start the mutex's mere existence is enough. An updater start skips this
        // shortcut and lets the wait below decide.
        state_ = Secondary;
        return;
    }

    // A zero timeout polls without blocking the start. Abandoned still grants ownership, as the
    // previous owner ended without releasing.
    switch (instance_mutex_->wait(0)) {
    case sys::WaitResult::Signaled:
    case sys::WaitResult::Abandoned:
        state_ = Primary;
        break;
    case sys::WaitResult::Timeout:
        state_ = Secondary;
        break;
    case sys::WaitResult::Failed:
        error_code_ = sys::last_error();
        break;
    }
}

SingleInstance::~SingleInstance()
{
    // The notifier holds a raw pointer to the event, so it must go first.
    notifier_.reset();
    if (marked_window_)
        sys::clear_window_marker(window_property_name_.toStdString());
    activation_event_.reset();
    // Only the Primary state means the wait acquired the mutex, so a secondary must not release
    // it.
    if (state_ == Primary && instance_mutex_)
        instance_mutex_->release();
    instance_mutex_.reset();
}

bool SingleInstance::activate_existing()
{
    // Windows lets the found process take the foreground here; on X11 the
    // primary raises and activates its own window when signalled.
    sys::find_window_marker(window_property_name_.toStdString());
    return activation_event_ && activation_event_->set();
}

bool SingleInstance::listen(quintptr native_window, std::function<void()> activation)
{
    std::uint32_t error = 0;
    if (!activation_event_) {
        error_code_ = sys::kInvalidHandle;
        return false;
    }
    if (!sys::set_window_marker(window_property_name_.toStdString(), native_window, &error)) {
        error_code_ = error;
        return false;
    }
    // A zero handle is stored as 1, so the destructor still sees that a marker was set.
    marked_window_ = native_window ? native_window : 1;
    // Dropped before the new one is built; otherwise two notifiers would briefly watch the same
    // auto-reset event.
    notifier_.reset();
    notifier_ = std::make_unique<sys::EventNotifier>(activation_event_.get(), std::move(activation));
    return true;
}

}  // namespace orvane::platform
