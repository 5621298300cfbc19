#pragma once

#include "ui/components/account_dialog.h"

#include <QTimer>
#include <QWidget>

namespace orvane::ui::components {

class Button;
class ParagraphLabel;

// The take-over dialog's picture: two devices and an arrow while idle, a
// turning arc while busy (20 degrees every 50 ms).
class AccountIcon : public QWidget {
public:
    explicit AccountIcon(QWidget* parent = nullptr);

    void set_busy(bool busy);
    bool busy() const { return busy_; }
    int angle() const { return angle_; }
    QTimer* timer() { return &timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    int angle_ = 0;
    QTimer timer_;
};

// Covers a window whose account's screens another client holds: "继续使用"
// takes them back, "退出登录" (or the ✕) signs out. The dialog only shows
// states; the owner wires the two buttons.
class AccountTakeoverDialog : public AccountDialog {
    Q_OBJECT
public:
    explicit AccountTakeoverDialog(QWidget* host);

    // Busy: the continue button disabled with the busy texts, probing
    // (reading the state) or taking over; idle: the question again.
    void set_busy(bool busy, bool probing);
    void set_message(const QString& text);

    Button* continue_button() const { return continue_; }
    Button* sign_out_button() const { return sign_out_; }
    Button* close_button() const { return close_; }
    AccountIcon* icon() const { return icon_; }
    ParagraphLabel* title_label() const { return title_; }
    ParagraphLabel* message_label() const { return message_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_close_button();

    Button* continue_ = nullptr;
    Button* sign_out_ = nullptr;
    Button* close_ = nullptr;
    AccountIcon* icon_ = nullptr;
    ParagraphLabel* title_ = nullptr;
    ParagraphLabel* message_ = nullptr;
};

}  // namespace orvane::ui::components
