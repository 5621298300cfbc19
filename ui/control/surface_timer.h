#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace orvane::ui {

// A restartable timer of the control surface. The real one is a QTimer;
// tests make their own and fire it by hand.
class SurfaceTimer {
public:
    virtual ~SurfaceTimer() = default;
    // Starts the timer, or starts it again from now when it runs.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool is_active() const = 0;
};

// Makes a timer of interval_ms that runs fire on each timeout while context
// lives; a timer that is not repeating stops before fire runs.
using SurfaceTimerFactory = std::function<std::unique_ptr<SurfaceTimer>(int interval_ms, bool repeating,
                                                                       QObject* context, std::function<void()> fire)>;

// Timers over QTimer.
SurfaceTimerFactory qt_surface_timers();

}  // namespace orvane::ui
