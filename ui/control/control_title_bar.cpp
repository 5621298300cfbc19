/*
 * Paints the light strip with its bottom rule and turns left presses into native window moves and
 * left double clicks into the callback, while other buttons go on to QWidget.
 */
#include "ui/control/control_title_bar.h"

#include "app/application/host_window.h"
#include "ui/control/system_move.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace orvane::ui {

TitleBar::TitleBar(QWidget* parent, std::function<void()> on_double_click)
    : QWidget(parent), on_double_click_(std::move(on_double_click))
{
}

TitleBar::~TitleBar() = default;

void TitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(rect()), QColor("#fafafa"));
    // Ends flush with the bottom edge: at height 38 the rule spans 37.1 to 38.
    painter.fillRect(QRectF(0, height() - 0.9, width(), 0.9), QColor("#e8e8e8"));
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Inside a window canvas the bar's own window is the embedded page: the
    // native window is the canvas's host.
    if (QWidget* host = host_window(this)) {
        if (QWindow* native = host->windowHandle())
            start_system_move(native);
    }
    event->accept();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // With another button or an empty callback QWidget takes over, whose default handler calls
    // mousePressEvent again.
    if (event->button() == Qt::LeftButton && on_double_click_) {
        on_double_click_();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace orvane::ui
