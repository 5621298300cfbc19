/*
 * Draws a dark rounded body and, as a separate widget, a selection ring that follows it. The
 * body's event handler copies its geometry and visibility to the partner, which is held by a
 * guarded pointer and not owned. Density is not passed on: both widgets need the same
 * set_density() call for their corners to match.
 */
#include "ui/wall/phone_frame.h"

#include "ui/components/design_px.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace orvane::ui {

namespace {

constexpr int kOutlineGap = 3;
const QColor kFrameInk(0x11, 0x11, 0x11);

}  // namespace

double phone_frame_border(int level)
{
    // With a scale of 1.32 these are 1.32 and 1.716, and both floor to 1.
    return std::floor((level == 2 ? 1.0 : 1.3) * components::kDesignScale);
}

double phone_frame_radius(int level)
{
    const double design = level == 2 ? 5 : level == 1 ? 10 : 16;
    return design * components::kDesignScale;
}

PhoneFrame::PhoneFrame(QWidget* parent, bool outline) : QFrame(parent), outline_(outline) {}

PhoneFrame::~PhoneFrame() = default;

void PhoneFrame::set_density(int level)
{
    density_ = level;
    if (!outline_) {
        const int margin = int(std::ceil(phone_frame_border(level)));
        setContentsMargins(margin, margin, margin, margin);
    }
    update();
}

void PhoneFrame::set_outline_partner(QWidget* outline)
{
    outline_partner_ = outline;
}

void PhoneFrame::sync_outline()
{
    if (!outline_partner_)
        return;
    // geometry() is in parent coordinates, so both widgets must share a parent.
    outline_partner_->setGeometry(geometry().adjusted(-kOutlineGap, -kOutlineGap, kOutlineGap, kOutlineGap));
    // isHidden() is also false for a frame whose ancestor is not shown yet, so the partner then
    // appears together with it.
    outline_partner_->setVisible(!isHidden());
    outline_partner_->raise();
}

bool PhoneFrame::event(QEvent* event)
{
    const bool result = QFrame::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        sync_outline();
        break;
    default:
        break;
    }
    return result;
}

void PhoneFrame::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const double radius = phone_frame_radius(density_);
    if (outline_ && !property("selected").toBool())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!outline_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kFrameInk);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        return;
    }
    QPen pen(kFrameInk, 2.244);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen reaches 1.122 to each side of its path, so the ring covers 0.756 to 3.0 px from the
    // widget's edge and ends where the frame begins; the larger path radius gives its inner edge
    // the frame's own radius.
    const double inset = 1.878;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius + 1.122, radius + 1.122);
}

}  // namespace orvane::ui
