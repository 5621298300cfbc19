#pragma once

#include <QFrame>

class QLineEdit;
class QToolButton;

namespace orvane::ui::components {

// Minus, number and plus in one white rounded box. It holds no value or
// limits: the owner drives the three children directly.
class QuantityStepper : public QFrame {
    Q_OBJECT
public:
    explicit QuantityStepper(QWidget* parent = nullptr);
    ~QuantityStepper() override;

    QSize sizeHint() const override;

    QToolButton* decrease_button;
    QLineEdit* input;
    QToolButton* increase_button;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui::components
