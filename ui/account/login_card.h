#pragma once

#include <QFrame>

namespace orvane::ui {

// The login page's white card with a light rounded outline.
class LoginCard : public QFrame {
public:
    explicit LoginCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
