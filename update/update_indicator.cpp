/*
 * Draws a round update button that shows how far a release download has come and whether its
 * package is ready. apply_status turns a state into visibility, a tool tip and a target
 * percentage; one animation moves drawn_ towards that target and paintEvent turns drawn_ into an
 * arc. The mouse handlers let the base class act first and then start a second animation for scale
 * and ring colour. Both animations just write members and call update(), so painting reads current
 * values and changes nothing.
 */
#include "update/update_indicator.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <algorithm>

namespace orvane::ui {

namespace {

const QColor kIdleRing(0xe8, 0xe8, 0xe8);
const QColor kHoverRing(0xc9, 0xcb, 0xd0);
const QColor kInk(0x6b, 0x6b, 0x6b);

QColor blend(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t, 1.0);
}

// A tool tip shows as rich text when it looks like markup; a version from
// the service must read as typed.
QString plain_tip(const QString& text)
{
    return Qt::mightBeRichText(text) ? QStringLiteral("<span>%1</span>").arg(text.toHtmlEscaped()) : text;
}

}  // namespace

UpdateIndicator::UpdateIndicator(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("updateIndicator"));
    setFixedSize(37, 37);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { border:0; background:transparent; }"));

    progress_animation_.setDuration(160);
    connect(&progress_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });

    QEasingCurve curve(QEasingCurve::BezierSpline);
    // These control points are the standard CSS "ease" curve; the progress animation keeps the
    // default linear one.
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    hover_animation_.setDuration(150);
    hover_animation_.setEasingCurve(curve);
    hover_animation_.setStartValue(0.0);
    hover_animation_.setEndValue(1.0);
    hide();
}

UpdateIndicator::~UpdateIndicator() = default;

void UpdateIndicator::apply_status(const core::DesktopUpdateStatus& status)
{
    version_ = QString::fromStdString(status.version);
    if (status.state == 2) {
        ready_ = false;
        target_ = std::clamp(status.progress, 0, 100);
        setToolTip(plain_tip(QStringLiteral("新版本 v%1 正在下载 %2%").arg(version_, QString::number(target_))));
        show();
    } else if (status.state == 3) {
        ready_ = true;
        target_ = 100;
        setToolTip(plain_tip(QStringLiteral("新版本 v%1 已准备好，点击更新").arg(version_)));
        show();
    } else {
        hide();
    }
    progress_animation_.stop();
    // A ready package fills the ring at once; a download is animated.
    if (ready_) {
        drawn_ = 100;
    } else {
        // Starting from what is drawn now keeps the ring from jumping when a status arrives
        // mid-animation: at 30 on the way to 40, a new target of 55 runs from 30 to 55.
        progress_animation_.setStartValue(drawn_);
        progress_animation_.setEndValue(double(target_));
        progress_animation_.start();
    }
    update();
}

void UpdateIndicator::animate_feedback()
{
    hover_animation_.stop();
    // The previous run's lambda holds old start and end values. Left connected, it would keep
    // writing scale_ and ring_colour_ beside the new one, and each mouse event would add another.
    hover_animation_.disconnect(this);
    const double from_scale = scale_;
    // isDown() is current only because the handlers call QToolButton before this.
    const double to_scale = isDown() ? 0.93 : 1.0;
    const QColor from_colour = ring_colour_;
    const QColor to_colour = underMouse() ? kHoverRing : kIdleRing;
    connect(&hover_animation_, &QVariantAnimation::valueChanged, this, [=](const QVariant& value) {
        const double t = value.toDouble();
        scale_ = from_scale + (to_scale - from_scale) * t;
        ring_colour_ = blend(from_colour, to_colour, t);
        update();
    });
    hover_animation_.start();
}

void UpdateIndicator::mousePressEvent(QMouseEvent* event)
{
    QToolButton::mousePressEvent(event);
    animate_feedback();
}

void UpdateIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
    animate_feedback();
}

void UpdateIndicator::enterEvent(QEvent* event)
{
    QToolButton::enterEvent(event);
    animate_feedback();
}

void UpdateIndicator::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    animate_feedback();
}

void UpdateIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);

    // Half of the 1.32 pen lies outside the path, so an inset of 0.66 keeps the whole stroke
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.66, 0.66, -0.66, -0.66);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(ring_colour_, 1.32, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(r);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kInk, 1.32, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. A negative span
    // from 90 * 16 therefore fills clockwise from the top: 50 percent gives -2880, half a circle.
    const int span = qRound(-drawn_ * 3.6 * 16);
    if (span != 0)
        painter.drawArc(r, 90 * 16, span);

    // The download arrow in a 24-unit square, scaled 0.88 and centred.
    painter.save();
    const double side = 21.12;
    painter.translate(centre.x() - side / 2, centre.y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(QPen(kInk, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(12, 3.6), QPointF(12, 14.6));
    QPainterPath chevron;
    chevron.moveTo(7.2, 10.2);
    chevron.lineTo(12, 15);
    chevron.lineTo(16.8, 10.2);
    painter.drawPath(chevron);
    painter.drawLine(QPointF(5, 20), QPointF(19, 20));
    painter.restore();

    if (ready_) {
        const double diameter = 7.92;
        // With its white outline the dot is 7.92 + 1.32 = 9.24 wide. At width 37 it starts at x =
        // 27.1, and its outline ends 1.32 from the right and top edges.
        const QRectF dot(width() - 1.32 - 9.24 + 0.66, 1.98, diameter, diameter);
        painter.setBrush(QColor(0xe5, 0x48, 0x4d));
        painter.setPen(QPen(Qt::white, 1.32));
        painter.drawEllipse(dot);
    }
}

}  // namespace orvane::ui
