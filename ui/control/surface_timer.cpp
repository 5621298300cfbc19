/*
 * Implements SurfaceTimer over a QTimer and hands out a factory for it; start() on a running timer
 * restarts the full interval.
 */
#include "ui/control/surface_timer.h"

#include <QTimer>

namespace orvane::ui {

namespace {

class QtSurfaceTimer final : public SurfaceTimer {
public:
    QtSurfaceTimer(int interval_ms, bool repeating, QObject* context, std::function<void()> fire)
    {
        timer_.setInterval(interval_ms);
        timer_.setSingleShot(!repeating);
        timer_.setTimerType(Qt::PreciseTimer);
        // With context as the receiver, Qt drops the connection when context dies, so fire never
        // runs against a destroyed object.
        QObject::connect(&timer_, &QTimer::timeout, context, std::move(fire));
    }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool is_active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

SurfaceTimerFactory qt_surface_timers()
{
    return [](int interval_ms, bool repeating, QObject* context, std::function<void()> fire) {
        return std::make_unique<QtSurfaceTimer>(interval_ms, repeating, context, std::move(fire));
    };
}

}  // namespace orvane::ui
