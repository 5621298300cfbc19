#pragma once

#include "ui/control/surface_timer.h"

#include <functional>

namespace orvane::test {

// An input timer the test fires by hand.
class ManualTimer : public ui::SurfaceTimer {
public:
    ManualTimer(int ms, bool repeating, std::function<void()> fire)
        : interval(ms), repeating(repeating), fire_(std::move(fire))
    {
    }
    void start() override
    {
        active = true;
        ++starts;
    }
    void stop() override { active = false; }
    bool is_active() const override { return active; }
    // One timeout; false when the timer was not running.
    bool fire()
    {
        if (!active)
            return false;
        if (!repeating)
            active = false;
        fire_();
        return true;
    }

    int interval;
    bool repeating;
    bool active = false;
    int starts = 0;

private:
    std::function<void()> fire_;
};

}  // namespace orvane::test
