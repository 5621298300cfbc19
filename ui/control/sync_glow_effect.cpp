/*
 * Paints a pulsing halo behind a switch. The switch's toggled signal starts or stops a looping
 * animation, each animation value becomes level_, and update() then has draw() paint the halo for
 * that level with the switch on top.
 */
#include "ui/control/sync_glow_effect.h"

#include "ui/components/effect_clip.h"
#include "ui/control/control_geometry.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVariantAnimation>

namespace orvane::ui {

namespace {
constexpr double kReach = 4.5;
}

SyncGlowEffect::SyncGlowEffect(QAbstractButton* sync_switch)
    : QGraphicsEffect(sync_switch), animation_(new QVariantAnimation(this))
{
    animation_->setObjectName(QStringLiteral("controlSyncGlowAnimation"));
    animation_->setDuration(900);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setLoopCount(-1);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    animation_->setEasingCurve(curve);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Rises in even loops, falls in odd ones.
        const double v = value.toDouble();
        // Mirroring odd loops joins them without a jump: loop 0 ends at 1 and loop 1 begins at 1 -
        // 0 = 1.
        level_ = animation_->currentLoop() % 2 == 0 ? v : 1 - v;
        update();
    });
    connect(sync_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) {
            animation_->start();
            return;
        }
        // Stopping leaves the last value in place, so the level is cleared by hand and a repaint
        // removes the halo.
        animation_->stop();
        level_ = 0;
        update();
    });
    sync_switch->setGraphicsEffect(this);
}

SyncGlowEffect::~SyncGlowEffect() = default;

QRectF SyncGlowEffect::boundingRectFor(const QRectF& rect) const
{
    // Uses the full reach at every level, so the bounds stay constant while the halo swells.
    return rect.adjusted(-kReach, -kReach, kReach, kReach);
}

void SyncGlowEffect::draw(QPainter* painter)
{
    // Under a window canvas's scaling painter Qt clips an effect to its
    // source's place unscaled, which left the switch undrawn but clickable.
    const components::EffectClipScope clip(*painter, *this, boundingRect());
    if (clip.empty())
        return;
    const double g = level_;
    if (g > 0) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        // Alpha follows the level: 31 at half (30.6 rounded) and 61 at the top.
        painter->setBrush(QColor(17, 17, 17, round_half_up(g * 61.2)));
        const double reach = kReach * g;
        // The radius grows with the reach, from 7.2 up to 11.7, which keeps the halo's corners
        // concentric with the switch's.
        const double radius = reach + 7.2;
        painter->drawRoundedRect(sourceBoundingRect(Qt::LogicalCoordinates).adjusted(-reach, -reach, reach, reach),
                                 radius, radius);
        painter->restore();
    }
    // The switch is drawn last, over the halo's middle.
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    painter->drawPixmap(offset, pixmap);
}

}  // namespace orvane::ui
