#pragma once

#include "ui/components/button.h"

#include <QPixmap>
#include <QPointer>
#include <QRawFont>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

// The payment dialog's hand-painted pieces: its header close, its scroll
// bar, the state icon, the paid badge and the paid confirmation button.
namespace orvane::ui {

// The WeChat Pay mark scaled to a square of `side` pixels.
QPixmap wechat_pay_icon(int side);

// "✕" in the header: grey, dark under the mouse, sized to its glyph.
class PaymentHeaderClose : public components::Button {
    Q_OBJECT
public:
    explicit PaymentHeaderClose(QWidget* parent = nullptr);
    ~PaymentHeaderClose() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRawFont raw_;
    int ascent_ = 0;  // the larger rounded ascent of the own and the UI font
};

// A thin vertical scroll bar: arrows 18 px high at both ends, a rounded
// handle, painted over the panel's light fill. Parts use the scroll bar's
// sub-control codes (0 none, 1 down arrow, 2 up arrow, 4 page below,
// 8 page above, 64 handle).
class PaymentScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit PaymentScrollBar(QWidget* panel, QWidget* parent = nullptr);
    ~PaymentScrollBar() override;

    QSize sizeHint() const override;
    QRect handle_rect() const;
    int hit_part(const QPoint& point) const;
    int hovered_part() const { return hovered_; }
    int pressed_part() const { return pressed_; }
    // Whether the part is drawn in the darker colour now.
    bool highlighted(int part) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int track_length() const;

    QPointer<QWidget> panel_;
    int hovered_ = 0;
    int pressed_ = 0;
    int grab_ = 0;
};

// The state icon: a turning arc while an order is being created, else a
// tick (paid), a clock (expired) or an exclamation mark.
class PaymentStateIcon : public QWidget {
    Q_OBJECT
public:
    explicit PaymentStateIcon(QWidget* parent = nullptr);
    ~PaymentStateIcon() override;

    // Sets the look; the turning timer runs only while spinning.
    void set_look(bool spinning, bool success, bool expired);
    // One step of the turn: 36 degrees.
    void advance();

    int angle() const { return angle_; }
    bool spinning() const { return spinning_; }
    bool success() const { return success_; }
    bool expired() const { return expired_; }
    QTimer* timer() { return &timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
    bool spinning_ = true;
    bool success_ = false;
    bool expired_ = false;
};

// The paid badge: a white disc in a dark ring with a crown.
class PaymentPaidIcon : public QWidget {
    Q_OBJECT
public:
    explicit PaymentPaidIcon(QWidget* parent = nullptr);
    ~PaymentPaidIcon() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "确定" of the paid panel: white, light grey under the mouse, dark outline.
class PaymentPaidButton : public components::Button {
    Q_OBJECT
public:
    explicit PaymentPaidButton(QWidget* parent = nullptr);
    ~PaymentPaidButton() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
