#pragma once

#include "ui/components/window_shadow.h"

namespace orvane::ui {

// The cloud-disk window's shadow at content scale s and device pixel ratio d,
// in design pixels of the kit: margins ceil(105), ceil(79) and ceil(131),
// radius 10, a drop of 26 and a deviation of 35 x d device pixels, all times
// s, at 0.3 of the blurred coverage.
ShadowMetrics cloud_shadow_metrics(double scale, double ratio);

// The soft shadow around the cloud-disk window: a click-through tool window
// owned by it, shown while the window shows in normal state (not minimised,
// not maximised), at the window's "windowContentScale".
class CloudWindowShadow : public WindowShadow {
public:
    explicit CloudWindowShadow(QWidget* window);

protected:
    ShadowMetrics metrics(double ratio) const override;
    void follow() override;
};

}  // namespace orvane::ui
