/*
 * Fills the overlay's card with an icon, two texts, a note and two buttons, and switches them
 * between idle and busy. set_busy changes the icon, the continue button and both texts together,
 * while set_message replaces just the message until the next set_busy. The ✕ button lies outside
 * the column layout, so an event filter on the card moves it when the card is resized. The base is
 * told that the overlay is not rejectable, so Escape leaves it open and the way out is through the
 * buttons' signals.
 */
#include "ui/components/account_takeover_dialog.h"

#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvane::ui::components {

namespace {

const QString kIdleTitle = QStringLiteral("账号已在别处登录");
const QString kBusyTitle = QStringLiteral("正在切回此设备");
const QString kQuestion = QStringLiteral("是否在此设备继续使用？");

}  // namespace

// --- AccountIcon -------------------------------------------------------------------

AccountIcon::AccountIcon(QWidget* parent) : QWidget(parent)
{
    setFixedSize(63, 63);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A full turn is 360 / 20 = 18 ticks of 50 ms, or 0.9 s. The modulo keeps angle_ between 0
        // and 340.
        angle_ = (angle_ + 20) % 360;
        update();
    });
}

void AccountIcon::set_busy(bool busy)
{
    busy_ = busy;
    if (busy)
        timer_.start();
    else
        timer_.stop();
    // After stop() no further tick asks for a repaint, so the idle picture needs this one. angle_
    // is kept, and the next busy phase resumes from there.
    update();
}

void AccountIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#fafafa")));
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
    painter.setBrush(Qt::NoBrush);

    if (busy_) {
        // In the 63 px widget the 26 px circle starts at (63 - 26) / 2 = 18.5 on both axes.
        const QRectF circle((width() - 26) / 2.0, (height() - 26) / 2.0, 26, 26);
        QPen ring(QColor(QStringLiteral("#e4e4e4")), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(ring);
        painter.drawEllipse(circle);
        ring.setColor(QColor(QStringLiteral("#111111")));
        painter.setPen(ring);
        // Qt's angles run counter-clockwise in 1/16 degree: a start at
        // -angle moves the arc clockwise as the angle grows.
        painter.drawArc(circle, -angle_ * 16, 100 * 16);
        return;
    }

    // The figure is drawn in a 32-unit square; scaled by 1.25 it takes 40 px, hence the offset of
    // (63 - 40) / 2 = 11.5. The pen scales too, from 1.8 to 2.25 px.
    painter.translate((width() - 40) / 2.0, (height() - 40) / 2.0);
    painter.scale(1.25, 1.25);
    painter.setPen(QPen(QColor(QStringLiteral("#6b6b6b")), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(3, 5, 11, 19), 2, 2);
    painter.drawRoundedRect(QRectF(19, 9, 10, 18), 2, 2);
    painter.drawLine(QPointF(10, 15), QPointF(23, 15));
    painter.drawLine(QPointF(19, 11), QPointF(23, 15));
    painter.drawLine(QPointF(19, 19), QPointF(23, 15));
}

// --- AccountTakeoverDialog -----------------------------------------------------

AccountTakeoverDialog::AccountTakeoverDialog(QWidget* host)
    : AccountDialog(host, QStringLiteral("accountTakeover"), 400, false)
{
    ChoiceCard* panel = card();
    QVBoxLayout* column = content_layout();

    close_ = new Button(QStringLiteral("✕"), ButtonSymbol, panel);
    close_->setObjectName(QStringLiteral("accountTakeoverClose"));
    close_->setToolTip(QStringLiteral("关闭并返回登录"));
    close_->setAccessibleName(QStringLiteral("关闭并返回登录"));
    close_->set_font_size(13);
    close_->set_text_color(QColor(QStringLiteral("#b0b0b0")));
    // The size hint is measured with the button's font, so set_font_size must come first.
    close_->setFixedSize(close_->sizeHint() + QSize(11, 5));

    icon_ = new AccountIcon(panel);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addSpacing(21);

    title_ = add_text(kIdleTitle, QStringLiteral("accountTakeoverTitle"), 18, QStringLiteral("#111111"),
                      kWeightSemiBold);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addSpacing(13);
    message_ = add_text(kQuestion, QStringLiteral("accountTakeoverMessage"), 12.5, QStringLiteral("#6b6b6b"),
                        kWeightNormal);
    message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addSpacing(26);

    auto* note = new ChoiceCard(10, 0, panel);
    note->set_fill_color(QColor(QStringLiteral("#fafafa")));
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setContentsMargins(16, 13, 16, 13);
    auto* note_text = new ParagraphLabel(QStringLiteral("接管后其他设备停止显示，应用保持运行。"), note);
    note_text->setFont(make_ui_font(note_text, 11.5, kWeightNormal));
    // 21.275 is 1.85 times the text size of 11.5.
    note_text->set_line_height(21.275);
    note_text->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
    note_layout->addWidget(note_text);
    column->addWidget(note);
    column->addSpacing(26);

    continue_ = new Button(QStringLiteral("继续使用"), ButtonPrimary, panel);
    continue_->setObjectName(QStringLiteral("accountTakeoverGo"));
    column->addWidget(continue_);
    column->addSpacing(13);
    sign_out_ = new Button(QStringLiteral("退出登录"), ButtonSecondary, panel);
    sign_out_->setObjectName(QStringLiteral("accountTakeoverOut"));
    column->addWidget(sign_out_);

    // Forwarding to click() makes sign_out_ emit its own clicked signal, so an owner connected to
    // that button also catches the ✕. click() does nothing on a disabled button, so disabling
    // sign_out_ would also disarm the ✕.
    connect(close_, &QPushButton::clicked, sign_out_, &QPushButton::click);
    panel->installEventFilter(this);
    // Gives the button a position before the first resize event passes through the filter.
    place_close_button();
}

void AccountTakeoverDialog::set_busy(bool busy, bool probing)
{
    // sign_out_ and close_ are left enabled here, so signing out stays possible while busy.
    icon_->set_busy(busy);
    continue_->setEnabled(!busy);
    continue_->setText(busy ? QStringLiteral("正在接管") : QStringLiteral("继续使用"));
    title_->setText(busy ? kBusyTitle : kIdleTitle);
    // Going idle discards a text given to set_message and ignores probing, which only selects
    // between the two busy messages.
    if (!busy)
        message_->setText(kQuestion);
    else
        message_->setText(probing ? QStringLiteral("正在读取当前画面状态") : QStringLiteral("正在接管当前账号全部云机"));
}

void AccountTakeoverDialog::set_message(const QString& text)
{
    message_->setText(text);
}

void AccountTakeoverDialog::place_close_button()
{
    // The right edge stays 18 px from the card's: a 528 px card and a 24 px button give x = 486.
    // raise() keeps the button above siblings created after it.
    close_->move(card()->width() - close_->width() - 18, 16);
    close_->raise();
}

bool AccountTakeoverDialog::eventFilter(QObject* watched, QEvent* event)
{
    // This filter receives the host's events as well as the card's. The base call below must stay,
    // because it refits the overlay when the host is resized.
    if (watched == card() && event->type() == QEvent::Resize)
        place_close_button();
    return AccountDialog::eventFilter(watched, event);
}

}  // namespace orvane::ui::components
