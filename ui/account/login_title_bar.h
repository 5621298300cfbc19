#pragma once

#include <QFrame>
#include <QPointer>

namespace orvane::ui {

// The sign-in window's own 53 px title bar: logo, name, "未登录" and the
// minimise and close cells. Dragging it moves a restored window.
class LoginTitleBar : public QFrame {
public:
    LoginTitleBar(QWidget* window, QWidget* parent);

    // Whether the last left press asked the system to move the window, and
    // what the system answered (false on a desktop without a window manager).
    bool move_requested() const { return move_requested_; }
    bool move_accepted() const { return move_accepted_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool move_requested_ = false;
    bool move_accepted_ = false;
};

}  // namespace orvane::ui
