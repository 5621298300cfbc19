#pragma once

#include <QColor>
#include <QWidget>

namespace orvane::ui {

// The radius of a frameless window's corners at content scale 1.
inline constexpr double kWindowCornerRadius = 18.48;

// A thin rounded outline along its window's edge ("#c9cbd0"), scaled with
// the window's "windowContentScale"; square while the window is maximised.
class WindowBorderRing : public QWidget {
public:
    // `width` is in pixels at content scale 1.
    WindowBorderRing(QWidget* window, double width);
    double ring_width() const { return width_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double width_;
};

WindowBorderRing* create_border_ring(QWidget* window, double width);

// Keeps corner clip and ring in step with the window's size, state and
// content scale; windows call it from their resize and state-change handlers.
void update_window_frame(QWidget* window, WindowBorderRing* ring, bool maximized);

// How often a window has asked the system for square native corners (once per
// window); there is no such request on this platform, so it is only counted.
int window_corner_preference_requests();

// An opaque (or not) background the frameless window fills itself; tells the
// composition layer whether that background can be trusted.
void set_window_background(QWidget* widget, const QColor& colour);

}  // namespace orvane::ui
