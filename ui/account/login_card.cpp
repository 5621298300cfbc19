/*
 * Paints the login page's card by hand, filling a rounded path white and then stroking the outline
 * on the same rectangle and radius.
 */
#include "ui/account/login_card.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane::ui {

LoginCard::LoginCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("loginCard"));
    // This pixel keeps the layout inside the outline, which is drawn at the card's edge.
    setContentsMargins(1, 1, 1, 1);
}

void LoginCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = components::scale_design_px(14);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, Qt::white);
    components::stroke_rounded_rect_scaled(painter, QRectF(rect()), radius, QColor(0xe8, 0xe8, 0xe8), 1);
}

}  // namespace orvane::ui
