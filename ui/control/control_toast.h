#pragma once

#include <QLabel>

class QVariantAnimation;

namespace orvane::ui {

// A dark rounded notice near the bottom of its parent that fades and rises
// in and sinks out; it hides once faded out completely.
class ControlToast : public QLabel {
public:
    explicit ControlToast(QWidget* parent);
    ~ControlToast() override;

    QSize sizeHint() const override;

    double opacity() const { return opacity_; }
    QVariantAnimation* animation() const { return animation_; }
    // Animates from the current opacity to `target` (0 or 1).
    void fade_to(double target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* animation_;
    double opacity_ = 0.0;
};

// Centred horizontally, 53 px above the parent's bottom, lower by up to 8.8
// px while it is faded.
void place_toast(ControlToast* toast);

}  // namespace orvane::ui
