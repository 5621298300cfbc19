/*
 * Draws the login page's title bar and lets it act on a window it is given. The buttons minimize
 * and close that window, and a left press on the bar hands the drag to the windowing system. The
 * target is passed in separately from the parent because the page is shown through a canvas scene,
 * where the bar's own top-level widget is not the main window.
 */
#include "ui/account/login_title_bar.h"

#include "ui/account/login_page.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"
#include "ui/components/window_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QWindow>

namespace orvane::ui {

LoginTitleBar::LoginTitleBar(QWidget* window, QWidget* parent) : QFrame(parent), window_(window)
{
    setObjectName(QStringLiteral("windowTitleBar"));
    setFixedHeight(53);
    setStyleSheet(QStringLiteral("QFrame#windowTitleBar { background:%1; border:0; border-bottom:1px solid %2; }")
                      .arg(QStringLiteral("#fafafa"), QStringLiteral("#e8e8e8")));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 16, 0);
    row->setSpacing(11);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("windowTitleIcon"));
    icon->setFixedSize(22, 22);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    row->addWidget(icon);

    auto* title = new components::ParagraphLabel(QStringLiteral("Tarvossa"), this);
    title->setObjectName(QStringLiteral("windowTitleText"));
    title->set_line_height(17.5);
    title->setStyleSheet(login_label_style(title, QStringLiteral("#111111"), 12.5, components::kWeightSemiBold));
    row->addWidget(title);

    auto* status = new components::ParagraphLabel(QStringLiteral("未登录"), this);
    status->setObjectName(QStringLiteral("loginTitleStatus"));
    status->set_line_height(16.1);
    status->setStyleSheet(login_label_style(status, QStringLiteral("#b0b0b0"), 11.5, components::kWeightNormal));
    row->addWidget(status);
    row->addStretch();

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(21);
    WindowTitleCell* minimize = create_title_cell(WindowTitleCell::Minimize, this, 53, 1.32);
    WindowTitleCell* close = create_title_cell(WindowTitleCell::Close, this, 53, 1.32);
    controls->addWidget(minimize);
    controls->addWidget(close);
    row->addLayout(controls);
    connect(minimize, &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->showMinimized();
    });
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->close();
    });
}

// Other buttons get the default handling; a left press ends here, whether or not a move could
// start.
void LoginTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // A maximized window is not dragged. windowHandle is null until the native window exists, so
    // that is checked as well.
    if (window_ && !window_->isMaximized()) {
        if (QWindow* native = window_->windowHandle()) {
            move_requested_ = true;
            // From here the system moves the window, so no move events need handling for it. The
            // result is false where the platform does not support this.
            move_accepted_ = native->startSystemMove();
        }
    }
    event->accept();
}

}  // namespace orvane::ui
