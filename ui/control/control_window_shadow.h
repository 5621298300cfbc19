#pragma once

#include "ui/components/window_shadow.h"

namespace orvane::ui {

// The soft shadow around a control window at scale s (window size over design
// size), at device pixel ratio d: margins ceil(81 s), ceil(58 s) and
// ceil(104 s), radius 15.12 s, a drop of 23.4 s and a deviation of 27 s x d
// device pixels, at 0.22 of the blurred coverage.
ShadowMetrics shadow_metrics(double scale, double ratio);

// A transparent tool window following its control window and painting a
// blurred rgb(17, 17, 17) shadow around it, dropped downwards.
class ControlWindowShadow : public WindowShadow {
public:
    explicit ControlWindowShadow(QWidget* control_window);

protected:
    ShadowMetrics metrics(double ratio) const override;
    void follow() override;
};

}  // namespace orvane::ui
