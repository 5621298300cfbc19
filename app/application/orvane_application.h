#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include <memory>

namespace orvane::platform {
class HangMonitor;
}

namespace orvane::app {

// The client's application object: times every event delivered on the
// user-interface thread, attributes it to a view kind, tells the hang
// monitor what is being handled, and drives the update fade-in and the
// hand-off splash fade-out.
class OrvaneApplication : public QApplication {
public:
    OrvaneApplication(int& argc, char** argv);
    ~OrvaneApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Deletes every control window. The client's end calls it before the
    // main window goes (a control window's session may be the main
    // window's pool's); the destructor does it again for any left, before
    // the application windows.
    void delete_control_windows();

    // Takes the monitor over; a monitor held before is destroyed.
    void set_hang_monitor(std::unique_ptr<platform::HangMonitor> monitor);
    platform::HangMonitor* hang_monitor() const { return hang_monitor_.get(); }

    void set_update_ready_event(const QString& name) { update_ready_event_ = name; }
    const QString& update_ready_event() const { return update_ready_event_; }

    void set_handoff_splash(QWidget* splash) { handoff_splash_ = splash; }
    QWidget* handoff_splash() const { return handoff_splash_.data(); }

    QWidget* fade_in_window() const { return fade_in_window_.data(); }

private:
    void maybe_trigger_splash_fade(QWidget* painted);
    void run_fade_in(QPointer<QWidget> window);
    void finish_fade_in(QPointer<QWidget> window);

    std::unique_ptr<platform::HangMonitor> hang_monitor_;
    QString update_ready_event_;
    QPointer<QWidget> handoff_splash_;
    bool handoff_fade_posted_ = false;
    QPointer<QWidget> fade_in_window_;
    // The window whose fade-in is posted or animating; tells it apart from a
    // re-shown window whose confirmation failed and that no fade-in follows.
    QPointer<QWidget> fading_window_;
};

// True for a delivery that took long enough to be logged as slow.
constexpr bool is_slow_ui_event(qint64 elapsed_ms)
{
    return elapsed_ms > 300;
}

}  // namespace orvane::app
