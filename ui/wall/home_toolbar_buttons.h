#pragma once

#include <QWidget>

namespace orvane::ui {

namespace components {
class IconButton;
}
class HomePassthroughButton;
class HomeRefreshButton;

// The four buttons at the right of the wall's toolbar, from left to right:
// density, passthrough, rotate and refresh, laid on fractional design-pixel
// places from the right edge.
class HomeToolbarButtons : public QWidget {
    Q_OBJECT
public:
    explicit HomeToolbarButtons(QWidget* parent = nullptr);
    ~HomeToolbarButtons() override;

    components::IconButton* density_button() const { return density_; }
    components::IconButton* rotate_button() const { return rotate_; }
    HomePassthroughButton* passthrough_button() const { return passthrough_; }
    HomeRefreshButton* refresh_button() const { return refresh_; }

    // Fixes the width and places the buttons; runs again on every resize.
    void layout_buttons();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    components::IconButton* density_;
    components::IconButton* rotate_;
    HomePassthroughButton* passthrough_;
    HomeRefreshButton* refresh_;
};

}  // namespace orvane::ui
